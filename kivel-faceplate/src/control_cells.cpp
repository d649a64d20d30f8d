/*
 * Turns the state of a curve, an envelope, a host fader, a host toggle and a power button into
 * ImGui widgets, and the user's edits into actions on a queue. In a cell's paint the state is
 * copied into locals, an AreaScope places the widget in the given rectangle without moving the
 * parent's cursor, the widget edits the copy, and its result decides which FaceAction is queued.
 * The state itself is not written here, so an edit lasts once the queued action has been applied
 * to it. Rectangles are in pixels and widget sizes in points, hence the divisions by the scale.
 */
#include "kivel/faceplate/control_cells.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>
#include <imgui.h>

#include "cell_area.hpp"
#include "kivel/widgets/display.hpp"
#include "kivel/widgets/editors.hpp"

namespace kivel::faceplate {

namespace {

using design::FaceAction;
namespace face = design::face;

// Pixels of the layer to the widgets' points.
gui::Vec2 to_points(const gui::GuiContext& context, gui::Vec2 pixels) {
    const float scale = context.scale();
    // Written as a negated test so that a NaN scale is caught along with zero and negative ones;
    // the size then passes through undivided. At scale 2, 96 by 40 pixels become 48 by 20 points.
    if (!(scale > 0.0f)) return pixels;
    return {pixels.x / scale, pixels.y / scale};
}

gui::Vec2 rect_size(gui::Rect r) { return {r.width(), r.height()}; }

}  // namespace

double cycle_fraction(double x) {
    if (!std::isfinite(x)) return 0.0;
    const double f = x - std::floor(x);
    return f >= 1.0 || !(f >= 0.0) ? 0.0 : f;  // a tiny negative rounds up to 1: the cycle's start
}

// Both the node and the path go into the salt, so two curves of one node get different ids: node
// "osc" with path {1, 2} gives "curve:osc:[1, 2]". The text must stay the same from frame to
// frame, or a drag would lose its widget.
std::string curve_cell_salt(std::string_view node, const std::vector<std::uint32_t>& dsp_path) {
    return fmt::format("curve:{}:[{}]", node, fmt::join(dsp_path, ", "));
}

// Curve cell.

gui::Vec2 CurveCellState::measure(const design::GuiArea&, const design::Theme&) const { return {width, height}; }

void CurveCellState::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                           design::ActionQueue& actions) {
    std::vector<design::CurvePoint> working = points;
    const gui::WidgetId id = area.id.with(curve_cell_salt(node, dsp_path));
    detail::AreaScope scope(id, rect);
    // Degrees become cycles first: 450 is 1.25 cycles and puts the marker at 0.25, -90 puts it at
    // 0.75.
    const auto marker = static_cast<float>(cycle_fraction(phase_deg / 360.0));
    // Empty means there is no playhead, which differs from 0, a playhead at the cycle's start.
    std::optional<float> head;
    if (playhead) head = static_cast<float>(cycle_fraction(*playhead));
    const widgets::CurveEditResult r =
        widgets::curve_editor(area.context, id, working, marker, head, to_points(area.context, rect_size(rect)),
                              widgets::WidgetPalette::from_theme(theme));
    // The whole point list is sent, not just the point that moved. It can be moved out because the
    // editor is done with it.
    if (r.changed) actions.emplace_back(FaceAction{face::SetContentPoints{node, dsp_path, std::move(working)}});
}

// Envelope cell.

gui::Vec2 EnvelopeCellState::measure(const design::GuiArea&, const design::Theme&) const { return {width, height}; }

void EnvelopeCellState::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                              design::ActionQueue& actions) {
    // Filled by position, so this order must match the field order of AdsrEdit.
    widgets::AdsrEdit edit{attack_s, decay_s, sustain, release_s, attack_max_s, decay_max_s, release_max_s};
    const gui::WidgetId id = area.id.with(fmt::format("env:{}#{}", node, dsp_node));
    detail::AreaScope scope(id, rect);
    const widgets::AdsrEditResult r = widgets::adsr_display(area.context, id, edit, to_points(area.context, rect_size(rect)),
                                                            widgets::WidgetPalette::from_theme(theme));
    // Nothing is queued while a handle is held, so one drag makes one edit rather than one per
    // frame.
    if (!r.released) return;
    // The editor holds the dragged values in the frame the handle is let go.
    const auto send = [&](const char* arg, double value) {
        actions.emplace_back(FaceAction{face::SetControlValue{node, arg, value, dsp_node}});
    };
    // The index tells which handle was let go. Handle 1 sets both decay and sustain and so sends
    // two actions; an unknown index sends none.
    switch (*r.released) {
        case 0: send("attack_s", edit.attack_s); break;
        case 1:
            send("decay_s", edit.decay_s);
            send("sustain", edit.sustain);
            break;
        case 2: send("release_s", edit.release_s); break;
        default: break;
    }
}

