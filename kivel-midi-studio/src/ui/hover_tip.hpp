#pragma once
// The window's hover tips. Each one shown is kept in the frame's item record too (label
// "tooltip", its text as the value, the rectangle it explains), so what a person reads is
// visible to the frame's tests.

#include <string>

#include "kivel/gui/context.hpp"

namespace kivel::midi_studio::ui {

inline void show_hover_tip(gui::GuiContext& ctx, const gui::Rect& over, const char* text) {
  ImGui::SetTooltip("%s", text);
  ctx.record_item({gui::WidgetId::named("tooltip"), "tooltip", gui::Role::label, over, {}, std::string(text)});
}

}  // namespace kivel::midi_studio::ui
