/*
 * Lets the user edit a breakpoint curve and an attack, decay, sustain and release envelope by
 * dragging handles over a grid. In each frame an editor allocates its rectangle, settles which
 * handle is held, changes the caller's data in place and then paints from the changed data. What
 * is held lives in context memory under the response id, and ids derived from it keep the last
 * dragged point, the last dragged envelope and the time scale. The release frame puts those
 * remembered values back, so memory must be written on each dragged frame.
 */
#include "kivel/widgets/editors.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>

#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/display.hpp"
#include "widget_math.hpp"

namespace kivel::widgets {

namespace {

using dsp_ir::CurvePoint;
using gui::Rect;
using gui::Vec2;

// Kept in memory from press to release. A press away from the points is stored with held false, so
// the drag cannot pick up a point it passes later. The index counts only while held is true, and
// is checked again before use because the list may shrink between frames.
struct CurveGrab {
    bool held = false;
    std::size_t index = 0;
};

// The time the envelope's handles can set: a maximum that is not a positive number sets none.
double usable_max(double max) { return std::isfinite(max) && max > 0.0 ? max : 0.0; }

// Empty when ImGui has no valid mouse position; callers then skip whatever depends on the pointer.
std::optional<Vec2> pointer() {
    if (!ImGui::IsMousePosValid()) return std::nullopt;
    return gui::vec(ImGui::GetIO().MousePos);
}

float distance_squared(Vec2 a, Vec2 b) {
    const float dx = a.x - b.x;
    const float dy = a.y - b.y;
    return dx * dx + dy * dy;
}

// Maps 0..1 to the rectangle with y turned over, as screen y grows downward. In a 200 by 100
// rectangle at the origin, the point (0.25, 1) lands on (50, 0). The normalised lambda in the
// curve editor goes the other way.
Vec2 screen_of(const CurvePoint& p, Rect rect) {
    return {rect.min.x + static_cast<float>(p.x) * rect.width(), rect.max.y - static_cast<float>(p.y) * rect.height()};
}

// The point nearest to `at` on screen (the lower index on a tie) when it lies within `reach`.
std::optional<std::size_t> nearest_within(std::span<const CurvePoint> points, Rect rect, Vec2 at, float reach) {
    std::optional<std::size_t> best;
    float best_d = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const float d = distance_squared(screen_of(points[i], rect), at);
        // A point with a NaN coordinate has a NaN distance, which fails this test, so it cannot be
        // chosen.
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    if (best && std::sqrt(best_d) <= reach) return best;
    return std::nullopt;
}

void paint_handle(gui::Painter& painter, Vec2 c, float radius, const WidgetPalette& palette, float scale) {
    painter.circle_filled(c, radius, palette.surface);
    painter.circle_stroke(c, radius, {1.6f * scale, palette.accent});
}

// Screen positions of the envelope inside a 10-point margin. The width stands for the whole time
// span, and the level is the height that a sustain of 1 would take.
struct AdsrLayout {
    float x0, top, bottom, width, level;
    // Start, peak, decay end, sustain end, release end; the handles are 1, 2 and 4.
    std::array<Vec2, 5> points;
};

// A time that is not finite becomes 0, and so does any time whose maximum is unusable, as the
// range is then 0..0.
double clamped_time(double t, double max) { return std::isfinite(t) ? detail::clampd(t, 0.0, usable_max(max)) : 0.0; }

AdsrLayout adsr_layout(Rect rect, const AdsrEdit& e, AdsrTimeScale ts, float scale) {
    AdsrLayout l{};
    l.x0 = rect.min.x + 10.0f * scale;
    l.top = rect.min.y + 10.0f * scale;
    l.bottom = rect.max.y - 10.0f * scale;
    l.width = std::max(0.0f, rect.width() - 20.0f * scale);
    l.level = rect.height() - 20.0f * scale;
    const auto x = [&](double t) { return static_cast<float>(t / ts.span_s) * l.width; };
    const float sustain_y = l.bottom - static_cast<float>(detail::clampd(e.sustain, 0.0, 1.0)) * l.level;
    l.points[0] = {l.x0, l.bottom};
    // Each x starts from the one before, so a longer attack pushes all later points to the right.
    // With attack 0.1, decay 0.1, hold 0.1 and release 0.2 over a span of 0.5 and a width of 500,
    // the points lie 100, 200, 300 and 500 from the start.
    l.points[1] = {l.x0 + x(clamped_time(e.attack_s, e.attack_max_s)), l.top};
    l.points[2] = {l.points[1].x + x(clamped_time(e.decay_s, e.decay_max_s)), sustain_y};
    l.points[3] = {l.points[2].x + x(ts.hold_s), sustain_y};
    l.points[4] = {l.points[3].x + x(clamped_time(e.release_s, e.release_max_s)), l.bottom};
    return l;
}

}  // namespace

// Stores the point that the curve editor puts back on release. The id must be the editor's
// response id, or the release looks under another key. An index past the end stores nothing.
void remember_dragged_point(gui::GuiContext& context, gui::WidgetId id, std::span<const CurvePoint> points,
                            std::size_t index) {
    if (index < points.size()) context.memory().insert<CurvePoint>(id.with("pt"), points[index]);
}

CurveEditResult curve_editor(gui::GuiContext& context, gui::WidgetId id, std::vector<CurvePoint>& points,
                             std::optional<float> marker, std::optional<float> playhead, Vec2 size,
                             const WidgetPalette& palette) {
    CurveEditResult out;
    out.response = detail::allocate_points(context, size, id, gui::Sense::click_and_drag);
    const gui::Response& r = out.response;
    const Rect rect = r.rect;
    const float scale = context.scale();
    // An oversized curve is left untouched: this returns before any pointer handling and paints a
    // notice in place of the curve.
    if (points.size() > kMaxEditableCurvePoints) {
        if (r.visible) {
            gui::Painter painter = context.painter_at(rect);
            paint_display_grid(painter, rect, palette, scale);
            painter.text(rect.min + Vec2{6.0f * scale, 6.0f * scale}, gui::Align::min, gui::Align::min,
                         fmt::format("{} points: too many to edit here", points.size()), gui::FontKind::proportional,
                         10.0f, palette.text_muted);
        }
        return out;
    }
    const std::optional<Vec2> p = pointer();
    const float reach = 18.0f * scale;

    if (r.drag_started) {
        CurveGrab grab;
        if (p && !points.empty()) {
            if (const auto i = nearest_within(points, rect, *p, reach)) grab = {true, *i};
        }
        // Stored even when no point was near enough, so that a grab left from an earlier drag is
        // replaced.
        context.memory().insert<CurveGrab>(r.id, grab);
    }
    const CurveGrab grab = context.memory().get<CurveGrab>(r.id).value_or(CurveGrab{});
    // Cleared only after the copy above was read, because the release frame still needs to know
    // which point was held.
    if (r.drag_stopped) context.memory().insert<CurveGrab>(r.id, CurveGrab{});
    const auto normalised = [&](Vec2 at) {
        return std::pair{detail::clampd((at.x - rect.min.x) / static_cast<double>(rect.width()), 0.0, 1.0),
                         detail::clampd((rect.max.y - at.y) / static_cast<double>(rect.height()), 0.0, 1.0)};
    };

    if (r.dragged && grab.held && grab.index < points.size() && p) {
        const auto [nx, ny] = normalised(*p);
        const std::size_t i = grab.index;
        CurvePoint& pt = points[i];
        // The ends stay at x 0 and 1 and move only up and down, so the curve keeps covering the
        // full range.
        if (i == 0) {
            pt.x = 0.0;
        } else if (i + 1 == points.size()) {
            pt.x = 1.0;
        } else {
            // Between the neighbours whichever way round they lie (a curve from outside may be
            // unordered), then within 0..1.
            const double a = points[i - 1].x;
            const double b = points[i + 1].x;
            const double lo = std::isfinite(a) && std::isfinite(b) ? std::min(a, b) : 0.0;
            const double hi = std::isfinite(a) && std::isfinite(b) ? std::max(a, b) : 1.0;
            // With neighbours at 0.2 and 0.6, a pointer at 0.7 leaves the point at 0.6. The outer
            // clamp matters when a neighbour itself lies outside 0..1.
            pt.x = detail::clampd(detail::clampd(nx, lo, hi), 0.0, 1.0);
        }
        pt.y = ny;
        remember_dragged_point(context, r.id, points, i);
    }
    // The list may have been rebuilt since the last dragged frame, so the remembered point is
    // written over it.
    if (r.drag_stopped && grab.held) {
        const auto kept = context.memory().get<CurvePoint>(r.id.with("pt"));
        if (kept && grab.index < points.size()) points[grab.index] = *kept;
    }
    bool grab_dropped = false;
    if (r.double_clicked && p) {
        if (const auto i = nearest_within(points, rect, *p, reach)) {
            // The first and last points cannot be removed, and a double click near one adds
            // nothing either.
            if (*i != 0 && *i + 1 != points.size()) {
                points.erase(points.begin() + static_cast<std::ptrdiff_t>(*i));
                out.changed = true;
            }
        } else {
            const auto [nx, ny] = normalised(*p);
            std::size_t k = 0;
            while (k < points.size() && !(points[k].x > nx)) ++k;
            // A new point goes before the first one with a greater x, so it lands after a point of
            // equal x: 0.5 into 0, 0.5, 1 goes to index 2. If no such point exists, or it is the
            // first, nothing is inserted and the ends remain the ends.
            if (k >= 1 && k < points.size()) {
                points.insert(points.begin() + static_cast<std::ptrdiff_t>(k), CurvePoint{nx, ny, 0.0});
                out.changed = true;
            }
        }
        // The second press of a double click also starts a drag that grabbed the point: with the
        // list reshaped, its release would write the remembered point over a neighbour.
        if (out.changed) {
            context.memory().insert<CurveGrab>(r.id, CurveGrab{});
            // The local copy still names the old index, which may now belong to another point;
            // this keeps the painting below from enlarging that one.
            grab_dropped = true;
        }
    }
    // A drag edits the points in place as it moves and reports the change at its release.
    if (r.drag_stopped) out.changed = true;

    if (!r.visible) return out;
    gui::Painter painter = context.painter_at(rect);
    paint_display_grid(painter, rect, palette, scale);
    if (marker) paint_phase_marker(painter, rect, *marker, palette, scale);
    if (points.size() >= 2) {
        std::vector<Vec2> line;
        line.reserve(points.size());
        for (const CurvePoint& pt : points) line.push_back(screen_of(pt, rect));
        painter.polyline(std::move(line), {2.0f * scale, palette.accent});
    }
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool held = !grab_dropped && grab.held && grab.index == i;
        paint_handle(painter, screen_of(points[i], rect), (held ? 5.0f : 4.0f) * scale, palette, scale);
    }
    if (playhead) paint_playhead(painter, rect, *playhead, palette, scale);
    return out;
}

