#pragma once
// The faceplate's style: ImGui's standard widgets (buttons, checkboxes, combo boxes, text boxes,
// labels, selectable rows, popups, scroll bars, panels) take the faceplate palette's colours.
//
// ImGui keeps one colour where the faceplate names several states (one border colour for every
// widget state, no colour of its own for an open combo box); there the resting state's colour
// serves. Sizes other than the 8 × 8 item spacing and the 1-point frame stroke stay ImGui's light
// style's, scaled to the window.

#include "kivel/gui/context.hpp"
#include "kivel/widgets/colors.hpp"

namespace kivel::faceplate {

// Replaces the context's style: ImGui's light colours, then the palette's.
void apply_faceplate_style(gui::GuiContext& context, const widgets::WidgetPalette& palette);

}  // namespace kivel::faceplate
