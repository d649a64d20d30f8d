#pragma once
// Small pieces the header, preset, navigation and read-out controls share: the last ImGui item's
// rectangle and record, the rectangles that may sense input, and the keyboard tests.

#include <cmath>
#include <string>

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include "kivel/gui/context.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::faceplate::controls_detail {

[[nodiscard]] inline gui::Rect last_item_rect() {
    return {gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())};
}

// A rectangle with finite corners and some area; anything else is drawn as nothing and senses
// nothing (ImGui asserts on some degenerate sizes, and a zero size means "fill" to a child area).
[[nodiscard]] inline bool senses(gui::Rect r) {
    return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) && std::isfinite(r.max.y) &&
           r.max.x > r.min.x && r.max.y > r.min.y;
}

// The last ImGui item in the item record.
inline void record_last_item(gui::GuiContext& context, std::string label, gui::Role role, gui::ItemState state = {},
                             std::string value = {}) {
    state.hovered = state.hovered || ImGui::IsItemHovered();
    context.record_item(gui::ItemRecord{gui::WidgetId(ImGui::GetItemID()), std::move(label), role, last_item_rect(),
                                        state, std::move(value)});
}

[[nodiscard]] inline bool key_pressed(ImGuiKey key) { return ImGui::IsKeyPressed(ImGui::GetKeyIndex(key), false); }

// The text box just drawn gave up keyboard focus in this frame with Enter pressed.
[[nodiscard]] inline bool left_with_enter() {
    return ImGui::IsItemDeactivated() && (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter));
}

// Pixels back in points, for widgets sized in points; nothing under a scale that is not positive.
[[nodiscard]] inline float points_of(const gui::GuiContext& context, float pixels) {
    return context.scale() > 0.0f ? pixels / context.scale() : 0.0f;
}

class DisabledScope {
public:
    explicit DisabledScope(bool disabled) { ImGui::BeginDisabled(disabled); }
    ~DisabledScope() { ImGui::EndDisabled(); }
    DisabledScope(const DisabledScope&) = delete;
    DisabledScope& operator=(const DisabledScope&) = delete;
};

// Texts shown as given: no format string, no "##" convention.
inline void label_text(std::string_view text) { ImGui::TextUnformatted(text.data(), text.data() + text.size()); }

}  // namespace kivel::faceplate::controls_detail
