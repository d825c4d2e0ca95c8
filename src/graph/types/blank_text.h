#pragma once

#include <string_view>

namespace lumisk {

// True when the text is empty or consists only of Unicode white space
// (the White_Space property: ASCII blanks, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_blank_text(std::string_view text);

}  // namespace lumisk