// Gives the held handle: 0 for attack, 1 for decay and sustain, 2 for release. The choice is made
// at the press and read back afterwards, so crossing handles do not swap. There is no reach limit,
// so a press anywhere takes the nearest handle, the lower index on a tie.
std::optional<std::uint8_t> pick_adsr_handle(gui::GuiContext& context, const gui::Response& response,
                                             const std::array<Vec2, 3>& handles, std::optional<Vec2> at) {
    if (response.drag_started) {
        std::optional<std::uint8_t> held;
        if (at) {
            float best = std::numeric_limits<float>::infinity();
            for (std::uint8_t i = 0; i < 3; ++i) {
                const float d = distance_squared(handles[i], *at);
                if (!held || d < best) {
                    best = d;
                    held = i;
                }
            }
        }
        context.memory().insert<std::optional<std::uint8_t>>(response.id, held);
    }
    // Nothing stored and a stored empty choice both come out as no handle.
    return context.memory().get<std::optional<std::uint8_t>>(response.id).value_or(std::nullopt);
}

AdsrTimeScale adsr_time_scale(const AdsrEdit& e) {
    const double moving = clamped_time(e.attack_s, e.attack_max_s) + clamped_time(e.decay_s, e.decay_max_s) +
                          clamped_time(e.release_s, e.release_max_s);
    // The hold is a quarter of the moving time, hence a fifth of the span: times adding up to 0.4
    // give a hold of 0.1 and a span of 0.5. With all times at zero the span is still 0.05, so the
    // layout can divide by it.
    const double hold = std::max(moving / 4.0, 0.0125);
    return {std::max(moving + hold, 0.05), hold};
}

