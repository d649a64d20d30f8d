/*
 * Turns the hex texts of a visual record into a Theme and narrows that to the WidgetPalette the
 * widgets paint with. Theme::from_visual parses each text, overwrites the defaults only where
 * parsing succeeds, and then derives the dark set from the resulting panel.
 * WidgetPalette::from_theme picks its colours through Theme::entry by number, so the order of the
 * entry tables is a contract between these functions. The alpha and scaling helpers stand apart
 * from this path and work on single colours.
 */
#include "kivel/widgets/colors.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::widgets {

namespace {

std::optional<std::uint8_t> hex_digit(char c) {
    if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
    return std::nullopt;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// White space is trimmed before one '#' is dropped, so "# 2e8c7b" and "##2e8c7b" both keep seven
// characters and fail, as does a three-digit short form.
std::optional<Color> parse_hex_color(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    if (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return std::nullopt;
    std::uint8_t channels[3] = {};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto hi = hex_digit(text[2 * i]);
        const auto lo = hex_digit(text[2 * i + 1]);
        if (!hi || !lo) return std::nullopt;
        // The shift binds tighter than the OR: "2e" gives 2 << 4 | 14 = 46.
        channels[i] = static_cast<std::uint8_t>(*hi << 4 | *lo);
    }
    return Color::opaque(channels[0], channels[1], channels[2]);
}

bool is_dark(Color c) {
    const float luma = 0.587f * static_cast<float>(c.g) + 0.299f * static_cast<float>(c.r) +
                       0.114f * static_cast<float>(c.b);
    return luma < 128.0f;
}

// The alpha of c is not read and its stored channels are taken as straight ones, so c should be
// opaque.
Color at_alpha(Color c, std::uint8_t a) { return Color::straight(c.r, c.g, c.b, a); }

Color scaled(Color c, float f) {
    const auto s = [f](std::uint8_t v) {
        const float x = static_cast<float>(v) * f + 0.5f;
        // The finite test comes first because clamp passes a NaN through and converting that to an
        // integer is undefined; an infinite product therefore gives 0, not 255.
        return static_cast<std::uint8_t>(std::isfinite(x) ? std::clamp(x, 0.0f, 255.0f) : 0.0f);
    };
    return {s(c.r), s(c.g), s(c.b), s(c.a)};
}

// The table must list the fields in the same order as the one in set_entry, or a colour would be
// written to one entry and read from another.
Color Theme::entry(std::size_t index) const {
    const Color* entries[kEntries] = {&background, &panel,  &panel_raised, &border,    &border_strong,
                                      &text,       &text_muted, &accent,   &accent_2,  &accent_3,
                                      &secondary,  &dark,   &dark_soft,    &alert};
    return index < kEntries ? *entries[index] : background;
}

void Theme::set_entry(std::size_t index, Color c) {
    Color* entries[kEntries] = {&background, &panel,  &panel_raised, &border,    &border_strong,
                                &text,       &text_muted, &accent,   &accent_2,  &accent_3,
                                &secondary,  &dark,   &dark_soft,    &alert};
    // An index beyond the table is ignored, whereas entry() falls back to the background.
    if (index < kEntries) *entries[index] = c;
}

Theme Theme::from_visual(const std::optional<spec::VisualSpec>& visual) {
    Theme theme;
    if (!visual) return theme;
    // A text that does not parse leaves its default in place without affecting the other texts.
    if (const auto accent = parse_hex_color(visual->theme.accent_hex)) {
        theme.accent = theme.accent_2 = theme.accent_3 = *accent;
    }
    if (const auto background = parse_hex_color(visual->theme.background_hex)) theme.background = *background;
    if (const auto panel = parse_hex_color(visual->theme.panel_hex)) theme.panel = *panel;
    // Only the panel decides: on a dark panel the raised fill and borders are the panel lifted
    // per channel (held at 255) and the text turns light; the other entries keep their values.
    if (is_dark(theme.panel)) {
        const auto lifted = [&](int n) {
            // The sum is made in int and capped before narrowing, so it cannot wrap: a dark panel
            // with blue 250 lifted by 14 gives 255, not 8.
            const auto add = [n](std::uint8_t v) { return static_cast<std::uint8_t>(std::min(255, v + n)); };
            return Color::opaque(add(theme.panel.r), add(theme.panel.g), add(theme.panel.b));
        };
        theme.panel_raised = lifted(14);
        theme.border = lifted(26);
        theme.border_strong = lifted(58);
        theme.text = Color::opaque(0xE6, 0xE2, 0xD6);
        theme.text_muted = Color::opaque(0x93, 0x8E, 0x84);
    }
    return theme;
}

// Both text colours come from entry 5, and entries 8 to 12 do not reach the palette. A default
// Theme yields the same colours as defaults(), so the two sets of initial values need to change
// together.
WidgetPalette WidgetPalette::from_theme(const Theme& theme) {
    WidgetPalette p;
    p.accent = theme.entry(7);
    p.background = theme.entry(0);
    p.panel = theme.entry(1);
    p.border = theme.entry(3);
    p.surface = theme.entry(2);
    p.text = theme.entry(5);
    p.text_strong = theme.entry(5);
    p.text_muted = theme.entry(6);
    p.muted = theme.entry(4);
    p.alert = theme.entry(13);
    return p;
}

}  // namespace kivel::widgets