// Host fader.

gui::Vec2 HostFaderState::measure(const design::GuiArea&, const design::Theme&) const { return size; }

void HostFaderState::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                           design::ActionQueue& actions) {
    const gui::WidgetId id = area.id.with(fmt::format("f:{}", slot));
    detail::AreaScope scope(id, rect);
    float v = value;
    // The fader takes its size from the state, the same value measure returned; the rectangle
    // places it and clips it.
    const gui::Response r = widgets::vertical_fader(area.context, id, v, to_points(area.context, size),
                                                    widgets::WidgetPalette::from_theme(theme));
    // The order matters when several flags are set in one frame: the value must fall between the
    // begin and the end of its gesture.
    if (r.drag_started) actions.emplace_back(FaceAction{face::BeginParamGesture{slot}});
    if (r.changed) actions.emplace_back(FaceAction{face::SetParamNormalized{slot, v}});
    if (r.drag_stopped) actions.emplace_back(FaceAction{face::EndParamGesture{slot}});
}

// Host toggle.

gui::Vec2 HostToggleState::measure(const design::GuiArea&, const design::Theme&) const { return size; }

void HostToggleState::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                            design::ActionQueue& actions) {
    const gui::WidgetId id = area.id.with(fmt::format("t:{}", slot));
    detail::AreaScope scope(id, rect);
    bool state = on;
    const gui::Response r = widgets::toggle_switch(area.context, id, state, to_points(area.context, size),
                                                   widgets::WidgetPalette::from_theme(theme));
    // A toggle has no drag to open and close a gesture, so the one change sends begin, value and
    // end together.
    if (!r.changed) return;
    actions.emplace_back(FaceAction{face::BeginParamGesture{slot}});
    actions.emplace_back(FaceAction{face::SetParamNormalized{slot, state ? 1.0f : 0.0f}});
    actions.emplace_back(FaceAction{face::EndParamGesture{slot}});
}

// Power cell.

gui::Vec2 PowerCellState::measure(const design::GuiArea& area, const design::Theme&) const {
    if (!caption) return {size, size};
    return {area.points(48.0f), size + area.points(14.0f)};
}

void PowerCellState::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                           design::ActionQueue& actions) {
    const float s = size;
    const float cx = (rect.min.x + rect.max.x) * 0.5f;
    // With a caption the square sits at the top and leaves the room below for text. Without one it
    // is centred: a cell from y 10 to 50 with size 20 puts the top at 20.
    const float top = caption ? rect.min.y : (rect.min.y + rect.max.y) * 0.5f - s * 0.5f;
    const gui::Rect square{{cx - s * 0.5f, top}, {cx + s * 0.5f, top + s}};
    bool state = enabled;
    gui::Response r;
    {
        // The block closes the area before the caption is painted; the area clips to the square,
        // and the caption lies below it.
        const gui::WidgetId id = area.id.with(fmt::format("jewel:{}#{}", node, dsp_node));
        detail::AreaScope scope(id, square);
        const float scale = area.context.scale();
        r = widgets::power_toggle(area.context, id, state, widgets::WidgetPalette::from_theme(theme),
                                  scale > 0.0f ? s / scale : s);
    }
    // Visibility decides just the caption. The toggle has already run, and its change is still
    // sent below.
    if (caption && ImGui::IsRectVisible(gui::im(rect.min), gui::im(rect.max))) {
        gui::Painter painter = area.context.painter();
        // A caption comes from the spec with no length cap: cut at the cell's width.
        design::paint_fitted_label(painter, {cx, rect.min.y + s + area.points(8.0f)}, *caption, gui::kSmallTextSize, theme.entry(6),
                                   rect.width());
    }
    if (r.changed) actions.emplace_back(FaceAction{face::SetNodeEnabled{node, dsp_node, state}});
}

}  // namespace kivel::faceplate
