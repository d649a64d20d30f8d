#pragma once
// The header toolbar: two clusters of the face's header. The preset cluster holds "New", the
// preset picker and "Save…"; the history cluster "Undo", "Redo" and the "Diag" checkbox. It
// changes nothing itself: it reads its copy of the view's texts and the snapshot's presets and
// diagnostics switch, and appends actions (plug-in actions and view text changes) to the frame's
// queue. Which popups are open the toolkit keeps per id: the picker under "preset_load", the save
// popup under a fixed id of its own, so it stays open whatever the button's id.
//
// Buttons, the checkbox, the combo box and the popups are ImGui's own (ImGui 1.86 look).

#include <string>
#include <vector>

#include "kivel/design/primitive.hpp"
#include "kivel/design/view_action.hpp"
#include "kivel/gui/context.hpp"

namespace kivel::faceplate {

// What one cluster captures when the face is built.
struct HeaderState {
    std::string save_name;                  // the save dialog's name box (view state)
    std::vector<std::string> preset_names;  // the snapshot's presets, in the plug-in's order
    std::string preset_label;               // the preset last picked; empty when none (view state)
    std::string preset_query;               // the picker's search text (view state)
    bool diagnostics = false;               // the plug-in's diagnostics switch
    bool history_cluster = false;           // false: the preset cluster
};

// The cluster's size in points: 240 × 30 for the presets, 160 × 30 for the history.
[[nodiscard]] gui::Vec2 header_toolbar_size(const HeaderState& state);

// The save popup's id: a fixed one, not derived from the area.
[[nodiscard]] gui::WidgetId save_preset_popup_id();

// Draws one cluster into `cell` (pixels, inside the current window) as a child area under
// `area`; items run left to right, centred vertically. An empty or non-finite cell draws nothing.
void header_toolbar(const HeaderState& state, gui::GuiContext& context, gui::WidgetId area, gui::Rect cell,
                    std::vector<design::ViewAction>& queue);

// One cluster as a face primitive, over its own copy of the state.
class HeaderToolbarItem final : public design::Primitive {
public:
    HeaderState state;

    HeaderToolbarItem() = default;
    explicit HeaderToolbarItem(HeaderState s) : state(std::move(s)) {}

    // The cluster's size, in the layer's pixels.
    [[nodiscard]] gui::Vec2 measure(const design::GuiArea& area, const design::Theme& theme) const override;
    void paint(const design::GuiArea& area, const design::Theme& theme, gui::Rect rect,
               design::ActionQueue& actions) override;
};

}  // namespace kivel::faceplate
