/*
 * Paints a round lamp whose colour and glow follow its level, or a fixed red one on alert. The ui
 * method allocates a square and hands its centre to the paint method, which can also be called
 * directly and so checks size and level itself.
 */
#include "kivel/widgets/jewel.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::widgets {

namespace {
// Infinity gives 0, not 1, as does NaN, which std::clamp would pass through.
float clamp01(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }
}  // namespace

Jewel Jewel::make(float level) {
    Jewel j;
    j.level = clamp01(level);
    return j;
}

gui::Response Jewel::ui(gui::GuiContext& context, gui::WidgetId id) const {
    const float side = context.points(std::isfinite(size) && size > 0.0f ? size : 0.0f);
    gui::Response r = context.allocate({side, side}, id, gui::Sense::hover);
    if (!r.visible) return r;
    gui::Painter painter = context.painter();
    paint(painter, r.rect.center(), context.scale());
    context.record_item(gui::ItemRecord{id, "lamp", gui::Role::lamp, r.rect, {.hovered = r.hovered}, {}});
    return r;
}

void Jewel::paint(gui::Painter& painter, gui::Vec2 c, float scale) const {
    const float side = (std::isfinite(size) && size > 0.0f ? size : 0.0f) * scale;
    const float r = 0.28f * side;
    Color glow;
    Color body;
    float m = 1.0f;
    if (alert) {
        glow = Color::straight(224, 58, 47, 200);
        body = Color::opaque(0xE0, 0x3A, 0x2F);
    } else {
        const float lv = std::isfinite(level) ? level : 0.0f;
        // Level 0.5 gives 45. A level above 1 set directly brightens the glow further, up to 255.
        const auto a = static_cast<std::uint8_t>(std::clamp(90.0f * lv, 0.0f, 255.0f));
        glow = a == 0 ? Color{} : at_alpha(palette.accent, a);
        m = clamp01(lv);
        const auto mixc = [m](std::uint8_t s, std::uint8_t t) {
            return static_cast<std::uint8_t>(std::clamp(s + (static_cast<float>(t) - s) * m, 0.0f, 255.0f));
        };
        body = {mixc(palette.surface.r, palette.accent.r), mixc(palette.surface.g, palette.accent.g),
                mixc(palette.surface.b, palette.accent.b), 255};
    }
    // The glow grows with the level until half the side stops it: at side 20 the body has radius
    // 5.6 and the glow ends at 10.
    painter.circle_filled(c, std::min(r * (1.0f + 1.8f * m), side / 2.0f), glow);
    painter.circle_filled(c, r, body);
    painter.circle_filled(c - gui::Vec2{0.3f * r, 0.3f * r}, 0.35f * r, Color{40, 40, 40, 40});
}

}  // namespace kivel::widgets
