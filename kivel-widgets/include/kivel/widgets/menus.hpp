#pragma once
// Dropdowns, hover tips and pop-up menus over the toolkit. What must outlive a frame (which popup
// or submenu is open) lives in the toolkit's per-context memory under ids derived from the area's
// id and a salt. Texts are drawn as given: ImGui's "##" label convention never hides any of them.
//
// The toolkit's own metrics serve: the dropdown's list is as wide as its button (at least),
// unwrapped, and scrolls when taller than ImGui's default of eight rows.

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "kivel/gui/context.hpp"

namespace kivel::widgets {

// The content of an open dropdown: one selectable row per item, in order; row i is drawn
// selected when i is the selection. A click on another row sets the selection and marks that
// row changed (returned); a click on the selected row changes nothing. The clicked row's popup
// closes in either case.
std::optional<gui::Response> dropdown_item_list(gui::GuiContext& context, std::span<const std::string> items,
                                                std::size_t& selection);

// A dropdown (combo box) under `area`.with(`salt`) showing `current`; `content` runs in the
// frames in which its popup is open. Returns the button's response.
gui::Response dropdown(gui::GuiContext& context, gui::WidgetId area, std::string_view salt, std::string_view current,
                       const std::function<void()>& content);
// A dropdown over a list of texts: dropdown + dropdown_item_list. True when the selection changed.
bool dropdown_list(gui::GuiContext& context, gui::WidgetId area, std::string_view salt,
                   std::span<const std::string> items, std::size_t& selection);

// A small tip beside a hovered widget, above the face.
void hover_tip(const gui::Response& response, const std::function<void()>& content);

// A pop-up menu anchored below `anchor`, opened by a click on it; closes on a click outside it
// or on a plain entry. Returns whether it is open this frame.
bool popup_menu(gui::GuiContext& context, const gui::Response& anchor, const std::function<void()>& content);
// Inside a menu: a plain entry (true when clicked; the menu then closes) and a submenu entry
// whose nested menu opens beside it and keeps the outer menu open.
bool menu_entry(gui::GuiContext& context, std::string_view text, bool selected = false);
void submenu(gui::GuiContext& context, std::string_view text, const std::function<void()>& content);

}  // namespace kivel::widgets
