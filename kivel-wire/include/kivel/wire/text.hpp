#pragma once
// Small text helpers shared by the components that read slot and wire names.

#include <string_view>

namespace kivel::wire {

// Strips white space at both ends, white space being the Unicode White_Space
// set (ASCII blanks and controls 9-13, NEL, NBSP, the U+2000 block, ...).
// Malformed UTF-8 is never white space and stops the trim.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kivel::wire
