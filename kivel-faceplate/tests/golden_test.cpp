// The editor's pixels against committed images: the stand-in face in its panel, the status toasts
// in their corner, and ImGui's standard widgets in the faceplate style (also over a dark style).
#include <gtest/gtest.h>

#include <imgui.h>

#include "golden_frames.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/harness.hpp"
#include "kivel/gui/offscreen.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/test_support/golden.hpp"

namespace kivel::faceplate {
namespace {

using test_support::crop;

// Renders the harness's last frame twice: llvmpipe gives the same pixels, or a golden could not hold.
test_support::RgbaImage render_stable(gui::Harness& h, std::uint32_t w, std::uint32_t hgt) {
    auto renderer = gui::OffscreenRenderer::create(h.context());
    EXPECT_TRUE(renderer.has_value()) << (renderer ? "" : renderer.error());
    if (!renderer) return {};
    auto first = (*renderer)->render(w, hgt);
    auto second = (*renderer)->render(w, hgt);
    EXPECT_TRUE(first && second);
    if (!first || !second) return {};
    EXPECT_EQ(first->rgba, second->rgba);
    return test_support::as_rgba_image(*first);
}

TEST(FaceplateGolden, StandInFaceInItsPanel) {
    auto h = gui::Harness::create(1.0f, {kEditorWidth, kEditorHeight});
    ASSERT_TRUE(h.has_value());
    GoldenEditor editor;
    editor.frames(*h, 2);
    const auto image = render_stable(*h, 1200, 576);
    EXPECT_TRUE(test_support::matches_golden(crop(image, 0, 0, kGoldenCornerW, kGoldenCornerH), kStandInGolden));
}

TEST(FaceplateGolden, StatusToastsInTheLowerRightCorner) {
    const struct {
        bool error;
        const char* text;
        const char* golden;
    } cases[] = {{true, "Sample file pick failed.", "toast_error"}, {false, "Preset saved.", "toast_info"}};
    for (const auto& c : cases) {
        auto h = gui::Harness::create(1.0f, {kEditorWidth, kEditorHeight});
        ASSERT_TRUE(h.has_value());
        GoldenEditor editor;
        editor.state.status = StatusToast{c.text, editor.clock + kStatusSeconds, c.error};
        editor.frames(*h, 2);
        const auto image = render_stable(*h, 1200, 576);
        // Above the status strip: the corner with the strip's room under the toast.
        EXPECT_TRUE(test_support::matches_golden(crop(image, 1200 - 260, 576 - 80, 260, 80), c.golden)) << c.text;
    }
}

// A label, a button, a checkbox, a text box and an open popup; applying the style over
// ImGui's dark style gives the same pixels, since the style starts from the light one.
TEST(FaceplateGolden, StandardWidgetsInTheFaceplateStyle) {
    for (const bool dark_first : {false, true}) {
        auto h = gui::Harness::create(1.0f, {240, 150});
        ASSERT_TRUE(h.has_value());
        if (dark_first) {
            gui::CurrentContext c(h->context());
            ImGui::StyleColorsDark();
        }
        apply_faceplate_style(h->context(), widgets::WidgetPalette::defaults());
        bool on = true;
        char text[32] = "440 Hz";
        const auto build = gui::in_panel([&] {
            ImGui::TextUnformatted("Cutoff");
            ImGui::Button("Load", {64, 0});
            ImGui::SameLine();
            ImGui::Checkbox("On", &on);
            ImGui::SetNextItemWidth(100);
            ImGui::InputText("##freq", text, sizeof text);
            if (ImGui::GetFrameCount() == 1) ImGui::OpenPopup("menu");
            ImGui::SetNextWindowPos({120, 70});
            gui::PopupScope popup("menu");
            if (popup.open()) {
                ImGui::Selectable("Sine");
                ImGui::Selectable("Saw", true);
            }
        });
        ASSERT_TRUE(h->frame(build).has_value());
        ASSERT_TRUE(h->frame(build).has_value());
        ASSERT_TRUE(h->frame(build).has_value());
        EXPECT_TRUE(test_support::matches_golden(render_stable(*h, 240, 150), "faceplate_widgets"))
            << (dark_first ? "over the dark style" : "over the light style");
    }
}

}  // namespace
}  // namespace kivel::faceplate
