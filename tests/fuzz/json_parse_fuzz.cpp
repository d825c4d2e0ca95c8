// The JSON parser on any bytes: it never crashes, what it reads writes back
// to text that reads as the same value, and it agrees with nlohmann's parser
// on what is JSON (apart from the rules where ours is stricter by design).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"
#include "json/parse.h"

namespace {

bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// Where our reader refuses text that nlohmann accepts.
bool stricter_by_design(const std::string& error) {
  return starts_with(error, lumisk::json::syntax::recursion_limit) ||
         starts_with(error, lumisk::json::syntax::number_out_of_range);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = lumisk::json::parse(text);
  // nlohmann ends its input at a NUL byte and steps over a leading byte
  // order mark, which ours reads as a byte outside the grammar (JSON texts
  // carry none; RFC 8259 lets a reader refuse one): compare only texts
  // without either.
  const bool comparable = text.find('\0') == std::string_view::npos && !text.starts_with("\xEF\xBB\xBF");
  const bool nlohmann_accepts = !comparable || lumisk::Json::accept(text);
  if (!parsed) {
    if (comparable && nlohmann_accepts && !stricter_by_design(parsed.error())) std::abort();
    return 0;
  }
  if (!nlohmann_accepts) std::abort();
  const std::string written = lumisk::json::dump(*parsed);
  auto again = lumisk::json::parse(written);
  if (!again || lumisk::json::dump(*again) != written) std::abort();
  return 0;
}
