/*
 * Applies the faceplate's spacing, border and palette colours to the ImGui style of one context.
 * The style is edited as a copy and written back at the end.
 */
#include "kivel/faceplate/style.hpp"

#include <imgui.h>

#include "kivel/gui/scopes.hpp"

namespace kivel::faceplate {

void apply_faceplate_style(gui::GuiContext& context, const widgets::WidgetPalette& palette) {
    using widgets::scaled;
    // Makes the given context current first, since ImGui::GetStyle works on the current one.
    gui::CurrentContext current(context);
    ImGuiStyle style = ImGui::GetStyle();
    // Resets the whole colour table, so it must run before the palette is set; colours not set
    // below keep ImGui's light values.
    ImGui::StyleColorsLight(&style);
    const float s = context.scale();
    // Assigned from fixed sizes and not multiplied in place, so applying the style again doesn't
    // scale it twice. At scale 1.5 the spacing is 12.
    style.ItemSpacing = ImVec2(8.0f * s, 8.0f * s);
    style.FrameBorderSize = 1.0f * s;
    ImVec4* c = style.Colors;
    const auto set = [&](ImGuiCol idx, widgets::Color colour) { c[idx] = gui::to_imgui_vec4(colour); };
    set(ImGuiCol_Text, palette.text_strong);
    set(ImGuiCol_Border, palette.border);
    set(ImGuiCol_Button, palette.surface);
    set(ImGuiCol_FrameBg, palette.surface);  // also the text boxes' extreme background
    set(ImGuiCol_ButtonHovered, scaled(palette.accent, 0.28f));
    set(ImGuiCol_FrameBgHovered, scaled(palette.accent, 0.28f));
    set(ImGuiCol_HeaderHovered, scaled(palette.accent, 0.28f));
    set(ImGuiCol_ButtonActive, scaled(palette.accent, 0.5f));
    set(ImGuiCol_FrameBgActive, scaled(palette.accent, 0.5f));
    set(ImGuiCol_HeaderActive, scaled(palette.accent, 0.5f));
    set(ImGuiCol_Header, scaled(palette.accent, 0.35f));  // a selected row
    set(ImGuiCol_TextSelectedBg, scaled(palette.accent, 0.35f));
    set(ImGuiCol_TableRowBgAlt, palette.panel);
    set(ImGuiCol_ScrollbarBg, palette.surface);
    set(ImGuiCol_PopupBg, palette.panel);
    set(ImGuiCol_WindowBg, palette.background);  // panels, the editor's central one among them
    ImGui::GetStyle() = style;
}

}  // namespace kivel::faceplate
