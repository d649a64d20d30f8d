#pragma once
#include <cstdint>
#include <span>

namespace kivel::gui::detail {
std::span<const unsigned char> font_sans();
std::span<const unsigned char> font_mono();
// ImGui's pixel height for one pixel of em.
float em_to_pixel_height(std::span<const unsigned char> ttf);
}  // namespace kivel::gui::detail
