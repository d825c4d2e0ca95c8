// The text record reader on any bytes: it never crashes, and a record that
// reads from the text reads the same from the parsed value. (Skipping an
// undeclared value checks only its grammar: its depth and the range of its
// numbers may be beyond what the parser builds.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>

#include "json/json.h"
#include "json/parse.h"
#include "json/record.h"

namespace json = lumisk::json;

enum class Kind { Default, Step };

template <>
struct json::EnumNames<Kind> {
  static constexpr std::array values{std::pair{std::string_view("Default"), Kind::Default},
                                     std::pair{std::string_view("Step"), Kind::Step}};
};

namespace {

struct Inner : json::Record<Inner> {
  std::string id;
  std::optional<std::uint32_t> count;
  std::vector<double> values;

  static constexpr std::string_view json_name = "Inner";
  static constexpr auto json_fields() {
    return std::tuple{json::field("id", &Inner::id), json::field("count", &Inner::count),
                      json::field("values", &Inner::values).or_default()};
  }
};

struct Outer : json::Record<Outer> {
  Inner inner;
  lumisk::Json payload;
  Kind kind = Kind::Default;
  std::optional<std::vector<Inner>> list;
  std::map<std::string, std::int64_t> counts;
  std::pair<double, double> range{-1.0, 1.0};
  bool flag = false;

  static constexpr std::string_view json_name = "Outer";
  static constexpr auto json_fields() {
    return std::tuple{json::field("inner", &Outer::inner),
                      json::field("payload", &Outer::payload),
                      json::field("kind", &Outer::kind).or_default(),
                      json::field("list", &Outer::list),
                      json::field("counts", &Outer::counts).or_default(),
                      json::field("range", &Outer::range).or_default(),
                      json::field("flag", &Outer::flag).or_default()};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_text = Outer::read_json_text(text);
  if (!from_text) return 0;
  auto parsed = json::parse(text);
  if (!parsed) {
    const auto& error = parsed.error();
    if (error.rfind(json::syntax::recursion_limit, 0) != 0 && error.rfind(json::syntax::number_out_of_range, 0) != 0) {
      std::abort();
    }
    return 0;
  }
  auto from_value = Outer::read_json(*parsed);
  if (!from_value) std::abort();
  if (json::dump(from_text->write_json()) != json::dump(from_value->write_json())) std::abort();
  return 0;
}
