#pragma once
// Shortening a label to a width by a character estimate (no font metrics): the rail strip's
// names.

#include <string>
#include <string_view>

namespace kivel::faceplate {

// One character is estimated at 0.55 × `font_size` wide, so `width` holds width / that many
// characters (a negative or NaN quotient counts as 0, a huge one as the largest count), and never
// fewer than 3. A text of more characters (Unicode scalar values; a byte that is not UTF-8 counts
// as one) keeps one less than that and ends in "…"; otherwise it is returned as it is. Counting
// stops at the cut, so a huge label costs what the kept part does.
[[nodiscard]] std::string fit_label(std::string_view text, float width, float font_size);

}  // namespace kivel::faceplate
