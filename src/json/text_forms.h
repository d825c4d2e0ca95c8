// Fixed text forms of numbers and values in log lines and messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>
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

// A text in double quotes with \" \\ \n \r \t \0 and \u{1b} escapes.
std::string debug_str(std::string_view text);
// Some("...") or None.
std::string debug_opt_str(const std::optional<std::string>& text);
// ["a", "b"]
std::string debug_str_list(const std::vector<std::string>& texts);

}  // namespace lumisk::json
