#pragma once
#include <string>

namespace kivel::json::detail {

// Appends the UTF-8 form of a code point (at most U+10FFFF, no surrogate).
void append_utf8(std::string& s, char32_t c);

}  // namespace kivel::json::detail
