/*
 * Draws the synth's voicing panel, a tempo sync switch, a note division knob, a modulation preview
 * and an integer stepper. The paint functions read a const state, draw it, and queue an edit when
 * the input asks for a change; the preview is the exception and queues nothing. The steppers, the
 * sync switch and the division knob send nothing when the value would stay as it is. The sync
 * switch and the division knob send the same kind of action, so a division chosen on the knob also
 * sets the argument's sync.
 */
#include "kivel/faceplate/controls/voicing.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <imgui.h>

#include "kivel/dsp_ir/tempo.hpp"
#include "controls/control_items.hpp"
#include "kivel/faceplate/controls/region.hpp"
#include "kivel/faceplate/editable_knob.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/widgets/display.hpp"
#include "kivel/widgets/knob.hpp"
#include "kivel/widgets/rows.hpp"

namespace kivel::faceplate {

namespace {

using gui::Align;
using gui::FontKind;
using gui::Rect;
using gui::Vec2;
namespace face = design::face;
using controls_detail::points_of;

bool rect_visible(Rect r) { return ImGui::IsRectVisible(gui::im(r.min), gui::im(r.max)); }

void push_synth_param(std::vector<design::ViewAction>& queue, const char* field, double value) {
    queue.emplace_back(design::FaceAction{face::SetSynthParam{field, value}});
}

}  // namespace

// The result stays within 1 to 32 whatever the input: 32 steps forward to 33 and is cut to 32, and
// 100 steps back to 99 and also lands on 32.
std::uint32_t stepped_voice_count(std::uint32_t voice_count, bool forward) {
    // Signed, so a count of 0 steps back to -1 (then 1), not around to the largest count.
    const std::int64_t n = static_cast<std::int64_t>(voice_count) + (forward ? 1 : -1);
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(n, 1, 32));
}

// Steps by one, then clamps to the bounds, so a value outside them can land on the nearest bound:
// 20 in a range of 0 to 10 steps back to 19 and returns 10. Bounds in the wrong order return
// nothing, since std::clamp needs them ordered.
std::optional<std::int64_t> stepped_value(std::int64_t value, std::int64_t min, std::int64_t max, bool forward) {
    if (min > max) return std::nullopt;
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    // The two ends of the 64-bit range stay put, since signed overflow is undefined.
    const std::int64_t next = forward ? (value == kMax ? kMax : value + 1) : (value == kMin ? kMin : value - 1);
    return std::clamp(next, min, max);
}

// Gives the phase as a fraction of a turn: -90 degrees is -0.25 turns, floor gives -1 and the
// result is 0.75, while 450 degrees gives 0.25. Infinite and NaN phases mark the start.
float phase_marker(double phase_deg) {
    if (!std::isfinite(phase_deg)) return 0.0f;
    const double turns = phase_deg / 360.0;
    const double f = turns - std::floor(turns);
    // A tiny negative fraction rounds up to a whole turn, which is the cycle's start.
    return f >= 1.0 ? 0.0f : static_cast<float>(f);
}

// Seconds become whole milliseconds, so 0.25 prints as 250 ms. NaN prints as 0 ms.
std::string glide_text(double glide_s) {
    const double ms = std::round(glide_s * 1000.0);
    // The dial's range is 0..5 s; anything a spec could hold still prints as a whole number.
    constexpr double kLimit = 9.0e18;
    // The limit lies inside the 64-bit range, which keeps the cast defined for infinite and very
    // large values; NaN is caught first because clamp would pass it through.
    const auto whole = std::isnan(ms) ? std::int64_t{0} : static_cast<std::int64_t>(std::clamp(ms, -kLimit, kLimit));
    return fmt::format("{} ms", whole);
}

