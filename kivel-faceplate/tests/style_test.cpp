/*
 * Checks the faceplate style first as values in ImGui's style table, then as rendered pixels. Both
 * tests apply the style to a harness's context; the first puts a dark style there beforehand to
 * show that nothing of it remains. The second runs two frames, as the button must be laid out
 * before the pointer can be put on it.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "kivel/faceplate/style.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/gui/scopes.hpp"

namespace kivel::faceplate {
namespace {

using gui::Color;

// Reads the style of the current ImGui context, so the caller must hold a `gui::CurrentContext`.
// Packing to 8 bits a channel lets colours be compared exactly.
ImU32 packed(ImGuiCol idx) {
    return ImGui::ColorConvertFloat4ToU32(ImGui::GetStyle().Colors[idx]);
}

TEST(FaceplateStyle, DefaultPaletteColoursAndSpacingOverADarkStyle) {
    auto h = gui::Harness::create(1.5f, {100, 100});
    ASSERT_TRUE(h.has_value());
    {
        gui::CurrentContext c(h->context());
        ImGui::StyleColorsDark();
    }
    apply_faceplate_style(h->context(), widgets::WidgetPalette::defaults());
    gui::CurrentContext c(h->context());
    EXPECT_EQ(packed(ImGuiCol_WindowBg), gui::to_imgui(Color::opaque(0xE9, 0xE6, 0xE0)));
    EXPECT_EQ(packed(ImGuiCol_PopupBg), gui::to_imgui(Color::opaque(0xF2, 0xEF, 0xE9)));
    EXPECT_EQ(packed(ImGuiCol_FrameBg), gui::to_imgui(Color::opaque(0xFB, 0xF9, 0xF5)));
    EXPECT_EQ(packed(ImGuiCol_Text), gui::to_imgui(Color::opaque(0x26, 0x24, 0x1F)));
    EXPECT_EQ(packed(ImGuiCol_ButtonHovered), gui::to_imgui(Color{13, 39, 34, 71}));
    // Not named by the palette: the light style's, whatever came before.
    ImGuiStyle light;
    ImGui::StyleColorsLight(&light);
    EXPECT_EQ(packed(ImGuiCol_CheckMark), ImGui::ColorConvertFloat4ToU32(light.Colors[ImGuiCol_CheckMark]));
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.x, 12.0f);  // 8 points at scale 1.5
    EXPECT_FLOAT_EQ(ImGui::GetStyle().ItemSpacing.y, 12.0f);
}

TEST(FaceplateStyle, PanelAndHoveredButtonPixels) {
    auto h = gui::Harness::create(1.0f, {200, 120});
    ASSERT_TRUE(h.has_value());
    apply_faceplate_style(h->context(), widgets::WidgetPalette::defaults());
    gui::Rect button;
    const auto build = gui::in_panel([&] {
        ImGui::SetCursorPos({20, 20});
        ImGui::Button("Load", {80, 40});
        button = gui::Rect{gui::vec(ImGui::GetItemRectMin()), gui::vec(ImGui::GetItemRectMax())};
    });
    ASSERT_TRUE(h->frame(build).has_value());
    // The first frame gave the button's rectangle; hovering shows in the frame after the move.
    h->move_to(button.center());
    ASSERT_TRUE(h->frame(build).has_value());
    auto renderer = gui::OffscreenRenderer::create(h->context());
    ASSERT_TRUE(renderer.has_value()) << renderer.error();
    auto image = (*renderer)->render(200, 120);
    ASSERT_TRUE(image.has_value()) << image.error();
    // A point clear of the 80x40 button, where only the panel's fill shows.
    const Color panel = image->pixel(150, 100);
    EXPECT_NEAR(panel.r, 0xE9, 2);
    EXPECT_NEAR(panel.g, 0xE6, 2);
    EXPECT_NEAR(panel.b, 0xE0, 2);
    // Five pixels above the button's lower edge, below the centred label, so that no text is
    // sampled.
    const Color hovered = image->pixel(static_cast<std::uint32_t>(button.center().x), static_cast<std::uint32_t>(button.max.y - 5));
    // The hover colour is premultiplied, so it is added whole to the panel dimmed by its alpha of
    // 71. For red: 233 * 184 / 255 = 168, plus 13 gives 181.
    const auto over = [](int c, int bg) { return c + bg * (255 - 71) / 255; };
    EXPECT_NEAR(hovered.r, over(13, 0xE9), 2);
    EXPECT_NEAR(hovered.g, over(39, 0xE6), 2);
    EXPECT_NEAR(hovered.b, over(34, 0xE0), 2);
}

}  // namespace
}  // namespace kivel::faceplate
