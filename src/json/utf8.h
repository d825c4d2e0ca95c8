// UTF-8 decoding shared by the parser and the debug forms (internal to src/json).
#pragma once

#include <cstddef>
#include <string_view>

namespace lumisk::json {

struct Utf8Char {
  char32_t code_point;  // U+FFFD when the bytes are not UTF-8
  std::size_t length;   // bytes used; 0 when the bytes at the start are not UTF-8
};

// The character at the start of `text` (which must not be empty). Overlong
// forms, surrogates and code points above U+10FFFF are not UTF-8.
constexpr Utf8Char decode_utf8(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  constexpr Utf8Char invalid{0xFFFD, 0};
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return {b0, 1};
  if (b0 < 0xC2) return invalid;
  if (b0 < 0xE0) {
    if (!continuation(1)) return invalid;
    return {static_cast<char32_t>(((b0 & 0x1F) << 6) | (byte(1) & 0x3F)), 2};
  }
  if (b0 < 0xF0) {
    if (!continuation(1) || !continuation(2)) return invalid;
    if (b0 == 0xE0 && byte(1) < 0xA0) return invalid;   // overlong
    if (b0 == 0xED && byte(1) >= 0xA0) return invalid;  // surrogate
    return {static_cast<char32_t>(((b0 & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F)), 3};
  }
  if (b0 < 0xF5) {
    if (!continuation(1) || !continuation(2) || !continuation(3)) return invalid;
    if (b0 == 0xF0 && byte(1) < 0x90) return invalid;   // overlong
    if (b0 == 0xF4 && byte(1) >= 0x90) return invalid;  // above U+10FFFF
    return {static_cast<char32_t>(((b0 & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) |
                                  (byte(3) & 0x3F)),
            4};
  }
  return invalid;
}

}  // namespace lumisk::json