gui::Vec2 measure_voicing(const VoicingState&) { return {404.0f, 108.0f}; }
gui::Vec2 measure_sync_switch(const SyncSwitchState&) { return {60.0f, 16.0f}; }
gui::Vec2 measure_division_knob(const DivisionKnobState&) { return {40.0f, 40.0f}; }
gui::Vec2 measure_mod_preview(const ModPreviewState& state) { return {state.width, state.height}; }
gui::Vec2 measure_stepper(const StepperState& state) { return {state.width, 26.0f}; }

// Lays out the mode buttons, the voice stepper and the portamento knob at fixed offsets from the
// top left corner, multiplied by the scale. The rectangle's size plays no part in the layout, so
// measure_voicing must leave room for these offsets.
void paint_voicing(const VoicingState& state, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
                   gui::Rect rect, std::vector<design::ViewAction>& queue) {
    if (!controls_detail::senses(rect)) return;
    const float s = context.scale();
    const float x = rect.min.x;
    const float y = rect.min.y;
    const widgets::WidgetPalette palette = widgets::WidgetPalette::from_theme(theme);
    gui::Painter painter = context.painter();

    // Legato is a way of playing mono: a poly synth that keeps the flag (as a new one does) lights
    // POLY alone, and a click on LEGATO turns the flag as it is shown.
    const bool legato = state.legato && !state.poly;
    const struct {
        const char* label;
        bool selected;
    } segments[3] = {{"POLY", state.poly}, {"MONO", !state.poly}, {"LEGATO", legato}};
    for (int i = 0; i < 3; ++i) {
        const Rect seg{{x + 68.0f * s * static_cast<float>(i), y}, {x + 68.0f * s * static_cast<float>(i + 1), y + 28.0f * s}};
        const gui::WidgetId id = area.with("voiceseg").with(i);
        const gui::Response r = context.interact(seg, id, gui::Sense::click);
        const bool on = segments[i].selected;
        if (r.visible) {
            painter.rect_filled(seg, 4.0f * s, theme.entry(on ? 7 : 2));
            painter.rect_stroke(seg, 4.0f * s, {s, theme.entry(3)});
            painter.text(seg.center(), Align::center, Align::center, segments[i].label, FontKind::proportional, 11.0f,
                         theme.entry(on ? 2 : 6));
            context.record_item(gui::ItemRecord{id, segments[i].label, gui::Role::button, seg,
                                                {.hovered = r.hovered, .selected = on}, {}});
        }
        if (!r.clicked) continue;
        // Sent also when the segment is lit already: the plug-in's edit is then a no-op.
        if (i == 0) push_synth_param(queue, "mode", 0.0);
        if (i == 1) push_synth_param(queue, "mode", 1.0);
        // The value sent is the opposite of what is lit, not of the stored flag: a poly synth with
        // the flag set shows LEGATO unlit, so the click sends 1.
        if (i == 2) push_synth_param(queue, "legato", legato ? 0.0 : 1.0);
    }

    painter.text({x, y + 42.0f * s}, Align::min, Align::max, "VOICES", FontKind::proportional, gui::kSmallTextSize, theme.entry(6));
    std::optional<widgets::StepDirection> step;
    {
        RegionScope region({{x, y + 46.0f * s}, {x + 120.0f * s, y + 72.0f * s}});
        if (region.usable()) {
            step = widgets::stepper_row(context, area.with("voices"),
                                        widgets::StepperRow{std::to_string(state.voice_count), palette, 120.0f});
        }
    }
    if (step) {
        const std::uint32_t n = stepped_voice_count(state.voice_count, *step == widgets::StepDirection::forward);
        if (n != state.voice_count) push_synth_param(queue, "voice_count", static_cast<double>(n));
    }

    painter.text({x + 190.0f * s, y + 42.0f * s}, Align::center, Align::max, "PORTAMENTO", FontKind::proportional, gui::kSmallTextSize,
                 theme.entry(6));
    // The dial works in milliseconds; the field takes seconds.
    const double glide_position = std::isnan(state.glide_s) ? 0.0 : std::clamp(state.glide_s / 5.0, 0.0, 1.0);
    // The numbers are a range of 0 to 5000 with a default of 0 and a factor of 0.001, so a typed
    // 250 is sent as 0.25 seconds. The range has to match the 5 s divisor above, and the size of
    // 40 matches the square reserved for the dial.
    editable_knob(KnobControl{knob_target::SynthParam{"glide_s", 0.0, 0.0, 5000.0, 0.001}, std::nullopt, std::nullopt,
                              static_cast<float>(glide_position), 40.0f},
                  context, area, theme, {{x + 170.0f * s, y + 46.0f * s}, {x + 210.0f * s, y + 86.0f * s}}, queue);
    painter.text({x + 190.0f * s, y + 94.0f * s}, Align::center, Align::center, glide_text(state.glide_s),
                 FontKind::proportional, 10.0f, theme.entry(5));
}

