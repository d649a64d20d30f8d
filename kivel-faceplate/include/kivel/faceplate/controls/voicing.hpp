#pragma once
// The voicing panel (POLY / MONO / LEGATO, the VOICES stepper, the PORTAMENTO knob), the tempo
// sync switch of a rate (BPM / HZ), the division knob shown while a rate is locked, the
// modulation shape preview and the integer stepper of a node argument. They keep nothing between
// frames and report edits by appending the plug-in's actions to the view's queue.
//
// GUI thread only. Rectangles are in pixels; sizes the items ask for are points.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivel/design/view_action.hpp"
#include "kivel/faceplate/controls/state_item.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

struct VoicingState {
    double glide_s = 0.0;
    std::uint32_t voice_count = 0;
    bool poly = true;
    bool legato = false;
};

struct SyncSwitchState {
    std::string node;
    std::string arg;     // the rate argument the switch belongs to
    double beats = 1.0;  // locked: the division's length in beats; free: 1
    std::uint32_t dsp_node = 0;
    bool locked = false;
};

struct DivisionKnobState {
    std::string node;
    std::string arg;
    double beats = 1.0;  // the current division's length in beats
    std::uint32_t dsp_node = 0;
};

struct ModPreviewState {
    std::vector<float> samples;     // one cycle, -1..1
    std::optional<float> playhead;  // 0..1 in the cycle
    double phase_deg = 0.0;
    float width = 0.0f;
    float height = 0.0f;
};

struct StepperState {
    std::string text;  // the value as shown
    std::string node;
    std::string arg;
    std::int64_t value = 0;
    std::int64_t min = 0;  // inclusive; a stepper whose min exceeds max does nothing
    std::int64_t max = 0;
    std::uint32_t dsp_node = 0;
    float width = 0.0f;
};

// The VOICES step: the count one back or forward, in 1..32 (a count of 0 steps to 1 either way).
[[nodiscard]] std::uint32_t stepped_voice_count(std::uint32_t voice_count, bool forward);
// The integer stepper's step: one back or forward, saturating, clamped to min..max; none when
// min > max.
[[nodiscard]] std::optional<std::int64_t> stepped_value(std::int64_t value, std::int64_t min, std::int64_t max,
                                                        bool forward);
// The preview's marker: the fractional part of phase / 360 in 0..1 (-90 gives 0.75); 0 for a
// phase that is not finite.
[[nodiscard]] float phase_marker(double phase_deg);
// The PORTAMENTO read-out: round(glide_s x 1000) and " ms".
[[nodiscard]] std::string glide_text(double glide_s);

// Voicing 404 x 108, sync switch 60 x 16, division knob 40 x 40, preview (width, height),
// stepper width x 26.
[[nodiscard]] gui::Vec2 measure_voicing(const VoicingState& state);
[[nodiscard]] gui::Vec2 measure_sync_switch(const SyncSwitchState& state);
[[nodiscard]] gui::Vec2 measure_division_knob(const DivisionKnobState& state);
[[nodiscard]] gui::Vec2 measure_mod_preview(const ModPreviewState& state);
[[nodiscard]] gui::Vec2 measure_stepper(const StepperState& state);

void paint_voicing(const VoicingState& state, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
                   gui::Rect rect, std::vector<design::ViewAction>& queue);
void paint_sync_switch(const SyncSwitchState& state, gui::GuiContext& context, gui::WidgetId area,
                       const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue);
void paint_division_knob(const DivisionKnobState& state, gui::GuiContext& context, gui::WidgetId area,
                         const widgets::Theme& theme, gui::Rect rect, std::vector<design::ViewAction>& queue);
void paint_mod_preview(const ModPreviewState& state, gui::GuiContext& context, gui::WidgetId area,
                       const widgets::Theme& theme, gui::Rect rect);
void paint_stepper(const StepperState& state, gui::GuiContext& context, gui::WidgetId area, const widgets::Theme& theme,
                   gui::Rect rect, std::vector<design::ViewAction>& queue);

// The items as face primitives, each owning its state; `measure` gives the sizes above in pixels.
class VoicingPanel final : public StateItem<VoicingState, measure_voicing> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};
class SyncSwitch final : public StateItem<SyncSwitchState, measure_sync_switch> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};
class DivisionKnob final : public StateItem<DivisionKnobState, measure_division_knob> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};
class ModPreview final : public StateItem<ModPreviewState, measure_mod_preview> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};
class IntegerStepper final : public StateItem<StepperState, measure_stepper> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

}  // namespace kivel::faceplate
