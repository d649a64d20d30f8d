/*
 * Measures and draws two kinds of item: a piece of text styled by role, and a card that frames an
 * optional inner item. A text's role picks its font and its default colour, and a tone can replace
 * that colour. Measuring and painting take the font, the wrap width and the card's inset from the
 * same helpers, so both passes must go on using them or the reserved size stops matching the
 * drawing. A card passes the inner item the area left inside its inset, after its own background
 * and outline are down.
 */
#include "kivel/faceplate/text_card.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::faceplate {

namespace {

// Picks a point between two edges: 0 is the near edge, 1 the middle, and any higher value the far
// edge. Between 20 and 220, align 1 gives 120.
float anchor_of(std::uint8_t align, float lo, float hi) {
    return align == 0 ? lo : align == 1 ? (lo + hi) / 2.0f : hi;
}

gui::Align align_of(std::uint8_t align) {
    return align == 0 ? gui::Align::min : align == 1 ? gui::Align::center : gui::Align::max;
}

// The distance from a block's near edge to its anchor point, to be subtracted from the anchor. A
// centred block 80 wide anchored at 120 therefore starts at 80.
float shift_of(std::uint8_t align, float length) { return align == 0 ? 0.0f : align == 1 ? length / 2.0f : length; }

// The wrap width as ImGui takes it, where 0 means "no wrapping": an infinite width is that; a
// width that is not positive (or NaN) wraps as narrow as the toolkit goes, one word a line.
float wrap_pixels(std::optional<float> wrap_width) {
    if (!wrap_width) return 0.0f;
    const float w = *wrap_width;
    if (w > 0.0f) return std::isfinite(w) ? w : 0.0f;
    // Tiny but not 0, because 0 would switch wrapping off. NaN also lands here, since it fails the
    // comparison above.
    return 1e-3f;
}

}  // namespace

TextFont text_font(TextRole role) {
    switch (role) {
        case TextRole::title: return {gui::FontKind::proportional, 18.0f};
        case TextRole::heading: return {gui::FontKind::proportional, 13.0f};
        case TextRole::caption: return {gui::FontKind::proportional, 10.0f};
        case TextRole::mono: return {gui::FontKind::monospace, 10.0f};
        case TextRole::small: return {gui::FontKind::proportional, gui::kSmallTextSize};
    }
    return {gui::FontKind::proportional, 10.0f};
}

gui::Color role_color(const Theme& theme, TextRole role) {
    switch (role) {
        case TextRole::title:
        case TextRole::heading:
        case TextRole::mono: return theme.entry(5);
        case TextRole::caption:
        case TextRole::small: return theme.entry(6);
    }
    return theme.entry(6);
}

// Tones past 3 give no colour, which lets the caller fall back to its own default instead of
// drawing in a wrong one.
std::optional<gui::Color> tone_color(const Theme& theme, std::uint8_t tone) {
    switch (tone) {
        case 0: return theme.entry(8);
        case 1: return theme.entry(9);
        case 2: return theme.entry(10);
        case 3: return theme.entry(7);
        default: return std::nullopt;
    }
}

gui::Vec2 TextItem::measure(const GuiArea& area, const Theme&) const {
    const TextFont font = text_font(role);
    return area.context.text_size(text, font.kind, font.size, wrap_pixels(wrap_width));
}

void TextItem::paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue&) {
    const TextFont font = text_font(role);
    const std::optional<gui::Color> toned = tone ? tone_color(theme, *tone) : std::nullopt;
    const gui::Color color = toned ? *toned : role_color(theme, role);
    const gui::Vec2 anchor{anchor_of(h_align, rect.min.x, rect.max.x), anchor_of(v_align, rect.min.y, rect.max.y)};
    if (text.empty()) return;
    gui::Painter painter = area.context.painter();
    // Unwrapped text can be aligned by the painter itself. The wrapped path below places a raw
    // text shape by its corner, so it has to measure the block and do the alignment by hand.
    if (!wrap_width) {
        painter.text(anchor, align_of(h_align), align_of(v_align), text, font.kind, font.size, color);
        return;
    }
    const float wrap = wrap_pixels(wrap_width);
    const gui::Vec2 block = area.context.text_size(text, font.kind, font.size, wrap);
    const gui::Vec2 pos{anchor.x - shift_of(h_align, block.x), anchor.y - shift_of(v_align, block.y)};
    painter.add(gui::shape::Text{pos, text, font.kind, font.size, color, wrap});
}

float card_radius_points(std::uint8_t step) {
    constexpr float kRadii[] = {0.0f, 4.0f, 8.0f, 12.0f};
    // Steps above 3 are clamped to the last entry, so step 9 gives 12 points and the index stays
    // inside the table.
    return kRadii[std::min<std::uint8_t>(step, 3)];
}

gui::Vec2 CardItem::measure(const GuiArea& area, const Theme& theme) const {
    const gui::Vec2 size = inner ? inner->measure(area, theme) : gui::Vec2{};
    // The inset is converted to pixels before it is added, because the inner size is already in
    // pixels. It counts twice on each axis, once per side.
    const float p = area.points(design::spacing_points(inset));
    return {size.x + 2.0f * p, size.y + 2.0f * p};
}

void CardItem::paint(const GuiArea& area, const Theme& theme, gui::Rect rect, ActionQueue& actions) {
    // A whole number of pixels, 0..255: the toolkit's corner radius (NaN as 0).
    const float raw = std::round(area.points(card_radius_points(radius)));
    const float r = raw >= 0.0f ? std::min(raw, 255.0f) : 0.0f;
    const float p = area.points(design::spacing_points(inset));
    {
        gui::Painter painter = area.context.painter();
        painter.rect_filled(rect, r, theme.entry(1));
        // A faint line between 1 and 2 points below the top edge, just under the outline. It is
        // shortened by the radius at both ends to keep it off the rounded corners.
        painter.rect_filled({{rect.min.x + r, rect.min.y + area.points(1)}, {rect.max.x - r, rect.min.y + area.points(2)}},
                            0.0f, gui::Color{12, 12, 12, 12});
        const std::optional<gui::Color> tone_outline = toned ? tone_color(theme, tone) : std::nullopt;
        // Drawn after the fill and the light line, so the outline stays on top. An unknown tone
        // gets the plain outline colour.
        painter.rect_stroke(rect, r, {area.points(1), tone_outline ? *tone_outline : theme.entry(3)});
    }
    if (inner) {
        // Takes off the same inset that measuring added, so an inner item granted its measured
        // size gets exactly that size back.
        inner->paint(area, theme, {{rect.min.x + p, rect.min.y + p}, {rect.max.x - p, rect.max.y - p}}, actions);
    }
}

}  // namespace kivel::faceplate
