/*
 * Draws one of two header clusters inside a child window: undo, redo and diagnostics, or new
 * patch, preset picker and save popup. header_toolbar chooses by state.history_cluster, and the
 * helpers set their items on one line. The state is read but not written: ImGui edits local
 * copies, and the differences from the state are queued as actions at the end of each step. The
 * save button and its popup share one id, under which context memory also carries the popup's open
 * state from the press to the click.
 */
#include "kivel/faceplate/controls/header.hpp"

#include <algorithm>
#include <optional>

#include "control_items.hpp"
#include "kivel/faceplate/controls/presets.hpp"

namespace kivel::faceplate {

using namespace controls_detail;
namespace face = design::face;
namespace view = design::view;

namespace {

// Stands in the box while the preset label is empty. It goes into the preview text and not into
// the label, so it cannot be sent on as a preset name.
constexpr const char* kNoPreset = "(load\u2026)";

// The next item sits on the cluster's middle line.
void centre_next(float height) { ImGui::SetCursorPosY(std::max(0.0f, (height - ImGui::GetFrameHeight()) * 0.5f)); }

void history_cluster(const HeaderState& state, gui::GuiContext& context, float height,
                     std::vector<design::ViewAction>& queue) {
    // Sets an absolute y in the child window, so repeating it after each SameLine does not add up.
    // A height of 30 with a frame of 20 gives y 5; a frame taller than the cluster gives 0.
    centre_next(height);
    if (ImGui::Button("Undo")) queue.emplace_back(design::FaceAction{face::Undo{}});
    record_last_item(context, "Undo", gui::Role::button);
    ImGui::SameLine();
    centre_next(height);
    if (ImGui::Button("Redo")) queue.emplace_back(design::FaceAction{face::Redo{}});
    record_last_item(context, "Redo", gui::Role::button);
    ImGui::SameLine();
    centre_next(height);
    // The checkbox flips this copy, so the item record below shows the new value in the same
    // frame, before the action has been applied.
    bool on = state.diagnostics;
    if (ImGui::Checkbox("Diag", &on)) queue.emplace_back(design::FaceAction{face::SetDiagnostics{on}});
    record_last_item(context, "Diag", gui::Role::checkbox, {.checked = on});
}

void preset_picker(const HeaderState& state, gui::GuiContext& context, float height,
                   std::vector<design::ViewAction>& queue) {
    // Copies for the menu to edit; comparing them with the state afterwards shows what the user
    // changed.
    std::string query = state.preset_query;
    std::string label = state.preset_label;
    std::optional<std::string> pick;
    const std::string_view shown = label.empty() ? std::string_view(kNoPreset) : std::string_view(label);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float text = ImGui::CalcTextSize(shown.data(), shown.data() + shown.size()).x;
    // Room for the text, the padding on both sides and the square arrow button, but at least 120
    // points. At scale 1, a text of 150 with padding 4 and a frame height of 20 gives 178.
    const float width = std::max(context.points(120.0f), text + 2.0f * style.FramePadding.x + ImGui::GetFrameHeight());
    ImGui::SetNextItemWidth(width);
    centre_next(height);
    // The box's place, taken before BeginCombo: once its popup is open the popup is ImGui's
    // current window.
    const gui::Rect box = gui::Rect::from_size(gui::vec(ImGui::GetCursorScreenPos()), {width, ImGui::GetFrameHeight()});
    // Also taken before the combo opens, since GetID hashes with the current window's id stack and
    // would give another id inside the popup.
    const gui::WidgetId box_id(ImGui::GetID("##preset_load"));
    // ImGui draws the preview as plain text up to its terminating zero.
    const std::string preview(shown);
    {
        gui::ComboScope combo("##preset_load", preview.c_str(), ImGuiComboFlags_HeightLargest);
        context.record_item(gui::ItemRecord{box_id, preview, gui::Role::combo, box, {.expanded = combo.open()}, preview});
        if (combo.open()) {
            preset_picker_menu(context, state.preset_names, query, label, pick);
            // ImGui's keyboard navigation is off, so Escape is ours to handle.
            if (key_pressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
        }
    }
    if (query != state.preset_query) queue.emplace_back(view::SetPresetQuery{query});
    // A pick sets the label itself, ahead of the load, so a label the menu changed in the same
    // frame is dropped in its favour. The label is therefore sent at most once here.
    if (pick) {
        queue.emplace_back(view::SetPresetLabel{*pick});
        queue.emplace_back(design::FaceAction{face::LoadPreset{*pick}});
    } else if (label != state.preset_label) {
        queue.emplace_back(view::SetPresetLabel{label});
    }
}

void save_button(const HeaderState& state, gui::GuiContext& context, float height,
                 std::vector<design::ViewAction>& queue) {
    const gui::WidgetId popup_id = save_preset_popup_id();
    // OpenPopupEx and IsPopupOpen take this id as it is, without hashing in the window's id stack,
    // so the popup is the same one wherever they are called.
    const ImGuiID popup = popup_id.folded();
    centre_next(height);
    const bool clicked = ImGui::Button("Save\u2026");
    const gui::Rect button = last_item_rect();
    // A press outside the open popup closes it before the click completes; remembering that it
    // was open makes the click close it rather than open it again.
    if (ImGui::IsItemActivated()) context.memory().insert(popup_id, ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None));
    record_last_item(context, "Save\u2026", gui::Role::button,
                     {.expanded = ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)});
    if (clicked) {
        // No stored value counts as closed. The entry is removed after reading so that it cannot
        // decide a later click.
        const bool was_open = context.memory().get<bool>(popup_id).value_or(false);
        context.memory().remove<bool>(popup_id);
        if (was_open || ImGui::IsPopupOpen(popup, ImGuiPopupFlags_None)) {
            // The stack size is the number of popups being drawn around this button, so those stay
            // and the ones opened above them close. Passing true gives focus back to the window
            // beneath.
            ImGui::ClosePopupToLevel(ImGui::GetCurrentContext()->BeginPopupStack.Size, true);
        } else {
            ImGui::OpenPopupEx(popup, ImGuiPopupFlags_None);
        }
    }
    std::string name = state.save_name;
    // Hangs the popup from the button's lower left corner, set when it appears.
    ImGui::SetNextWindowPos(gui::im({button.min.x, button.max.y}), ImGuiCond_Appearing);
    {
        gui::PopupScope popup_scope(popup_id, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoTitleBar |
                                                  ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove);
        if (popup_scope.open()) {
            save_preset_popup(context, name, state.preset_names, queue);
            if (key_pressed(ImGuiKey_Escape)) ImGui::CloseCurrentPopup();
        }
    }
    if (name != state.save_name) queue.emplace_back(view::SetSaveName{name});
}

void preset_cluster(const HeaderState& state, gui::GuiContext& context, float height,
                    std::vector<design::ViewAction>& queue) {
    centre_next(height);
    // The label and the save name are cleared just when they hold something, which keeps needless
    // actions off the queue, and both clears come before the new patch.
    if (ImGui::Button("New")) {
        if (!state.preset_label.empty()) queue.emplace_back(view::SetPresetLabel{});
        if (!state.save_name.empty()) queue.emplace_back(view::SetSaveName{});
        queue.emplace_back(design::FaceAction{face::NewPatch{}});
    }
    record_last_item(context, "New", gui::Role::button);
    ImGui::SameLine();
    preset_picker(state, context, height, queue);
    ImGui::SameLine();
    save_button(state, context, height, queue);
}

}  // namespace

