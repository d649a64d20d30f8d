#pragma once
// Colours of the face: the theme texts' parser, the dark test, the face's fourteen-colour Theme,
// the ten-colour WidgetPalette every widget paints with, and the shared colour arithmetic.
// Colours are premultiplied (gui::Color); theme colours are opaque.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "kivel/gui/geometry.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::widgets {

using gui::Color;

// "#2e8c7b", "2E8C7B", with white space around: opaque colours; anything else none.
[[nodiscard]] std::optional<Color> parse_hex_color(std::string_view text);

// A colour is dark when its luma 0.587·g + 0.299·r + 0.114·b (single precision, summed in that
// order) is below 128; #808080 is light.
[[nodiscard]] bool is_dark(Color c);

// The straight colour (r, g, b) of `c` at alpha a, premultiplied.
[[nodiscard]] Color at_alpha(Color c, std::uint8_t a);
// Every stored channel, alpha included, times f (+0.5, clamped, truncated): translucent and darker.
[[nodiscard]] Color scaled(Color c, float f);

// The face's palette, entries 0 to 13 in field order.
struct Theme {
    Color background = Color::opaque(0xE9, 0xE6, 0xE0);
    Color panel = Color::opaque(0xF2, 0xEF, 0xE9);
    Color panel_raised = Color::opaque(0xFB, 0xF9, 0xF5);
    Color border = Color::opaque(0xCF, 0xC9, 0xBE);
    Color border_strong = Color::opaque(0xA3, 0x9A, 0x8B);
    Color text = Color::opaque(0x26, 0x24, 0x1F);
    Color text_muted = Color::opaque(0x6E, 0x67, 0x5C);
    Color accent = Color::opaque(0x2E, 0x8C, 0x7B);
    Color accent_2 = Color::opaque(0x2E, 0x8C, 0x7B);
    Color accent_3 = Color::opaque(0x2E, 0x8C, 0x7B);
    Color secondary = Color::opaque(0x56, 0x63, 0x8A);
    Color dark = Color::opaque(0x1C, 0x1A, 0x16);
    Color dark_soft = Color::opaque(0x2E, 0x2B, 0x25);
    Color alert = Color::opaque(0xC0, 0x50, 0x4D);

    static constexpr std::size_t kEntries = 14;
    // Entry `index` (0 to 13); an index beyond the table reads the background.
    [[nodiscard]] Color entry(std::size_t index) const;
    void set_entry(std::size_t index, Color c);

    // The defaults, with the spec's theme texts that parse applied: the accent to entries 7, 8
    // and 9, the panel to 1, the background to 0. A dark panel (is_dark) switches to the dark
    // set: entries 2, 3 and 4 the panel + 14, 26 and 58 per channel, text #E6E2D6, muted text
    // #938E84. Without a visual record, the defaults.
    [[nodiscard]] static Theme from_visual(const std::optional<spec::VisualSpec>& visual);

    bool operator==(const Theme&) const = default;
};

// The ten colours every widget paints with.
struct WidgetPalette {
    Color accent = Color::opaque(0x2E, 0x8C, 0x7B);
    Color background = Color::opaque(0xE9, 0xE6, 0xE0);
    Color panel = Color::opaque(0xF2, 0xEF, 0xE9);
    Color border = Color::opaque(0xCF, 0xC9, 0xBE);
    Color surface = Color::opaque(0xFB, 0xF9, 0xF5);
    Color text = Color::opaque(0x26, 0x24, 0x1F);
    Color text_strong = Color::opaque(0x26, 0x24, 0x1F);
    Color text_muted = Color::opaque(0x6E, 0x67, 0x5C);
    Color muted = Color::opaque(0xA3, 0x9A, 0x8B);
    Color alert = Color::opaque(0xC0, 0x50, 0x4D);

    [[nodiscard]] static WidgetPalette defaults() { return {}; }
    [[nodiscard]] static WidgetPalette from_theme(const Theme& theme);

    bool operator==(const WidgetPalette&) const = default;
};

}  // namespace kivel::widgets
