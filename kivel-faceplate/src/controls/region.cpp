/*
 * Confines widgets to a rectangle for the life of a scope object, then puts the window's cursor
 * and line state back so the surrounding layout carries on as before. Construction and destruction
 * must happen in the same ImGui window, since each works on the current one.
 */
#include "kivel/faceplate/controls/region.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "controls/control_items.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::faceplate {

RegionScope::RegionScope(gui::Rect rect) : usable_(controls_detail::senses(rect)) {
    if (!usable_) return;
    const ImGuiWindowTempData& dc = ImGui::GetCurrentWindow()->DC;
    saved_ = Layout{gui::vec(dc.CursorPos),    gui::vec(dc.CursorPosPrevLine), gui::vec(dc.CurrLineSize),
                    gui::vec(dc.PrevLineSize), dc.CurrLineTextBaseOffset,      dc.PrevLineTextBaseOffset};
    // The last argument intersects with the clip rectangle already in force, so a region cannot
    // draw outside its parent.
    ImGui::PushClipRect(gui::im(rect.min), gui::im(rect.max), true);
    ImGui::SetCursorScreenPos(gui::im(rect.min));
}

RegionScope::~RegionScope() {
    if (!usable_) return;
    ImGui::PopClipRect();
    // The content's extent keeps what the region drew, so a scrolling parent still reaches it.
    ImGuiWindowTempData& dc = ImGui::GetCurrentWindow()->DC;
    dc.CursorPos = gui::im(saved_.cursor);
    dc.CursorPosPrevLine = gui::im(saved_.prev_line_cursor);
    dc.CurrLineSize = gui::im(saved_.line_size);
    dc.PrevLineSize = gui::im(saved_.prev_line_size);
    dc.CurrLineTextBaseOffset = saved_.line_offset;
    dc.PrevLineTextBaseOffset = saved_.prev_line_offset;
}

}  // namespace kivel::faceplate