AdsrEditResult adsr_display(gui::GuiContext& context, gui::WidgetId id, AdsrEdit& edit, Vec2 size,
                            const WidgetPalette& palette) {
    AdsrEditResult out;
    out.response = detail::allocate_points(context, size, id, gui::Sense::click_and_drag);
    const gui::Response& r = out.response;
    const float scale = context.scale();
    // A drag keeps the time scale of its press, so a moving handle does not rescale under the pointer.
    const gui::WidgetId scale_id = r.id.with("scale");
    if (r.drag_started) context.memory().insert<AdsrTimeScale>(scale_id, adsr_time_scale(edit));
    // The release frame counts as dragging, so the restored values are drawn on the scale they
    // were dragged on.
    const bool dragging = r.dragged || r.drag_stopped;
    const AdsrTimeScale ts =
        dragging ? context.memory().get<AdsrTimeScale>(scale_id).value_or(adsr_time_scale(edit)) : adsr_time_scale(edit);
    const AdsrLayout before = adsr_layout(r.rect, edit, ts, scale);
    const std::optional<Vec2> p = pointer();
    const std::optional<std::uint8_t> held =
        pick_adsr_handle(context, r, {before.points[1], before.points[2], before.points[4]}, p);
    const gui::WidgetId kept_id = r.id.with("edit");
    if (r.drag_stopped) {
        // The choice is cleared after it was read above, so this frame can still report which
        // handle was let go.
        context.memory().insert<std::optional<std::uint8_t>>(r.id, std::nullopt);
        out.released = held;
        // The caller rebuilds the record from the live graph each frame and the release frame has
        // no drag position: the values as last dragged come back from memory.
        if (held) {
            // Only the four edited values are restored; the maxima stay as the caller gave them in
            // this frame.
            if (const auto kept = context.memory().get<AdsrEdit>(kept_id)) {
                edit.attack_s = kept->attack_s;
                edit.decay_s = kept->decay_s;
                edit.sustain = kept->sustain;
                edit.release_s = kept->release_s;
            }
        }
    }
    if (r.dragged && held && p) {
        // Turns the distance from a segment's start into seconds. With a width of 500 and a span
        // of 0.5, a pointer 100 to the right gives 0.1; a zero width gives 0.
        const auto along = [&](float from) {
            return before.width > 0.0f ? (p->x - from) / static_cast<double>(before.width) * ts.span_s : 0.0;
        };
        switch (*held) {
            case 0: edit.attack_s = clamped_time(along(before.x0), edit.attack_max_s); break;
            case 1:
                edit.decay_s = clamped_time(along(before.points[1].x), edit.decay_max_s);
                edit.sustain = detail::clampd((before.bottom - p->y) / static_cast<double>(before.level), 0.0, 1.0);
                break;
            default: edit.release_s = clamped_time(along(before.points[3].x), edit.release_max_s); break;
        }
        context.memory().insert<AdsrEdit>(kept_id, edit);
    }
    if (!r.visible) return out;
    // Laid out again on the same scale, so the painted handles follow the values just set.
    const AdsrLayout after = adsr_layout(r.rect, edit, ts, scale);
    gui::Painter painter = context.painter_at(r.rect);
    paint_display_grid(painter, r.rect, palette, scale);
    painter.polyline({after.points.begin(), after.points.end()}, {2.0f * scale, palette.accent});
    for (std::uint8_t i = 0; i < 3; ++i) {
        const bool is_held = held == i;
        // The third handle is point 4, as point 3, the end of the sustain, cannot be dragged.
        paint_handle(painter, after.points[i == 2 ? 4u : i + 1u], (is_held ? 6.0f : 4.5f) * scale, palette, scale);
    }
    return out;
}

}  // namespace kivel::widgets