// In points; measure multiplies by the scale, so 160 by 30 takes 320 by 60 pixels at scale 2.
gui::Vec2 header_toolbar_size(const HeaderState& state) {
    return state.history_cluster ? gui::Vec2{160.0f, 30.0f} : gui::Vec2{240.0f, 30.0f};
}

// Does not depend on the toolbar's area, so other code can refer to the popup without knowing
// where the button was drawn.
gui::WidgetId save_preset_popup_id() { return gui::WidgetId::named("save_preset_popup"); }

void header_toolbar(const HeaderState& state, gui::GuiContext& context, gui::WidgetId area, gui::Rect cell,
                    std::vector<design::ViewAction>& queue) {
    if (!senses(cell)) return;
    // A child window opens at the cursor, so the cursor has to move first.
    ImGui::SetCursorScreenPos(gui::im(cell.min));
    // The two clusters use different names, so both can be drawn under one area without sharing a
    // child window.
    gui::ChildScope child(area.with(state.history_cluster ? "header-history" : "header-presets"),
                          {cell.width(), cell.height()}, false,
                          ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                              ImGuiWindowFlags_NoBackground);
    if (!child.visible()) return;
    if (state.history_cluster) {
        history_cluster(state, context, cell.height(), queue);
    } else {
        preset_cluster(state, context, cell.height(), queue);
    }
}

gui::Vec2 HeaderToolbarItem::measure(const design::GuiArea& area, const design::Theme&) const {
    return header_toolbar_size(state) * area.context.scale();
}

void HeaderToolbarItem::paint(const design::GuiArea& area, const design::Theme&, gui::Rect rect,
                              design::ActionQueue& actions) {
    header_toolbar(state, area.context, area.id, rect, actions);
}

}  // namespace kivel::faceplate
