// Fixed text forms of numbers and values in log lines and messages. Every
// subsystem writes its variable parts through these, so that one value always
// reads the same wherever it is shown.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace lumisk::json {

// Shortest decimal that reads back as the same double, never an exponent, no
// trailing ".0": 1.0 -> "1", 1e21 -> "1000000000000000000000", 1e-7 -> "0.0000001",
// NaN -> "NaN", infinities -> "inf" / "-inf".
std::string display_f64(double value);
// The same with the shortest digits of the 32-bit value: 1.01f -> "1.01".
std::string display_f32(float value);
// As display_f64 but an integral value keeps ".0" ("2.0"): the reader's form
// of a floating point number in "invalid type: floating point `2.0`, ...".
std::string display_f64_with_point(double value);
// The double nearest to the shortest decimal of a float: 0.9f -> 0.9.
double shortest_f32_as_f64(float value);

// The debug form of a float: always a fraction or an exponent, the exponent
// only outside 1e-4 <= |v| < 1e16: 5.0 -> "5.0", 1e21 -> "1e21", 1.5e-7 -> "1.5e-7".
std::string debug_f64(double value);
std::string debug_f32(float value);

// A text in double quotes with \" \\ \n \r \t \0 and \u{1b} escapes; the
// apostrophe and printable non-ASCII characters stay as they are. Bytes that
// are not UTF-8 show as U+FFFD.
std::string debug_str(std::string_view text);
// Some("...") or None.
std::string debug_opt_str(const std::optional<std::string>& text);
// ["a", "b"]
std::string debug_str_list(const std::vector<std::string>& texts);

// The debug form of one value: texts quoted, integers and booleans plain,
// floats as debug_f64.
inline std::string debug_value(std::string_view text) { return debug_str(text); }
inline std::string debug_value(const std::string& text) { return debug_str(text); }
inline std::string debug_value(const char* text) { return debug_str(text); }
inline std::string debug_value(bool value) { return value ? "true" : "false"; }
inline std::string debug_value(double value) { return debug_f64(value); }
inline std::string debug_value(float value) { return debug_f32(value); }
template <std::integral I>
requires(!std::is_same_v<I, bool> && !std::is_same_v<I, char>) std::string debug_value(I value) {
  return std::to_string(value);
}

// Some(5), Some("x") or None.
template <class T>
std::string debug_opt(const std::optional<T>& value) {
  if (!value) return "None";
  return "Some(" + debug_value(*value) + ")";
}

// An error kind that carries a message: Connection("Failed to connect").
std::string debug_kind(std::string_view kind, std::string_view message);
// An error kind without a message is its bare name: NotConnected.
inline std::string debug_kind(std::string_view kind) { return std::string(kind); }

// Version { major: 5, minor: 5, patch: 2 }
std::string debug_version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch);
// With a pre-release or build part, each present one follows as a quoted
// field: Version { major: 5, minor: 6, patch: 0, pre: "rc.1" }
std::string debug_version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::string_view pre,
                          std::string_view build);

// A failed result: Err("Monitoring already started").
std::string debug_err(std::string_view message);

}  // namespace lumisk::json
