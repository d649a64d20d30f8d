#pragma once
// The editor frame that the golden images show, for the offscreen renderer and for a real window:
// the stand-in face titled "Golden" in the default style, on a fixed clock.

#include <gtest/gtest.h>

#include <memory>

#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/harness.hpp"

namespace kivel::faceplate {

// The panel's upper-left corner: the margin and the title.
inline constexpr std::uint32_t kGoldenCornerW = 160;
inline constexpr std::uint32_t kGoldenCornerH = 40;
inline constexpr const char* kStandInGolden = "stand_in_face";

struct GoldenHost final : design::FaceplateHost {
    design::FaceSnapshot snapshot() override {
        design::FaceSnapshot s;
        s.spec_name = "Golden";
        return s;
    }
    void dispatch(design::FaceAction) override {}
    void sync_host_params() override {}
};

struct GoldenEditor {
    FaceplateViewState state{std::make_shared<GoldenHost>()};
    double clock = 50.0;
    ViewServices services{stand_in_face, [this] { return clock; },
                          [](const std::atomic<bool>&) { return ChooserOutcome{}; }};

    void style(gui::GuiContext& context) const { apply_faceplate_style(context, widgets::WidgetPalette::defaults()); }
    void frames(gui::Harness& h, int n) {
        style(h.context());
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(h.frame([&] { faceplate_frame(h.context(), state, services); }).has_value());
        }
    }
};

}  // namespace kivel::faceplate
