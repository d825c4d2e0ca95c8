#include "json/text_forms.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include <fmt/format.h>

namespace lumisk::json {

template <class F>
static std::string display_float(F value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string display_f64(double value) { return display_float(value); }
std::string display_f32(float value) { return display_float(value); }

std::string display_f64_with_point(double value) {
  std::string s = display_f64(value);
  if (std::isfinite(value) && s.find('.') == std::string::npos) s += ".0";
  return s;
}

double shortest_f32_as_f64(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  double out = 0;
  std::from_chars(buf, r.ptr, out);
  return out;
}

std::string debug_str(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string debug_opt_str(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_str(*text) + ")" : "None";
}

std::string debug_str_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += debug_str(texts[i]);
  }
  return out + "]";
}

}  // namespace lumisk::json
