/*
 * Paints the grid, bar, level, wave and waveform displays, and runs the switch, the power toggle
 * and the vertical fader. Each widget function first allocates its rectangle, applies any click or
 * drag to the caller's value, returns early when nothing is visible, and then paints with the new
 * value. The paint functions draw into a rectangle they are given and keep no state, so call order
 * decides what lies on top. Sizes are written in points and multiplied by the scale when drawn.
 * The fader alone keeps something between frames: the dragged value, held in context memory under
 * the response id.
 */
#include "kivel/widgets/display.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "widget_math.hpp"

namespace kivel::widgets {

namespace {

using detail::clamp01;
using detail::clampf;
using gui::Rect;
using gui::Vec2;

// The level colour shared by the level fill and the trace's level bar.
Color level_color(float level, const WidgetPalette& palette) { return level > 0.95f ? palette.alert : palette.accent; }

// x of a marker: the phase's fractional part across the rectangle, kept 1 point off the edges.
// None when the rectangle is too narrow to hold a marker.
std::optional<float> marker_x(Rect rect, float phase, float scale) {
    const float lo = rect.min.x + scale;
    const float hi = rect.max.x - scale;
    // The negated test also catches NaN bounds. For a rectangle from x 100 to 200 at scale 1 the
    // limits are 101 and 199: phase 0 lands on 101 and phase 1.25 on 125.
    if (!(lo <= hi)) return std::nullopt;
    // Subtracting the floor wraps negative phases too, so -0.25 becomes 0.75. A phase that is not
    // finite counts as 0.
    float fraction = std::isfinite(phase) ? phase - std::floor(phase) : 0.0f;
    if (fraction >= 1.0f) fraction = 0.0f;  // a tiny negative phase rounds up to 1
    return clampf(rect.min.x + rect.width() * fraction, lo, hi);
}

gui::Response allocate_display(gui::GuiContext& context, gui::WidgetId id, float width, float height) {
    return detail::allocate_points(context, {width, height}, id, gui::Sense::hover);
}

}  // namespace

void paint_display_grid(gui::Painter& painter, Rect rect, const WidgetPalette& palette, float scale) {
    const float radius = 4.0f * scale;
    painter.rect_filled(rect, radius, palette.surface);
    const Color grid = scaled(palette.border, 0.3f);
    const float step = 24.0f * scale;
    const gui::Stroke line{scale, grid};
    if (step > 0.0f) {
        // Converting an infinite or NaN float to long is undefined, so such a width gives no
        // columns. A negative width gives none either.
        const auto columns = static_cast<long>(std::isfinite(rect.width()) ? std::max(0.0f, rect.width() / step) : 0.0f);
        for (long k = 1; k <= columns; ++k) {
            const float x = rect.min.x + step * static_cast<float>(k);
            // Lines within 2 points of the right edge are left out so that none runs into the
            // border. At scale 1 a width of 100 shows lines at 24, 48, 72 and 96, while a width of
            // 97 drops the last.
            if (x < rect.max.x - 2.0f * scale) painter.line({x, rect.min.y + scale}, {x, rect.max.y - scale}, line);
        }
        const auto rows = static_cast<long>(std::isfinite(rect.height()) ? std::max(0.0f, rect.height() / step) : 0.0f);
        for (long k = 1; k <= rows; ++k) {
            const float y = rect.min.y + step * static_cast<float>(k);
            if (y < rect.max.y - 2.0f * scale) painter.line({rect.min.x + scale, y}, {rect.max.x - scale, y}, line);
        }
    }
    painter.rect_stroke(rect, radius, {scale, palette.border});
}

void paint_bar_display(gui::Painter& painter, Rect rect, std::span<const float> values, const WidgetPalette& palette,
                       float scale) {
    paint_display_grid(painter, rect, palette, scale);
    if (values.empty()) return;
    const float slot = rect.width() / static_cast<float>(values.size());
    // The gap is a fifth of the slot but at most 1.5 points, and a bar is at least 1 point wide.
    // At scale 1, ten values across 100 give slots of 10 and bars of 8.5; 200 values give slots of
    // 0.5 and bars of 1 that overlap their neighbours.
    const float bar = std::max(slot - std::min(0.2f * slot, 1.5f * scale), scale);
    const Color fill = scaled(palette.accent, 0.85f);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Bars stand 1 point above the bottom edge, and the 2 points taken off here stop a full
        // bar 1 point below the top.
        const float h = clamp01(values[i]) * (rect.height() - 2.0f * scale);
        const float x = rect.min.x + static_cast<float>(i) * slot;
        painter.rect_filled({{x, rect.max.y - scale - h}, {x + bar, rect.max.y - scale}}, scale, fill);
    }
}

