/*
 * Decides whether UTF-8 text is blank by stepping over one whitespace character at a time and
 * failing at the first other byte.
 */
#include "graph/types/blank_text.h"

namespace lumisk {

bool is_blank_text(std::string_view text) {
  static constexpr std::string_view kAsciiSpace = " \t\n\v\f\r";
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (kAsciiSpace.find(static_cast<char>(c)) != std::string_view::npos) {
      ++i;
      continue;
    }
    // U+0085, U+00A0, U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000
    auto rest = text.substr(i);
    // substr clamps at the end of the text, so a sequence cut short compares unequal and counts as
    // not blank.
    auto starts = [&](std::string_view p) { return rest.substr(0, p.size()) == p; };
    if (starts("\xC2\x85") || starts("\xC2\xA0")) {
      i += 2;
      continue;
    }
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
        starts("\xE2\x81\x9F") || starts("\xE3\x80\x80")) {
      i += 3;
      continue;
    }
    // U+2000 to U+200A share the bytes E2 80 and differ in the third, 80 to 8A.
    if (rest.size() >= 3 && rest[0] == '\xE2' && rest[1] == '\x80' && static_cast<unsigned char>(rest[2]) >= 0x80 &&
        static_cast<unsigned char>(rest[2]) <= 0x8A) {
      i += 3;
      continue;
    }
    return false;
  }
  return true;
}

}  // namespace lumisk