void paint_sync_switch(const SyncSwitchState& state, gui::GuiContext& context, gui::WidgetId area,
                       const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue) {
    if (!controls_detail::senses(rect)) return;
    const float s = context.scale();
    // The argument is part of the id along with the nodes, so two synced arguments of one node
    // have separate switches.
    const gui::WidgetId base = area.with("sync").with(state.node).with(state.dsp_node).with(state.arg);
    const float mid = rect.center().x;
    const Rect halves[2] = {{rect.min, {mid, rect.max.y}}, {{mid, rect.min.y}, rect.max}};
    const gui::WidgetId ids[2] = {base.with("bpm"), base.with("hz")};
    const gui::Response left = context.interact(halves[0], ids[0], gui::Sense::click);
    const gui::Response right = context.interact(halves[1], ids[1], gui::Sense::click);

    if (rect_visible(rect)) {
        gui::Painter painter = context.painter();
        painter.rect_filled(rect, 3.0f * s, theme.entry(0));
        const char* labels[2] = {"BPM", "HZ"};
        for (int i = 0; i < 2; ++i) {
            // Exactly one half is lit: BPM when locked is true, HZ when it is false.
            const bool on = (i == 0) == state.locked;
            if (on) painter.rect_filled({halves[i].min + Vec2{s, s}, halves[i].max - Vec2{s, s}}, 2.0f * s, theme.entry(7));
            painter.text(halves[i].center(), Align::center, Align::center, labels[i], FontKind::proportional, gui::kSmallTextSize,
                         theme.entry(on ? 2 : 6));
        }
        painter.rect_stroke(rect, 3.0f * s, {s, theme.entry(3)});
        painter.line({mid, rect.min.y + s}, {mid, rect.max.y - s}, {s, theme.entry(3)});
    }
    if (left.visible) {
        context.record_item(gui::ItemRecord{ids[0], "BPM sync", gui::Role::radio_button, halves[0],
                                            {.hovered = left.hovered, .selected = state.locked}, {}});
    }
    if (right.visible) {
        context.record_item(gui::ItemRecord{ids[1], "HZ free", gui::Role::radio_button, halves[1],
                                            {.hovered = right.hovered, .selected = !state.locked}, {}});
    }

    // A free node's beats are 1, so freeing and locking again lands on the quarter note.
    if (left.clicked && !state.locked) {
        queue.emplace_back(design::FaceAction{
            face::SetArgSync{state.node, state.arg, state.dsp_node, dsp_ir::note_division_nearest(state.beats)}});
    }
    // An empty division turns the sync off. A click on the lit half sends nothing.
    if (right.clicked && state.locked) {
        queue.emplace_back(design::FaceAction{face::SetArgSync{state.node, state.arg, state.dsp_node, std::nullopt}});
    }
}

