/*
 * Fills two ImGui popups: a searchable preset list and a form for saving a preset. The list hands
 * its choice back through `pick`, while the form queues a SavePreset action. The text buffers
 * belong to the caller and must live from frame to frame, since filtering and name checks are
 * worked out anew from them on each call. Item state such as IsItemActive refers to the item
 * submitted last, so each record call directly follows its widget.
 */
#include "kivel/faceplate/controls/presets.hpp"

#include <algorithm>

#include "control_items.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::faceplate {

using namespace controls_detail;

// Matches the query anywhere in a name, ignoring case and the spaces around the query: " Ba "
// finds both "Bass" and "Tuba". A blank query returns every name. The order of `names` is kept, so
// the first result is also the top row.
std::vector<std::string> visible_preset_names(std::span<const std::string> names, std::string_view query) {
    const std::string needle = json::to_lower_unconditional(json::trim_unicode_space(query));
    if (needle.empty()) return {names.begin(), names.end()};
    std::vector<std::string> visible;
    for (const std::string& name : names) {
        if (json::to_lower_unconditional(name).find(needle) != std::string::npos) visible.push_back(name);
    }
    return visible;
}

// The comparison is exact after trimming the typed name: "Pad " finds an existing "Pad", but "pad"
// does not.
SaveNameCheck check_save_name(std::string_view save_name, std::span<const std::string> names) {
    SaveNameCheck check{std::string(json::trim_unicode_space(save_name)), false};
    check.exists = std::ranges::find(names, check.trimmed) != names.end();
    return check;
}

void preset_picker_menu(gui::GuiContext& context, std::span<const std::string> names, std::string& query,
                        std::string& label, std::optional<std::string>& pick) {
    ImGui::SetNextItemWidth(context.points(190.0f));
    ImGui::InputTextWithHint("##preset_search", "Search presets", &query);
    const bool enter = left_with_enter();
    record_last_item(context, "Search presets", gui::Role::text_input, {.focused = ImGui::IsItemActive()}, query);
    ImGui::Separator();
    const std::vector<std::string> visible = visible_preset_names(names, query);
    // Enter takes the top match. With no match it leaves both the pick and the popup alone.
    if (enter && !visible.empty()) {
        pick = visible.front();
        ImGui::CloseCurrentPopup();
    }
    // At most 180 points high: one text line per row, and the scroll bar beyond that.
    const float rows = static_cast<float>(std::max<std::size_t>(visible.size(), 1));
    // At scale 1 with 17 pixel lines, 5 rows take 85 pixels, while 20 rows would take 340 and are
    // held to 180.
    const float height = std::min(rows * ImGui::GetTextLineHeightWithSpacing(), context.points(180.0f));
    gui::ChildScope list(gui::WidgetId::named("preset_list"), {0.0f, height});
    if (list.visible()) preset_list_rows(context, visible, label, pick);
}

void preset_list_rows(gui::GuiContext& context, std::span<const std::string> visible, std::string& label,
                      std::optional<std::string>& pick) {
    if (visible.empty()) {
        label_text("No matching presets.");
        record_last_item(context, "No matching presets.", gui::Role::label);
        return;
    }
    for (std::size_t i = 0; i < visible.size(); ++i) {
        const std::string& name = visible[i];
        // Every row uses the same "##preset" label, so the index in the id stack is what tells
        // rows apart, even those with equal names.
        ImGui::PushID(static_cast<int>(i));
        const bool selected = name == label;
        // The row's text is drawn as given (ImGui would hide what follows "##" in a label), where
        // ImGui puts a label: at the cursor, inside the row's half-spacing margin.
        const ImVec2 at = ImGui::GetCursorScreenPos();
        // Given both ends of the text, the measured size covers the whole name, including any "##"
        // part.
        const ImVec2 size = ImGui::CalcTextSize(name.data(), name.data() + name.size());
        const bool clicked =
            ImGui::Selectable("##preset", selected, ImGuiSelectableFlags_SpanAvailWidth, ImVec2(size.x, 0.0f));
        // Drawn after the selectable so that the text lies over its highlight, at the position
        // read before the selectable moved the cursor.
        ImGui::GetWindowDrawList()->AddText(at, ImGui::GetColorU32(ImGuiCol_Text), name.data(),
                                            name.data() + name.size());
        record_last_item(context, name, gui::Role::selectable, {.selected = selected});
        ImGui::PopID();
        if (clicked) {
            // A click updates the shown label as well as the pick, then closes the popup.
            label = name;
            pick = name;
            ImGui::CloseCurrentPopup();
        }
    }
}

void save_preset_popup(gui::GuiContext& context, std::string& save_name, std::span<const std::string> names,
                       std::vector<design::ViewAction>& queue) {
    // The popup is at least 210 points wide.
    ImGui::Dummy(ImVec2(context.points(210.0f) - 2.0f * ImGui::GetStyle().WindowPadding.x, 0.0f));
    label_text("Save preset as:");
    record_last_item(context, "Save preset as:", gui::Role::label);
    ImGui::SetNextItemWidth(context.points(200.0f));
    ImGui::InputTextWithHint("##save_name", "Preset name", &save_name);
    const bool enter = left_with_enter();
    record_last_item(context, "Preset name", gui::Role::text_input, {.focused = ImGui::IsItemActive()}, save_name);
    // Checked on each frame, so the button's text follows the typing.
    const SaveNameCheck check = check_save_name(save_name, names);
    save_preset_buttons(context, check.exists, check.trimmed, enter, queue);
}

void save_preset_buttons(gui::GuiContext& context, bool exists, std::string_view trimmed, bool enter_pressed,
                         std::vector<design::ViewAction>& queue) {
    // Only the text differs: both cases queue the same SavePreset action.
    const char* text = exists ? "Overwrite" : "Save";
    const bool blank = trimmed.empty();
    bool clicked = false;
    {
        // The scope ends right after the button, so Cancel stays usable while the name is blank.
        DisabledScope disabled(blank);
        clicked = ImGui::Button(text);
    }
    record_last_item(context, text, gui::Role::button, {.disabled = blank});
    // Enter does not go through the button, so disabling that is not enough and a blank name is
    // ruled out here too.
    if ((clicked || enter_pressed) && !blank) {
        queue.emplace_back(design::FaceAction{design::face::SavePreset{std::string(trimmed)}});
        ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    // Cancel queues nothing and leaves the typed name in the caller's buffer.
    if (ImGui::Button("Cancel")) ImGui::CloseCurrentPopup();
    record_last_item(context, "Cancel", gui::Role::button);
}

}  // namespace kivel::faceplate
