// Unicode character properties of texts from outside input, read from ICU's
// tables (the window loads ICU anyway), never from tables of our own. The
// characters come from the one UTF-8 decoder of json/utf8.h; bytes that are
// not UTF-8 are never white space and never printable.
//
// Thread safety: pure functions, callable from any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumisk::json {

// Whether `code_point` has Unicode's White_Space property (the ASCII blanks,
// U+0085, the no-break, ideographic and other spaces, the line and paragraph
// separators).
bool is_white_space(char32_t code_point);

// Whether `code_point` shows as itself in a log line: every character but
// those of the general categories Other (controls, format characters,
// surrogates, private use, unassigned) and the line and paragraph separators,
// which would hide or break up the text around them. Letters, marks
// (combining accents, variation selectors), numbers, punctuation, symbols and
// spaces are printable.
bool is_printable(char32_t code_point);

// Whether `text` is empty or made only of White_Space characters, as a name
// that trims to nothing.
bool is_blank(std::string_view text);

// `text` without its leading and trailing White_Space characters.
std::string_view trim_white_space(std::string_view text);

// `text` in Unicode's full lower case (one character may become several:
// "İ" gives "i̇"; a final capital sigma gives "ς"). Bytes that are not UTF-8
// come out as U+FFFD.
std::string to_lower(std::string_view text);

}  // namespace lumisk::json
