// The grants file decoder on any bytes: it never crashes nor allocates beyond
// the input, and what it accepts encodes back to the very same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "runtime/fs_scope.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace detail = lumisk::fs_scope_detail;
  auto decoded = detail::decode_grants(std::span(data, size));
  if (!decoded) return 0;
  const std::string written = detail::encode_grants(decoded->allowed, decoded->forbidden);
  if (written != std::string(reinterpret_cast<const char*>(data), size)) std::abort();
  for (const auto& pattern : decoded->allowed) {
    // Compiling and matching a pattern read from the file never crashes.
    (void)detail::pattern_matches(pattern, "/home/user/models/a.vtube.json");
  }
  return 0;
}
