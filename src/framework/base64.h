// Base64 (RFC 4648, with padding) for raw bytes handed to the page, which
// turns them back into a Uint8Array: a third more than the bytes, where JSON
// numbers took some fifty times their size in the two processes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace lumisk::framework {

inline void append_base64(std::string& out, std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const std::size_t start = out.size();
  out.resize(start + (bytes.size() + 2) / 3 * 4);
  char* to = out.data() + start;
  const auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    *to++ = kDigits[n >> 18 & 63];
    *to++ = kDigits[n >> 12 & 63];
    *to++ = kDigits[n >> 6 & 63];
    *to++ = kDigits[n & 63];
  }
  if (const std::size_t rest = bytes.size() - i; rest > 0) {
    const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    *to++ = kDigits[n >> 18 & 63];
    *to++ = kDigits[n >> 12 & 63];
    *to++ = rest == 2 ? kDigits[n >> 6 & 63] : '=';
    *to++ = '=';
  }
}

}  // namespace lumisk::framework
