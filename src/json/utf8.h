// The back end's one UTF-8 decoder. Every place that looks at the characters
// of a text (the JSON reader and writer, the debug forms, file names in log
// lines, blank and trimmed names, granted paths) decodes through it, so that
// they all agree on which bytes are a character and which are not.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumisk::json {

struct Utf8Char {
  char32_t code_point;  // U+FFFD when the bytes are not UTF-8
  // Bytes used, at least 1: the character's, or for bytes that are not UTF-8
  // their longest start that could still have become a character (Unicode's
  // "maximal subpart"), which is replaced by one U+FFFD.
  std::size_t length;
  bool valid;
};

// The character at the start of `text` (which must not be empty). Overlong
// forms, surrogates and code points above U+10FFFF are not UTF-8.
constexpr Utf8Char decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return {lead, 1, true};

  // The sequence's length, the value bits of its lead byte and the allowed
  // range of its second byte, which rules out overlong forms, surrogates and
  // values above U+10FFFF.
  std::size_t length = 0;
  char32_t value = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {0xFFFD, 1, false};
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (k >= text.size()) return {0xFFFD, k, false};
    const unsigned char next = byte(k);
    const bool fits = k == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!fits) return {0xFFFD, k, false};
    value = (value << 6) | (next & 0x3F);
  }
  return {value, length, true};
}

// Whether every byte of `text` belongs to a UTF-8 character.
constexpr bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text.substr(i));
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

// The number of characters of `text`; each part that is not UTF-8 counts as
// the one U+FFFD it reads as.
constexpr std::size_t count_utf8_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) i += decode_utf8(text.substr(i)).length;
  return count;
}

// The first `chars` characters of `text` (all of it when shorter); a
// character is never cut.
constexpr std::string_view utf8_prefix(std::string_view text, std::size_t chars) {
  std::size_t end = 0;
  for (std::size_t n = 0; n < chars && end < text.size(); ++n) end += decode_utf8(text.substr(end)).length;
  return text.substr(0, end);
}

// `text` with every part that is not UTF-8 replaced by one U+FFFD.
std::string to_valid_utf8(std::string_view text);

// Appends the UTF-8 bytes of `code_point` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace lumisk::json
