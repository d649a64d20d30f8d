/*
 * Runs a rotary knob that turns vertical dragging into a value in 0..1, snaps it if the dial has
 * steps, writes it back and paints the dial. The unsnapped drag position stays in context memory
 * from press to release, so small movements on a stepped dial add up instead of being rounded away
 * in each frame.
 */
#include "kivel/widgets/knob.hpp"

#include <cmath>
#include <vector>

#include "widget_math.hpp"

namespace kivel::widgets {

namespace {

using gui::Vec2;

constexpr float kRadiansPerDegree = 0.017453292f;

// Screen y grows downward, so larger angles turn clockwise.
Vec2 at_angle(Vec2 c, float degrees, float radius) {
    const float a = degrees * kRadiansPerDegree;
    return {c.x + radius * std::cos(a), c.y + radius * std::sin(a)};
}

}  // namespace

gui::Response paint_knob(const KnobDial& dial, gui::GuiContext& context, gui::WidgetId id) {
    const float side = context.points(detail::size_or_zero(dial.size));
    gui::Response r = context.allocate({side, side}, id, gui::Sense::click_and_drag);
    const float scale = context.scale();
    // Motion in points, so the drag's reach does not depend on the window's scale.
    const float dy = r.dragged && scale > 0.0f ? r.drag_delta.y / scale : 0.0f;
    const float sensitivity = detail::shift_alone() ? 1000.0f : 200.0f;
    const float v = detail::clamp01(dial.value.get());
    float x = v;
    if (r.drag_started) context.memory().insert<float>(r.id, v);
    if (r.dragged) {
        // Moving up 50 points adds 0.25, or 0.05 with Shift alone.
        const float a = detail::clamp01(context.memory().get<float>(r.id).value_or(v) - dy / sensitivity);
        context.memory().insert<float>(r.id, a);
        x = a;
    } else if (r.drag_stopped) {
        x = context.memory().get<float>(r.id).value_or(v);
    }
    if (dial.steps) {
        // Fewer than two steps count as two, which avoids a division by zero. With five steps 0.6
        // becomes round(2.4) / 4, that is 0.5.
        const float span = static_cast<float>(std::max<std::uint32_t>(*dial.steps, 2) - 1);
        x = std::round(x * span) / span;
    }
    if (r.dragged && dy != 0.0f) r.mark_changed();
    // Written before the visibility test and without needing a drag, so the caller's value comes
    // back clamped and snapped.
    dial.value.get() = x;
    if (!r.visible) return r;

    const gui::Rect rect = r.rect;
    const gui::Vec2 c = rect.center();
    float w = std::min(rect.width(), rect.height()) / 56.0f;
    if (std::isnan(w)) w = rect.width() / 56.0f;
    const WidgetPalette& pal = dial.palette;
    gui::Painter painter = context.painter_at(rect);
    const float p = x;
    painter.circle_filled(c, 22.0f * w, pal.surface);
    painter.circle_stroke(c, 22.0f * w, {1.2f * scale, pal.muted});
    if (dial.modulation && std::isfinite(*dial.modulation) && std::isfinite(p)) {
        const float s0 = detail::clamp01(p);
        // Modulation is an offset from the value, and the arc stops at the end of the range: 0.8
        // with an offset of 0.5 reaches 1.
        const float s1 = detail::clamp01(*dial.modulation + s0);
        if (std::abs(s1 - s0) > 1.1920929e-7f) {
            const float t0 = knob_angle(s0);
            const float t1 = knob_angle(s1);
            // One segment per 6 degrees or part of it, so an arc of 100 degrees takes 17.
            const int n = std::clamp(static_cast<int>(std::ceil(std::abs(t1 - t0) / 6.0f)), 1, 96);
            std::vector<Vec2> arc;
            arc.reserve(static_cast<std::size_t>(n) + 1);
            for (int j = 0; j <= n; ++j) {
                arc.push_back(at_angle(c, t0 + (t1 - t0) * static_cast<float>(j) / static_cast<float>(n), 23.75f * w));
            }
            painter.polyline(std::move(arc), {std::max(2.0f * w, 1.25f * scale), pal.accent});
        }
    }
    if (dial.live && std::isfinite(*dial.live)) {
        const Vec2 dot = at_angle(c, knob_angle(detail::clamp01(*dial.live)), 23.75f * w);
        const float radius = std::max(4.5f * w, 3.0f * scale);
        painter.circle_filled(dot, radius, pal.surface);
        painter.circle_stroke(dot, radius, {std::max(1.5f * w, scale), pal.accent});
    }
    const std::uint32_t ticks = dial.steps ? std::max<std::uint32_t>(*dial.steps, 2) : 11;
    const float tick_width = std::max(2.0f * w, scale);
    for (std::uint32_t i = 0; i < ticks; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(ticks - 1);
        const float angle = knob_angle(t);
        // The small margin keeps the tick under the pointer lit despite rounding.
        const bool lit = t <= p + 0.0001f;
        painter.line(at_angle(c, angle, 25.5f * w), at_angle(c, angle, 29.0f * w), {tick_width, lit ? pal.accent : pal.border});
    }
    painter.line(c, at_angle(c, knob_angle(p), 15.0f * w), {std::max(2.0f * w, 1.5f * scale), pal.text});
    context.record_item(gui::ItemRecord{id, "dial", gui::Role::slider, rect, {.hovered = r.hovered, .pressed = r.dragged},
                                        std::to_string(x)});
    return r;
}

}  // namespace kivel::widgets
