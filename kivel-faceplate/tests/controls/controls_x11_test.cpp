// The voicing, strip and matrix controls inside the real editor window under the suite's X
// server: pointer input from XTest, the actions the view hands to a recording host.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "kivel/clap/parent_window.hpp"
#include "kivel/faceplate/controls/mod_matrix.hpp"
#include "kivel/faceplate/controls/strip_options.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/gui/x11_window.hpp"

// Xlib's macros come after every header of ours.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace kivel::faceplate {
namespace {

namespace face = design::face;

struct RecordingHost final : design::FaceplateHost {
    std::vector<design::FaceAction> dispatched;
    design::FaceSnapshot snapshot() override { return {}; }
    void dispatch(design::FaceAction action) override { dispatched.push_back(std::move(action)); }
    void sync_host_params() override {}
};

TEST(ControlsX11, ActionsReachTheHostInQueueOrder) {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    // Away from the corners other tests' windows use.
    auto parent = clap::TestParentWindow::open(1300, 650, 300, 200);
    ASSERT_TRUE(parent);
    auto* display = static_cast<Display*>(parent->display());
    auto opened = gui::X11Window::open(parent->id(), {kEditorWidth, kEditorHeight}, kEditorTitle);
    ASSERT_TRUE(opened.has_value());
    gui::X11Window& w = **opened;
    apply_faceplate_style(w.context(), widgets::WidgetPalette::defaults());
    w.show();

    const VoicingState voicing{0.5, 8, true, false};
    const DirectionSwitchState direction{"lfo", 2, 0};
    const std::vector<RouteRow> rows = format_route_rows({{"synth", "LFO 1", "Filter", "cutoff", 0.0, 1, 2}});
    ViewServices services = default_view_services();
    services.show_face = [&](gui::GuiContext& ctx, const design::FaceSnapshot&, float, const FaceplateViewState&) {
        std::vector<ViewAction> queue;
        const widgets::Theme theme;
        const float s = ctx.scale();
        const gui::WidgetId area = gui::WidgetId::named("face");
        paint_voicing(voicing, ctx, area, theme, {{20 * s, 20 * s}, {424 * s, 128 * s}}, queue);
        paint_direction_switch(direction, ctx, area, theme, {{460 * s, 20 * s}, {526 * s, 36 * s}}, queue);
        paint_mod_matrix(rows, ctx, area, theme, {{20 * s, 160 * s}, {644 * s, 253 * s}}, queue);
        return queue;
    };
    auto host = std::make_shared<RecordingHost>();
    FaceplateViewState state(host);
    const auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            ASSERT_TRUE(w.frame([&] { faceplate_frame(w.context(), state, services); }).has_value());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    const auto root_point = [&](gui::Vec2 p) {
        Window child = 0;
        int rx = 0, ry = 0;
        XTranslateCoordinates(display, w.id(), DefaultRootWindow(display), static_cast<int>(p.x), static_cast<int>(p.y),
                              &rx, &ry, &child);
        return std::pair{rx, ry};
    };
    const auto centre = [&](std::string_view label) {
        const gui::ItemRecord* it = gui::find_item(w.context().items(), label);
        EXPECT_NE(it, nullptr) << label;
        return it ? it->rect.center() : gui::Vec2{};
    };
    const auto click = [&](gui::Vec2 p) {
        parent->raise();
        const auto [x, y] = root_point(p);
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XFlush(display);
        frames(2);
        XTestFakeButtonEvent(display, 1, True, 0);
        XFlush(display);
        frames(2);
        XTestFakeButtonEvent(display, 1, False, 0);
        XFlush(display);
        frames(2);
    };

    frames(3);
    const gui::Vec2 mono = centre("MONO");
    const gui::Vec2 reverse = centre("REV");
    const gui::Vec2 bar = centre("LFO 1");  // the amount bar, centred on amount 0
    click(mono);
    click(reverse);
    // Half the bar's width to the right: +0.5, sent on release.
    parent->raise();
    const auto [bx, by] = root_point(bar);
    XTestFakeMotionEvent(display, -1, bx, by, 0);
    XFlush(display);
    frames(2);
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    frames(2);
    const int reach = static_cast<int>(std::lround(35.0f * w.scale()));
    for (int i = 1; i <= reach; ++i) {
        XTestFakeMotionEvent(display, -1, bx + i, by, 0);
        XFlush(display);
        if (i % 5 == 0) frames(1);
    }
    frames(2);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    frames(3);
    click(mono);

    ASSERT_EQ(host->dispatched.size(), 4u);
    const auto* mode = std::get_if<face::SetSynthParam>(&host->dispatched[0]);
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->field, "mode");
    EXPECT_EQ(mode->value, 1.0);
    const auto* dir = std::get_if<face::SetNodeDirection>(&host->dispatched[1]);
    ASSERT_NE(dir, nullptr);
    EXPECT_EQ(dir->direction, 1);
    const auto* amount = std::get_if<face::SetModAmount>(&host->dispatched[2]);
    ASSERT_NE(amount, nullptr);
    EXPECT_NEAR(amount->amount, 0.5, 2.0 / 140.0);
    EXPECT_NE(std::get_if<face::SetSynthParam>(&host->dispatched[3]), nullptr);
}

}  // namespace
}  // namespace kivel::faceplate
