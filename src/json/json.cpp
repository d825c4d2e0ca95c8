/*
 * Builds the reader's error messages, prepares values for writing and turns them into text. The
 * dump functions share write_value(), which recurses through arrays and objects, appends to one
 * output string and leaves numbers with a fraction and strings to write_float() and
 * write_string(). Objects are written in their stored order; a caller that needs ascending keys
 * passes the value through sorted_keys() first. Values with no JSON form, such as NaN, become
 * null, and broken UTF-8 is replaced, so neither stops the writing.
 */
#include "json/json.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "json/text_forms.h"
#include "json/utf8.h"

namespace lumisk::json {

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
      return fmt::format("floating point `{}`", display_f64_with_point(value.get<double>()));
    case Json::value_t::string:
      return fmt::format("string {}", debug_str(value.get_ref<const std::string&>()));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      return "discarded";
  }
  return "unknown";
}

// For the number 5 where a string is wanted, this gives "invalid type: integer `5`, expected a
// string".
std::string invalid_type(const Json& value, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(value), expected);
}

std::string invalid_value_integer(std::int64_t value, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", value, expected);
}

std::string invalid_value_unsigned(std::uint64_t value, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", value, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

Json write_f64(double value) {
  // Replacing the value here makes the tree itself hold null, not just the text later written from
  // it.
  if (!std::isfinite(value)) return Json(nullptr);
  return Json(value);
}

Json write_f32(float value) { return write_f64(shortest_f32_as_f64(value)); }

// Recurses into members and elements. Arrays keep their element order, and other values are copied
// as they are, so 5 and 5.0 stay different kinds.
Json sorted_keys(const Json& value) {
  if (value.is_object()) {
    // Sorting works on views and pointers into `value`, so no member is copied until its final
    // place is known.
    std::vector<std::pair<std::string_view, const Json*>> items;
    items.reserve(value.size());
    for (const auto& [k, v] : value.get_ref<const Json::object_t&>()) items.emplace_back(k, &v);
    std::sort(items.begin(), items.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    Json out = Json::object();
    // ordered_json keeps its members in a vector, and inserting by key scans that vector;
    // appending to it directly avoids a scan per key.
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(items.size());
    // Keys of a parsed object are unique, so no look-up is needed.
    for (const auto& [k, v] : items)
      members.emplace_back(std::piecewise_construct, std::forward_as_tuple(k), std::forward_as_tuple(sorted_keys(*v)));
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    auto& elements = out.get_ref<Json::array_t&>();
    elements.reserve(value.size());
    for (const auto& v : value) elements.push_back(sorted_keys(v));
    return out;
  }
  return value;
}

namespace {

// The shortest round-trip digits, placed as the peers' JSON writers place
// them: plain up to 16 integer digits or 5 leading zeros, else an exponent.
void write_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  char buffer[64];
  // Without a precision argument to_chars gives the shortest digits that read back as the same
  // double: 1234.5 becomes "1.2345e+03". The longest such text is 24 characters, well within the
  // buffer.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string_view text(buffer, result.ptr);
  // The sign is written first so that the digit handling sees a magnitude; -0.0 keeps its sign
  // this way.
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const auto e = text.find('e');
  std::string digits;
  digits.reserve(20);
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  auto exponent_text = text.substr(e + 1);
  // from_chars accepts a minus sign but not a plus, so the plus has to go.
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const int length = static_cast<int>(digits.size());
  // For 1234.5 the digits are 12345 and the exponent is 3, so k is -1 and kk is 4: four digits
  // stand before the point.
  const int k = exponent - (length - 1);  // power of ten of the last digit
  const int kk = exponent + 1;            // 10^(kk-1) <= value < 10^kk
  if (k >= 0 && kk <= 16) {
    // A whole number: 1500 has digits 15 and kk 4, so two zeros are added, giving "1500.0". The
    // ".0" keeps it a float when read back.
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    // Here kk counts the zeros after the point: 0.00015 has kk -3 and gives "0." then "000" then
    // "15".
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    // Beyond both limits: 1e16 has kk 17 and is written "1e16", and 0.00000015 becomes "1.5e-7". A
    // single digit gets no point.
    out += digits[0];
    if (length > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

// Bytes that need no change are gathered into a run and copied together; flush() writes the run
// out before anything is replaced or escaped.
void write_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  std::size_t i = 0;
  const auto flush = [&] { out.append(text.substr(run, i - run)); };
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x20 && byte != '"' && byte != '\\' && byte < 0x80) {
      ++i;
      continue;
    }
    if (byte >= 0x80) {
      const Utf8Char c = decode_utf8(text.substr(i));
      // A valid multi-byte character stays in the run and is copied unescaped.
      if (c.valid) {
        i += c.length;
        continue;
      }
      // The good bytes before the broken sequence go out first, then U+FFFD stands in for it, and
      // the next run starts after it.
      flush();
      out += "\xEF\xBF\xBD";
      i += c.length;
      run = i;
      continue;
    }
    flush();
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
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
      default:
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0xF];
    }
    run = ++i;
  }
  // The text after the last escape is still pending and would be lost without this.
  flush();
  out += '"';
}

enum class Layout { compact, pretty };

// `level` is the nesting depth of the value itself: its members are indented one level deeper and
// its closing bracket returns to `level`. Recursion goes as deep as the value is nested.
void write_value(std::string& out, const Json& value, Layout layout, int level) {
  const auto newline = [&](int at) {
    out += '\n';
    out.append(static_cast<std::size_t>(at) * 2, ' ');
  };
  switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::binary:
    case Json::value_t::discarded:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      write_float(out, value.get<double>());
      return;
    case Json::value_t::string:
      write_string(out, value.get_ref<const std::string&>());
      return;
    case Json::value_t::array: {
      const auto& elements = value.get_ref<const Json::array_t&>();
      out += '[';
      for (std::size_t i = 0; i < elements.size(); ++i) {
        if (i > 0) out += ',';
        if (layout == Layout::pretty) newline(level + 1);
        write_value(out, elements[i], layout, level + 1);
      }
      // An empty array stays "[]" in the pretty layout too; the object branch does the same with
      // "{}".
      if (layout == Layout::pretty && !elements.empty()) newline(level);
      out += ']';
      return;
    }
    case Json::value_t::object: {
      const auto& members = value.get_ref<const Json::object_t&>();
      out += '{';
      bool first = true;
      for (const auto& [key, member] : members) {
        if (!first) out += ',';
        first = false;
        if (layout == Layout::pretty) newline(level + 1);
        write_string(out, key);
        out += layout == Layout::pretty ? ": " : ":";
        write_value(out, member, layout, level + 1);
      }
      if (layout == Layout::pretty && !members.empty()) newline(level);
      out += '}';
      return;
    }
  }
}

}  // namespace

void dump_to(std::string& out, const Json& value) { write_value(out, value, Layout::compact, 0); }

void dump_string_to(std::string& out, std::string_view text) { write_string(out, text); }

std::string dump(const Json& value) {
  std::string out;
  write_value(out, value, Layout::compact, 0);
  return out;
}

std::string dump_pretty(const Json& value) {
  std::string out;
  write_value(out, value, Layout::pretty, 0);
  return out;
}

}  // namespace lumisk::json
