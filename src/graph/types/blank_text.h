#pragma once

#include <string_view>

#include "json/unicode_text.h"

namespace lumisk {

// True when the text is empty or consists only of characters with Unicode's
// White_Space property; bytes that are not UTF-8 are not blank. The graph
// uses the blank test of every other name check of the back end.
inline bool is_blank_text(std::string_view text) { return json::is_blank(text); }

}  // namespace lumisk