void paint_level_fill(gui::Painter& painter, Rect rect, float level, const WidgetPalette& palette, float scale) {
    // The clamped level drives both the height and the colour, so an input of 3 fills the
    // rectangle in the alert colour and does not paint above it.
    const float l = clamp01(level);
    painter.rect_filled({{rect.min.x, rect.max.y - rect.height() * l}, rect.max}, scale, level_color(l, palette));
}

void paint_wave_trace(gui::Painter& painter, Rect rect, std::span<const float> values, float level,
                      const WidgetPalette& palette, float scale) {
    paint_display_grid(painter, rect, palette, scale);
    const Vec2 c = rect.center();
    painter.line({rect.min.x + scale, c.y}, {rect.max.x - scale, c.y}, {scale, palette.muted});
    if (!values.empty() && !palette.accent.is_transparent()) {
        std::vector<Vec2> points;
        points.reserve(values.size());
        // Dividing by the count, not the count less one, leaves the last point one slot short of
        // the right edge: four values across 100 sit at 0, 25, 50 and 75. The waveform display
        // spaces its points to reach the edge.
        const float slot = rect.width() / static_cast<float>(values.size());
        const float amplitude = rect.height() / 2.0f - 2.0f * scale;
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Screen y grows downward, so a positive value is subtracted to rise above the centre
            // line. At scale 1 and a height of 60 the swing is 28 either way.
            points.push_back({rect.min.x + static_cast<float>(i) * slot, c.y - clampf(values[i], -1.0f, 1.0f) * amplitude});
        }
        painter.polyline(std::move(points), {2.0f * scale, palette.accent});
    }
    const float l = clamp01(level);
    // The level bar is 6 points wide and 2 points in from the right edge. It comes after the trace
    // and covers whatever part of it runs there.
    painter.rect_filled({{rect.max.x - 8.0f * scale, rect.max.y - rect.height() * l}, {rect.max.x - 2.0f * scale, rect.max.y}},
                        scale, level_color(l, palette));
}

void paint_phase_marker(gui::Painter& painter, Rect rect, float phase, const WidgetPalette& palette, float scale) {
    const auto x = marker_x(rect, phase, scale);
    const float top = rect.min.y + 2.0f * scale;
    const float bottom = rect.max.y - 2.0f * scale;
    // Besides a missing x, a rectangle with no height left between the 2-point insets draws
    // nothing; the negation covers NaN as well.
    if (!x || !(bottom > top)) return;
    const gui::Stroke stroke{scale, scaled(palette.text_muted, 0.65f)};
    const float period = 6.0f * scale;
    const float dash = 3.0f * scale;
    // Dashes of 3 points alternate with gaps of 3, and the minimum cuts the last one at the bottom
    // inset. At scale 1 a rectangle 24 high gets dashes from 2, 8 and 14, then a short one from 20
    // to 22.
    for (float y = top; y < bottom; y += period) painter.line({*x, y}, {*x, std::min(y + dash, bottom)}, stroke);
}

void paint_playhead(gui::Painter& painter, Rect rect, float phase, const WidgetPalette& palette, float scale) {
    // Sharing the position rule with the dashed marker makes both fall on the same x for the same
    // phase.
    const auto x = marker_x(rect, phase, scale);
    if (!x) return;
    painter.line({*x, rect.min.y + 2.0f * scale}, {*x, rect.max.y - 2.0f * scale}, {2.0f * scale, palette.text});
    painter.circle_filled({*x, rect.min.y + 5.0f * scale}, 2.5f * scale, palette.accent);
}

gui::Response wave_trace_display(gui::GuiContext& context, gui::WidgetId id, std::span<const float> values, float level,
                                 float width, float height, const WidgetPalette& palette) {
    gui::Response r = allocate_display(context, id, width, height);
    if (!r.visible) return r;
    gui::Painter painter = context.painter_at(r.rect);
    paint_wave_trace(painter, r.rect, values, level, palette, context.scale());
    return r;
}

