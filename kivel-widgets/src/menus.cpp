/*
 * Draws ImGui combos, popups and menus, and hands the context an ItemRecord for the rows, buttons
 * and menus it places. dropdown_list wraps dropdown, which runs a callback inside the open combo;
 * the callback draws the rows through dropdown_item_list, and a pick travels back through the
 * selection reference. popup_menu hangs a menu under a Response the caller supplies, and
 * menu_entry and submenu fill it. ImGui's current window and last item are global state, so
 * rectangles and hover are read right after their widget, or before a popup opens.
 */
#include "kivel/widgets/menus.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "kivel/gui/scopes.hpp"

namespace kivel::widgets {

namespace {

using gui::Rect;
using gui::vec;

Rect last_item_rect() { return Rect{vec(ImGui::GetItemRectMin()), vec(ImGui::GetItemRectMax())}; }

// ImGui hides what follows "##" in a label; a no-break space between the two keeps it shown.
std::string display_label(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        out.push_back(text[i]);
        // In "a###b" a space goes in after the first and after the second '#', so no two of them
        // stay adjacent. The output may then outgrow the reserved size, and the string simply
        // reallocates.
        if (text[i] == '#' && i + 1 < text.size() && text[i + 1] == '#') out += "\xC2\xA0";
    }
    return out;
}

void draw_text(gui::Vec2 pos, std::string_view text) {
    ImGui::GetWindowDrawList()->AddText(gui::im(pos), ImGui::GetColorU32(ImGuiCol_Text), text.data(),
                                        text.data() + text.size());
}

}  // namespace

// Returns a Response only when a row other than the selected one is pressed, with `selection`
// already moved. A selection at or past the end highlights no row, so a press on whichever row
// then counts as a change.
std::optional<gui::Response> dropdown_item_list(gui::GuiContext& context, std::span<const std::string> items,
                                                std::size_t& selection) {
    std::optional<gui::Response> changed;
    const gui::WidgetId rows = gui::WidgetId::named("dropdown-row");
    for (std::size_t i = 0; i < items.size(); ++i) {
        const gui::WidgetId id = rows.with(i);
        gui::IdScope scope(id);
        const std::string& text = items[i];
        // The `false` measures what follows a "##" as well, matching draw_text, which draws all of
        // the text.
        const ImVec2 size = ImGui::CalcTextSize(text.data(), text.data() + text.size(), false);
        const bool selected = i == selection;
        // The label itself shows nothing, and the id scope keeps the rows apart even when their
        // texts are equal. The text width makes the popup wide enough, while the span flag
        // stretches the clickable area over the whole row.
        const bool pressed = ImGui::Selectable("##row", selected, ImGuiSelectableFlags_SpanAvailWidth, ImVec2(size.x, 0));
        const Rect rect = last_item_rect();
        draw_text(rect.min, text);
        context.record_item(gui::ItemRecord{id, text, gui::Role::selectable, rect,
                                            {.hovered = ImGui::IsItemHovered(), .selected = selected}, {}});
        if (pressed && !selected) {
            selection = i;
            gui::Response r;
            r.id = id;
            r.rect = rect;
            r.visible = true;
            r.hovered = true;
            r.clicked = true;
            r.mark_changed();
            changed = r;
        }
    }
    return changed;
}

