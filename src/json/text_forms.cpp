/*
 * Turns numbers, texts, versions and errors into the strings that log lines and messages show. The
 * float forms share shortest_decimal, which splits a finite value into sign, digits and exponent;
 * display and debug forms differ in how they lay these out again. Quoted text goes through
 * debug_str, which the option, list, kind, version and error forms call, so escaping is decided in
 * one place. The functions share no state.
 */
#include "json/text_forms.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "json/unicode_text.h"
#include "json/utf8.h"

namespace lumisk::json {

namespace {

struct Decimal {
  bool negative;
  std::string digits;  // shortest round-trip digits, no leading zeros (but "0" for zero)
  int exponent;        // the value is d1.d2d3... * 10^exponent
};

// The shortest digits that read back as `value`, from the scientific form.
template <class F>
Decimal shortest_decimal(F value) {
  char buffer[64];
  // Scientific form gives a finite value an exponent even when it is zero, so the split at 'e'
  // below finds one. The longest double takes 24 characters, well within the buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr);
  Decimal out{false, {}, 0};
  if (text.front() == '-') {
    out.negative = true;
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  for (char c : text.substr(0, e)) {
    if (c != '.') out.digits += c;
  }
  auto exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, so the plus of "e+23" has to go first.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), out.exponent);
  return out;
}

// The shortest digits written out in plain decimal: 1e23 is "1" and 23 zeros
// (to_chars in fixed form would write the exact binary value's digits).
template <class F>
std::string display_float(F value) {
  // These have no digits and exponent for shortest_decimal to split, so they are answered first.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  const Decimal d = shortest_decimal(value);
  std::string out = d.negative ? "-" : "";
  const int length = static_cast<int>(d.digits.size());
  // How many digits stand before the point. For 1.5e-7 it is -6, which puts six zeros between "0."
  // and "15": 0.00000015.
  const int integer_digits = d.exponent + 1;
  if (integer_digits <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-integer_digits), '0');
    out += d.digits;
  } else if (integer_digits >= length) {
    out += d.digits;
    out.append(static_cast<std::size_t>(integer_digits - length), '0');
  } else {
    // 123.45 is "12345" with three integer digits, cut into "123" and "45".
    out.append(d.digits, 0, static_cast<std::size_t>(integer_digits));
    out += '.';
    out.append(d.digits, static_cast<std::size_t>(integer_digits));
  }
  return out;
}

// "1.5e-7": the shortest digits with an exponent.
template <class F>
std::string exponent_form(F value) {
  const Decimal d = shortest_decimal(value);
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out.append(d.digits, 1);
  }
  return out + "e" + std::to_string(d.exponent);
}

template <class F>
std::string debug_float(F value) {
  if (!std::isfinite(value)) return display_float(value);
  const F magnitude = std::fabs(value);
  // Zero is below 1e-4 but is let through to the plain form, giving "0.0" instead of "0e0".
  if (magnitude >= F(1e16) || (magnitude != 0 && magnitude < F(1e-4))) return exponent_form(value);
  std::string text = display_float(value);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

void append_unicode_escape(std::string& out, char32_t c) {
  out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
}

}  // namespace

std::string display_f64(double value) { return display_float(value); }

std::string display_f32(float value) { return display_float(value); }

// Unlike debug_f64 this does not turn to an exponent: 1e21 keeps its 22 digits and gains ".0". NaN
// and infinities stay bare.
std::string display_f64_with_point(double value) {
  std::string text = display_float(value);
  if (std::isfinite(value) && text.find('.') == std::string::npos) text += ".0";
  return text;
}

// Going through the text drops the digits a cast would expose: 0.9f cast to double is
// 0.8999999761581421, while its shortest text "0.9" reads back as 0.9.
double shortest_f32_as_f64(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double out = 0;
  std::from_chars(buffer, written.ptr, out);
  return out;
}

std::string debug_f64(double value) { return debug_float(value); }

std::string debug_f32(float value) { return debug_float(value); }

std::string debug_str(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const Utf8Char c = decode_utf8(text.substr(i));
    switch (c.code_point) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        // Bytes that are not UTF-8 decode to U+FFFD, which matches no case above; copying them
        // instead would make the output invalid UTF-8 too.
        if (!c.valid) {
          out += "\xEF\xBF\xBD";
        } else if (!is_printable(c.code_point)) {
          append_unicode_escape(out, c.code_point);
        } else {
          out.append(text.substr(i, c.length));
        }
    }
    i += c.length;
  }
  out += '"';
  return out;
}

// An empty text gives Some("") and so stays distinct from None.
std::string debug_opt_str(const std::optional<std::string>& text) {
  if (!text) return "None";
  return "Some(" + debug_str(*text) + ")";
}

std::string debug_str_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_str(texts[i]);
  }
  out += ']';
  return out;
}

std::string debug_kind(std::string_view kind, std::string_view message) {
  return fmt::format("{}({})", kind, debug_str(message));
}

std::string debug_version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return fmt::format("Version {{ major: {}, minor: {}, patch: {} }}", major, minor, patch);
}

// With pre and build both empty the result equals that of the three-number form.
std::string debug_version(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, std::string_view pre,
                          std::string_view build) {
  std::string out = fmt::format("Version {{ major: {}, minor: {}, patch: {}", major, minor, patch);
  if (!pre.empty()) out += fmt::format(", pre: {}", debug_str(pre));
  if (!build.empty()) out += fmt::format(", build: {}", debug_str(build));
  out += " }";
  return out;
}

std::string debug_err(std::string_view message) { return fmt::format("Err({})", debug_str(message)); }

}  // namespace lumisk::json