gui::Response waveform_display(gui::GuiContext& context, gui::WidgetId id, std::span<const float> samples, float width,
                               float height, const WidgetPalette& palette, std::optional<float> marker_phase,
                               std::optional<float> playhead_phase, std::uint32_t periods) {
    gui::Response r = allocate_display(context, id, width, height);
    if (!r.visible) return r;
    const float scale = context.scale();
    const Rect rect = r.rect;
    gui::Painter painter = context.painter_at(rect);
    paint_display_grid(painter, rect, palette, scale);
    // With no samples the grid stands alone: the centre line, marker and playhead are skipped too.
    // Returning here also keeps the modulo below from dividing by zero.
    if (samples.empty()) return r;
    const Vec2 c = rect.center();
    painter.line({rect.min.x + scale, c.y}, {rect.max.x - scale, c.y}, {scale, palette.muted});
    const std::size_t n = samples.size();
    // At least two points are needed, since the spacing divides by the count less one. One sample
    // over one period is therefore drawn twice as a flat line, and 64 samples over two periods
    // make 128 points, with the index wrapping back to the first sample at 64.
    const std::size_t t = std::max<std::size_t>(n * periods, 2);
    const float spacing = rect.width() / static_cast<float>(t - 1);
    const float amplitude = rect.height() / 2.0f - 4.0f * scale;
    std::vector<Vec2> points;
    points.reserve(t);
    for (std::size_t i = 0; i < t; ++i) {
        points.push_back({rect.min.x + static_cast<float>(i) * spacing,
                          c.y - clampf(samples[i % n], -1.0f, 1.0f) * amplitude});
    }
    const Color area = at_alpha(palette.accent, 30);
    // The area between trace and centre line is filled one segment at a time, because the outline
    // of a whole waveform is in general not convex. This loop reads the points, so it must run
    // before they are moved into the polyline.
    for (std::size_t i = 0; i + 1 < t; ++i) {
        painter.convex_filled({points[i], points[i + 1], {points[i + 1].x, c.y}, {points[i].x, c.y}}, area);
    }
    painter.polyline(std::move(points), {2.0f * scale, palette.accent});
    if (marker_phase) paint_phase_marker(painter, rect, *marker_phase, palette, scale);
    if (playhead_phase) paint_playhead(painter, rect, *playhead_phase, palette, scale);
    return r;
}

gui::Response waveform_thumbnail(gui::GuiContext& context, gui::WidgetId id, std::span<const float> samples,
                                 float width, float height, const WidgetPalette& palette) {
    return waveform_display(context, id, samples, width, height, palette, std::nullopt, std::nullopt, 2);
}

gui::Response mod_shape_preview(gui::GuiContext& context, gui::WidgetId id, std::span<const float> samples,
                                float marker_phase, bool show_playhead, float playhead_phase, float width, float height,
                                const WidgetPalette& palette) {
    // The marker phase is passed on each call, while the playhead phase counts only when it is to
    // be shown.
    return waveform_display(context, id, samples, width, height, palette, marker_phase,
                            show_playhead ? std::optional<float>(playhead_phase) : std::nullopt, 1);
}

gui::Response toggle_switch(gui::GuiContext& context, gui::WidgetId id, bool& on, gui::Vec2 size,
                            const WidgetPalette& palette) {
    gui::Response r = detail::allocate_points(context, size, id, gui::Sense::click);
    // The flip comes before the visibility test and the painting, so the thumb and the recorded
    // state already show the new value in the frame of the click.
    if (r.clicked) {
        on = !on;
        r.mark_changed();
    }
    if (!r.visible) return r;
    const float scale = context.scale();
    const Rect rect = r.rect;
    const float radius = rect.height() / 2.0f;
    const float corner = clampf(std::round(radius), 0.0f, 255.0f);
    gui::Painter painter = context.painter();
    painter.rect_filled(rect, corner, on ? palette.accent : palette.background);
    if (!on) painter.rect_stroke(rect, corner, {scale, palette.border});
    // The thumb's centre sits one radius in from the end it rests at. A switch 36 wide and 20 high
    // has it 26 from the left when on and 10 when off.
    const Vec2 thumb{on ? rect.max.x - radius : rect.min.x + radius, rect.center().y};
    const float thumb_radius = radius - 2.5f * scale;
    painter.circle_filled(thumb, thumb_radius, palette.surface);
    painter.circle_stroke(thumb, thumb_radius, {scale, palette.muted});
    context.record_item(gui::ItemRecord{id, "switch", gui::Role::checkbox, rect, {.hovered = r.hovered, .checked = on}, {}});
    return r;
}

gui::Response power_toggle(gui::GuiContext& context, gui::WidgetId id, bool& on, const WidgetPalette& palette,
                           float size) {
    const float side = context.points(detail::size_or_zero(size));
    gui::Response r = context.allocate({side, side}, id, gui::Sense::click);
    if (r.clicked) {
        on = !on;
        r.mark_changed();
    }
    if (!r.visible) return r;
    gui::Painter painter = context.painter();
    // The painter function multiplies by the scale itself, so it gets the size in points; passing
    // the allocated side would apply the scale twice.
    paint_power_toggle(painter, r.rect.center(), detail::size_or_zero(size), on, palette, context.scale());
    context.record_item(gui::ItemRecord{id, "power", gui::Role::checkbox, r.rect, {.hovered = r.hovered, .checked = on}, {}});
    return r;
}