// Shows the note division nearest to the beats as a stepped dial. The position is recomputed from
// the state in each call, and an edit is queued when the drag ends, so one drag sends at most one
// edit.
void paint_division_knob(const DivisionKnobState& state, gui::GuiContext& context, gui::WidgetId area,
                         const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue) {
    RegionScope region(rect);
    if (!region.usable()) return;
    const unsigned d = dsp_ir::note_division_index(dsp_ir::note_division_nearest(state.beats));
    const unsigned last = dsp_ir::kNoteDivisionCount - 1;
    float position = static_cast<float>(d) / static_cast<float>(last);
    widgets::KnobDial dial = widgets::KnobDial::make(position).with_steps(dsp_ir::kNoteDivisionCount);
    dial.size = 40.0f;
    dial.palette = widgets::WidgetPalette::from_theme(theme);
    const gui::Response r = widgets::paint_knob(
        dial, context, area.with(fmt::format("div:{}#{}:{}", state.node, state.dsp_node, state.arg)));
    if (!r.drag_stopped) return;
    // The position is turned back into an index: with a last index of 8, 0.49 becomes 3.92 and
    // rounds to 4. The upper bound keeps the index within the list of divisions.
    const auto reached = static_cast<unsigned>(std::min(static_cast<float>(last), std::round(position * last)));
    if (reached == d) return;
    queue.emplace_back(design::FaceAction{
        face::SetArgSync{state.node, state.arg, state.dsp_node, dsp_ir::note_division_from_index(reached)}});
}

void paint_mod_preview(const ModPreviewState& state, gui::GuiContext& context, gui::WidgetId area,
                       const widgets::Theme& theme, gui::Rect rect) {
    RegionScope region(rect);
    if (!region.usable()) return;
    // The bits of the phase are part of the id, so a change of phase gives the preview a new id,
    // even from 0.0 to -0.0. The playhead goes in as a flag plus a value, with 0 as filler when
    // there is none.
    widgets::mod_shape_preview(context, area.with("mod-preview").with(std::bit_cast<std::uint64_t>(state.phase_deg)),
                               state.samples, phase_marker(state.phase_deg), state.playhead.has_value(),
                               state.playhead.value_or(0.0f), points_of(context, rect.width()),
                               points_of(context, rect.height()), widgets::WidgetPalette::from_theme(theme));
}

// The text shown comes from the state, while the step is computed from its numeric value; both
// must describe the same number for the display to agree with the edit.
void paint_stepper(const StepperState& state, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
                   gui::Rect rect, std::vector<design::ViewAction>& queue) {
    std::optional<widgets::StepDirection> step;
    {
        RegionScope region(rect);
        if (!region.usable()) return;
        step = widgets::stepper_row(context, area.with("int-stepper").with(state.node).with(state.dsp_node).with(state.arg),
                                    widgets::StepperRow{state.text, widgets::WidgetPalette::from_theme(theme),
                                                        points_of(context, rect.width())});
    }
    if (!step) return;
    const std::optional<std::int64_t> next =
        stepped_value(state.value, state.min, state.max, *step == widgets::StepDirection::forward);
    // Nothing is sent for an empty range or for a step that stays on its bound, such as 10 forward
    // in a range of 0 to 10.
    if (!next || *next == state.value) return;
    // The action carries a double, which holds whole numbers exactly up to 2^53 in magnitude.
    queue.emplace_back(
        design::FaceAction{face::SetControlValue{state.node, state.arg, static_cast<double>(*next), state.dsp_node}});
}

void VoicingPanel::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                         design::ActionQueue& actions) {
    paint_voicing(state_, area.context, area.id, theme, rect, actions);
}
void SyncSwitch::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                       design::ActionQueue& actions) {
    paint_sync_switch(state_, area.context, area.id, theme, rect, actions);
}
void DivisionKnob::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                         design::ActionQueue& actions) {
    paint_division_knob(state_, area.context, area.id, theme, rect, actions);
}
void ModPreview::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect, design::ActionQueue&) {
    paint_mod_preview(state_, area.context, area.id, theme, rect);
}
void IntegerStepper::paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
                           design::ActionQueue& actions) {
    paint_stepper(state_, area.context, area.id, theme, rect, actions);
}

}  // namespace kivel::faceplate
