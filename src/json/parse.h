// Our JSON text reader. Its failure texts name the problem and where reading
// stopped ("expected `,` or `}` at line 3 column 7"), lines and columns counted
// from 1 in bytes, column 0 for an empty text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace lumisk::json {

using Status = std::expected<void, std::string>;

// Arrays and objects nest at most this deep, the outermost value counting as
// level 1: an array or object at level 128 fails with "recursion limit exceeded".
inline constexpr int max_nesting_level = 127;

// Parses exactly one JSON value; white space may stand before and after it.
// Integers stay integers (non-negative ones as unsigned 64-bit, negative ones
// as signed 64-bit, others as floats), a repeated key keeps its last value.
ReadResult<Json> parse(std::string_view text);

// The text of the value of `key` in the JSON object `object_text` (the last
// one when the key repeats, as parse() keeps it); nullopt when the text is no
// well-formed object or has no such key.
std::optional<std::string_view> member_text(std::string_view object_text, std::string_view key);

// A reader's failure text without the " at line L column C" that it ends with.
std::string_view without_position(std::string_view message);

// The syntax error texts.
namespace syntax {
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace syntax

// A reading position in one message text, with the steps that the parser and
// the text record reader share. Errors come back as finished messages with
// the position appended. Not thread-safe; one cursor per read.
class TextCursor {
 public:
  explicit TextCursor(std::string_view text) : m_text(text) {}

  // Skips white space; the next byte (0-255), or -1 at the end.
  int peek_non_ws() {
    // Every byte that is not white space is above the space, and the value
    // ahead mostly starts at once; runs of blanks go the longer way.
    if (m_index < m_text.size() && static_cast<unsigned char>(m_text[m_index]) > ' ') {
      return static_cast<unsigned char>(m_text[m_index]);
    }
    return skip_blanks();
  }
  int peek() const { return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : -1; }
  void eat() { ++m_index; }
  // Bytes read so far.
  std::size_t offset() const { return m_index; }

  // `message` at the position after the bytes read so far.
  std::string error(std::string_view message) const { return with_position(message, m_index); }
  // `message` at the byte ahead (the end when there is none).
  std::string peek_error(std::string_view message) const {
    return with_position(message, m_index < m_text.size() ? m_index + 1 : m_text.size());
  }

  // Entering the array or object whose bracket is the byte ahead (not read yet).
  Status enter_nested() {
    if (--m_remaining_depth == 0) return std::unexpected(peek_error(syntax::recursion_limit));
    return {};
  }
  void leave_nested() { ++m_remaining_depth; }

  // One value into `out`, counting its nesting against the limit.
  Status parse_value(Json& out);
  // Steps over one well-formed value of any depth without building it.
  Status skip_value();
  // After the opening quote was read: the string's text with escapes
  // resolved. The view lives until the next string is read.
  ReadResult<std::string_view> parse_str();

  // Inside an array: whether another element follows (it is then the next
  // thing to read); false leaves the `]` unread. `first` is the loop's state.
  ReadResult<bool> has_next_element(bool& first);
  // Inside an object: whether another key follows (its opening quote is the
  // byte ahead); false leaves the `}` unread.
  ReadResult<bool> has_next_key(bool& first);
  Status parse_colon() {
    if (peek_non_ws() == ':') {
      eat();
      return {};
    }
    return colon_missing();
  }
  // After the elements that a reader wanted: the closing `]`.
  Status end_seq();
  // Only white space may follow the value.
  Status end();

  // Quick reads of the scalars that records hold most, for the plain forms
  // only: true when the value ahead was read (and stepped over), false with
  // nothing read when it takes the full reader (another form, or a fault),
  // which gives the same value or the same failure.
  //   A literal true or false.
  bool try_read_bool(bool& out);
  //   A number of digits alone (no sign, fraction or exponent) up to `max`.
  bool try_read_unsigned(std::uint64_t max, std::uint64_t& out);
  //   A number without a sign, as a double: a whole one that fits in 64 bits
  //   is converted from that integer, any other read as a float that stays
  //   finite.
  bool try_read_unsigned_double(double& out);

  // The failure for a value ahead that is not of the `expected` kind. A
  // scalar is read to be named; an array or object is named unread.
  std::string invalid_type_ahead(std::string_view expected);

 private:
  enum class StringUse { keep, skip };
  // peek_non_ws past white space.
  int skip_blanks();
  // The failure of parse_colon where no colon is ahead.
  Status colon_missing() const;
  Status scan_string(StringUse use, std::string_view* out);
  // After the opening quote: steps over the string.
  Status skip_str();
  Status scan_escape(StringUse use);
  ReadResult<std::uint16_t> hex_escape();
  Status parse_ident(std::string_view rest);
  Status parse_number(Json* out);
  std::string with_position(std::string_view message, std::size_t index) const;

  std::string_view m_text;
  std::size_t m_index = 0;
  int m_remaining_depth = max_nesting_level + 1;
  std::string m_scratch;
};

}  // namespace lumisk::json
