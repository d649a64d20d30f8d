#pragma once
// The non-numeric settings of one node in a module strip: the factory wavetable picker (with an
// optional thumbnail of the node's waveform), the three-segment direction switch, the picker over
// an argument's fixed text choices, and the level lamp. The controls change nothing: they paint
// and append the plug-in's actions to the view's queue; the new value shows once the next
// snapshot carries it.
//
// GUI thread only. Rectangles are in pixels; the sizes the controls ask for are points.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivel/design/view_action.hpp"
#include "kivel/faceplate/controls/state_item.hpp"
#include "kivel/gui/context.hpp"
#include "kivel/wavetable/catalogue.hpp"
#include "kivel/widgets/colors.hpp"
#include "kivel/widgets/rows.hpp"

namespace kivel::faceplate {

struct WavetablePickerState {
    std::vector<float> preview;        // the node's waveform; empty: no thumbnail
    std::string node;                  // the spec's graph node holding the dsp node
    std::optional<std::string> table;  // the factory table the content names now, if any
    std::uint32_t dsp_node = 0;
    float width = 0.0f;
};

// 0 forward "FWD", 1 reverse "REV", 2 ping-pong "P-P".
struct DirectionSwitchState {
    std::string node;
    std::uint32_t dsp_node = 0;
    std::uint8_t current = 0;
};

struct EnumPickerState {
    std::string arg;
    std::vector<std::string> values;  // written into the argument, one per choice
    std::vector<std::string> labels;  // shown, same order
    std::string node;
    std::uint64_t current = 0;
    std::uint32_t dsp_node = 0;
    float width = 0.0f;
};

struct LampCellState {
    float level = 0.0f;  // 0..1
    float size = 0.0f;   // points
};

// One group per wavetable category, in the catalogue's order, named by the category's caption,
// holding each table's name and one-line character. The flat index over all groups is the
// chooser's index space.
[[nodiscard]] std::vector<widgets::CatalogGroup> wavetable_picker_groups(std::span<const wavetable::CategoryGroup> by_category);
// The factory catalogue's groups, built once (the catalogue never changes) and shared.
[[nodiscard]] const std::vector<widgets::CatalogGroup>& factory_wavetable_groups();

// Sizes in points: the picker is `width` x 92 with a thumbnail and `width` x 26 without; the
// switch 66 x 16; the enum picker `width` x 26; the lamp `size` x `size`.
[[nodiscard]] gui::Vec2 measure_wavetable_picker(const WavetablePickerState& state);
[[nodiscard]] gui::Vec2 measure_direction_switch(const DirectionSwitchState& state);
[[nodiscard]] gui::Vec2 measure_enum_arg_picker(const EnumPickerState& state);
[[nodiscard]] gui::Vec2 measure_lamp_cell(const LampCellState& state);

// The picker paints the thumbnail at the top of `cell` (when there is a preview) and the chooser
// row below it; `cell` becomes the row's rectangle, so the caller can continue under it.
void paint_wavetable_picker(const WavetablePickerState& state, gui::GuiContext& context, gui::WidgetId area,
                            const widgets::Theme& theme, gui::Rect& cell, std::vector<design::ViewAction>& queue);
void paint_direction_switch(const DirectionSwitchState& state, gui::GuiContext& context, gui::WidgetId area,
                            const widgets::Theme& theme, gui::Rect cell, std::vector<design::ViewAction>& queue);
void paint_enum_arg_picker(const EnumPickerState& state, gui::GuiContext& context, gui::WidgetId area,
                           const widgets::Theme& theme, gui::Rect cell, std::vector<design::ViewAction>& queue);
void paint_lamp_cell(const LampCellState& state, gui::GuiContext& context, gui::WidgetId area,
                     const widgets::Theme& theme, gui::Rect cell);

// The controls as face primitives, each owning its state; `measure` gives the sizes above in
// pixels.
class WavetablePicker final : public StateItem<WavetablePickerState, measure_wavetable_picker> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
    // The chooser row's rectangle in the last paint, for a caller that continues under it.
    [[nodiscard]] gui::Rect row_rect() const { return row_; }

private:
    gui::Rect row_;
};
class DirectionSwitch final : public StateItem<DirectionSwitchState, measure_direction_switch> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};
class EnumArgPicker final : public StateItem<EnumPickerState, measure_enum_arg_picker> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};
class LampCell final : public StateItem<LampCellState, measure_lamp_cell> {
public:
    using StateItem::StateItem;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

}  // namespace kivel::faceplate