// The Response describes the button and leaves `changed` alone; a pick inside the popup has to be
// reported by `content`, which runs only while the combo is open.
gui::Response dropdown(gui::GuiContext& context, gui::WidgetId area, std::string_view salt, std::string_view current,
                       const std::function<void()>& content) {
    const gui::WidgetId id = area.with(salt);
    gui::IdScope scope(id);
    // The button's place, taken before BeginCombo: once the popup is open, ImGui's current
    // window and last item are the popup's.
    ImDrawList* parent = ImGui::GetWindowDrawList();
    const gui::Vec2 pos = vec(ImGui::GetCursorScreenPos());
    const Rect button = Rect::from_size(pos, {ImGui::CalcItemWidth(), ImGui::GetFrameHeight()});
    // GetID hashes the label with the current window's id stack, so it has to run while the
    // button's window is still the current one.
    const ImGuiID combo_id = ImGui::GetID("##dropdown");
    gui::ComboScope combo("##dropdown", "");
    gui::Response r;
    r.id = id;
    r.rect = button;
    r.visible = true;
    r.hovered = GImGui->HoveredId == combo_id;
    r.clicked = r.hovered && ImGui::IsMouseClicked(0);
    // The current choice left of the arrow mark; one too long for the room ends in an ellipsis
    // rather than being cut mid-letter.
    const ImGuiStyle& style = ImGui::GetStyle();
    // A square of one frame height on the right stays free for the arrow: a button from x 10 to
    // 110 with frame height 20 leaves 10 to 90 for text. A button narrower than its arrow gives an
    // empty area, not an inverted one.
    const Rect preview{button.min, {std::max(button.min.x, button.max.x - ImGui::GetFrameHeight()), button.max.y}};
    const float text_end = std::max(button.min.x, preview.max.x - style.FramePadding.x);
    parent->PushClipRect(gui::im(preview.min), gui::im(preview.max), true);
    ImGui::RenderTextEllipsis(parent, gui::im(button.min + gui::Vec2{style.FramePadding.x, style.FramePadding.y}),
                              gui::im(gui::Vec2{text_end, button.max.y}), text_end, text_end, current.data(),
                              current.data() + current.size(), nullptr);
    parent->PopClipRect();
    context.record_item(gui::ItemRecord{id, std::string(current), gui::Role::combo, button,
                                        {.hovered = r.hovered, .expanded = combo.open()}, std::string(current)});
    if (combo.open()) content();
    return r;
}

bool dropdown_list(gui::GuiContext& context, gui::WidgetId area, std::string_view salt,
                   std::span<const std::string> items, std::size_t& selection) {
    bool changed = false;
    // Copied before the rows run, so in the frame of a pick the button still shows the old choice.
    // An index out of range shows an empty button.
    const std::string current = selection < items.size() ? items[selection] : std::string();
    dropdown(context, area, salt, current, [&] { changed = dropdown_item_list(context, items, selection).has_value(); });
    return changed;
}

void hover_tip(const gui::Response& response, const std::function<void()>& content) {
    if (!response.hovered) return;
    gui::TooltipScope tip;
    content();
}

// The popup's id derives from the anchor's, so the anchor must keep its id from frame to frame for
// the menu to stay open. The result says that the menu is open, not that something was picked.
bool popup_menu(gui::GuiContext& context, const gui::Response& anchor, const std::function<void()>& content) {
    const gui::WidgetId id = anchor.id.with("menu");
    if (anchor.clicked) ImGui::OpenPopupEx(id.folded(), ImGuiPopupFlags_None);
    ImGui::SetNextWindowPos(ImVec2(anchor.rect.min.x, anchor.rect.max.y), ImGuiCond_Appearing);
    gui::PopupScope popup(id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                  ImGuiWindowFlags_NoSavedSettings);
    if (!popup.open()) return false;
    context.record_item(gui::ItemRecord{id, "menu", gui::Role::menu, {vec(ImGui::GetWindowPos()),
                                        vec(ImGui::GetWindowPos()) + vec(ImGui::GetWindowSize())}, {.expanded = true}, {}});
    content();
    return true;
}

bool menu_entry(gui::GuiContext& context, std::string_view text, bool selected) {
    const std::string label = display_label(text);
    const bool clicked = ImGui::MenuItem(label.c_str(), nullptr, selected);
    // No other item may be submitted after the MenuItem: the record reads ImGui's last item, and
    // catalog_group_entries asks IsItemHovered about this same entry once the call returns.
    context.record_item(gui::ItemRecord{gui::WidgetId(ImGui::GetItemID()), std::string(text), gui::Role::menu_item,
                                        last_item_rect(), {.hovered = ImGui::IsItemHovered(), .selected = selected},
                                        {}});
    return clicked;
}

void submenu(gui::GuiContext& context, std::string_view text, const std::function<void()>& content) {
    const std::string label = display_label(text);
    // The entry's row, taken before BeginMenu switches to the nested menu's window.
    const gui::Vec2 pos = vec(ImGui::GetCursorScreenPos());
    const Rect row = Rect::from_size(pos, {ImGui::GetContentRegionAvail().x, ImGui::GetTextLineHeight()});
    const ImGuiID entry = ImGui::GetID(label.c_str());
    gui::MenuScope menu(label.c_str());
    context.record_item(gui::ItemRecord{gui::WidgetId(entry), std::string(text), gui::Role::menu, row,
                                        {.expanded = menu.open()}, {}});
    if (menu.open()) content();
}

}  // namespace kivel::widgets