void paint_power_toggle(gui::Painter& painter, Vec2 c, float size, bool on, const WidgetPalette& palette, float scale) {
    const bool dark = is_dark(palette.panel);
    // Radii stay in points until they are drawn, and the lower limits keep a tiny toggle visible.
    // A size of 20 gives a bezel of 9.25 and a lens of 6.5, as the rim is held to 2.75.
    const float bezel = std::max(size / 2.0f - 0.75f, 2.0f);
    painter.circle_filled(c, bezel * scale, dark ? Color::opaque(0x2A, 0x28, 0x24) : Color::opaque(0x1C, 0x1A, 0x16));
    const float lens = std::max(bezel - clampf(0.16f * size, 1.5f, 2.75f), 1.25f);
    if (on) {
        painter.circle_filled(c, lens * scale, palette.accent);
        const float off = 0.28f * lens * scale;
        painter.circle_filled(c - Vec2{off, off}, std::max(0.28f * lens, 1.0f) * scale, Color{70, 70, 70, 70});
    } else {
        // The unlit lens keeps a sixth of the accent over a dull base, lifted a little on a dark
        // panel. The largest sum, 255 + 140 + 70, gives 77 after the division, so each channel
        // fits a byte.
        const int k = dark ? 70 : 0;
        const Color a = palette.accent;
        painter.circle_filled(c, lens * scale,
                              Color::opaque(static_cast<std::uint8_t>((a.r + 140 + k) / 6),
                                            static_cast<std::uint8_t>((a.g + 130 + k) / 6),
                                            static_cast<std::uint8_t>((a.b + 110 + k) / 6)));
    }
}

// Returns the fader's value for this frame. The press stores the starting value, each dragged
// frame moves the stored value, and the release frame returns it, so a caller whose own value is
// rebuilt or rounded between frames does not disturb the drag. Outside a drag the clamped input
// comes back.
float fader_drag_value(gui::GuiContext& context, const gui::Response& response, float value) {
    const float s = clamp01(value);
    const float height = response.rect.height();
    float result = s;
    if (response.drag_started) context.memory().insert<float>(response.id, s);
    if (response.dragged) {
        const float fine = detail::shift_alone() ? 5.0f : 1.0f;
        const float dy = response.drag_delta.y;
        float v = context.memory().get<float>(response.id).value_or(s);
        // A drag over the full height covers the full range, and Shift alone makes it five times
        // finer. On a fader 100 high, moving up 10 adds 0.1, or 0.02 with Shift. A zero or
        // infinite height leaves the value as it was.
        if (height > 0.0f && std::isfinite(height)) v = clamp01(v - dy / (height * fine));
        // The clamped value is what gets stored, so travel past an end does not pile up and
        // turning back takes effect at once.
        context.memory().insert<float>(response.id, v);
        result = v;
    } else if (response.drag_stopped) {
        result = context.memory().get<float>(response.id).value_or(s);
    }
    return result;
}

gui::Response vertical_fader(gui::GuiContext& context, gui::WidgetId id, float& value, gui::Vec2 size,
                             const WidgetPalette& palette) {
    gui::Response r = detail::allocate_points(context, size, id, gui::Sense::click_and_drag);
    // The result is written back on each call, so a value outside 0..1 is brought into range even
    // without a drag. It must precede the painting, which takes the thumb's height from it.
    value = fader_drag_value(context, r, value);
    if (r.dragged && r.drag_delta.y != 0.0f) r.mark_changed();
    if (!r.visible) return r;
    const float scale = context.scale();
    const Rect rect = r.rect;
    const float cx = rect.center().x;
    const float y = rect.max.y - rect.height() * value;
    const float track = 3.0f * scale;
    gui::Painter painter = context.painter();
    painter.rect_filled({{cx - track, rect.min.y}, {cx + track, rect.max.y}}, track, palette.background);
    painter.rect_stroke({{cx - track, rect.min.y}, {cx + track, rect.max.y}}, track, {scale, palette.border});
    // A fill shorter than half a point is left out, so a fader at zero shows a bare track.
    if (rect.height() * value > 0.5f * scale) {
        painter.rect_filled({{cx - track, y}, {cx + track, rect.max.y}}, track, palette.accent);
    }
    // The thumb is 9 points high and centred on the value, so at 0 and 1 half of it lies outside
    // the allocated rectangle.
    const Rect thumb{{rect.min.x, y - 4.5f * scale}, {rect.max.x, y + 4.5f * scale}};
    painter.rect_filled(thumb, 2.0f * scale, palette.surface);
    painter.rect_stroke(thumb, 2.0f * scale, {scale, palette.muted});
    painter.line({rect.min.x + 2.0f * scale, y}, {rect.max.x - 2.0f * scale, y}, {scale, palette.text});
    context.record_item(gui::ItemRecord{id, "fader", gui::Role::slider, rect, {.hovered = r.hovered, .pressed = r.dragged},
                                        std::to_string(value)});
    return r;
}

}  // namespace kivel::widgets
