// The voicing, strip and matrix controls inside the real editor window under the suite's X
// server: pointer input from XTest, the actions the view hands to a recording host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "kivel/faceplate/controls/mod_matrix.hpp"
#include "kivel/faceplate/controls/strip_options.hpp"
#include "kivel/faceplate/controls/voicing.hpp"
#include "kivel/faceplate/style.hpp"
#include "kivel/test_support/skip.hpp"
#include "tests/controls/x11_editor.hpp"  // Xlib's macros: after every other header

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
    if (std::getenv("DISPLAY") == nullptr) KIVEL_SKIP() << "no X display";
    test::X11Editor editor;
    ASSERT_TRUE(editor.open());
    apply_faceplate_style(editor.window->context(), widgets::WidgetPalette::defaults());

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
    const auto centre = [&](std::string_view label) {
        const gui::ItemRecord* it = gui::find_item(editor.window->context().items(), label);
        EXPECT_NE(it, nullptr) << label;
        return it ? it->rect.center() : gui::Vec2{};
    };

    editor.frames(state, services, 3);
    const gui::Vec2 mono = centre("MONO");
    const gui::Vec2 reverse = centre("REV");
    const gui::Vec2 bar = centre("LFO 1");  // the amount bar, centred on amount 0
    editor.click(mono, state, services);
    editor.click(reverse, state, services);
    // Half the bar's width to the right: +0.5, sent on release.
    Display* display = editor.display;
    editor.parent->raise();
    Window child = 0;
    int bx = 0, by = 0;
    XTranslateCoordinates(display, editor.window->id(), DefaultRootWindow(display), static_cast<int>(bar.x),
                          static_cast<int>(bar.y), &bx, &by, &child);
    XTestFakeMotionEvent(display, -1, bx, by, 0);
    XFlush(display);
    editor.frames(state, services, 2);
    XTestFakeButtonEvent(display, 1, True, 0);
    XFlush(display);
    editor.frames(state, services, 2);
    const int reach = static_cast<int>(std::lround(35.0f * editor.window->scale()));
    for (int i = 1; i <= reach; ++i) {
        XTestFakeMotionEvent(display, -1, bx + i, by, 0);
        XFlush(display);
        if (i % 5 == 0) editor.frames(state, services, 1);
    }
    editor.frames(state, services, 2);
    XTestFakeButtonEvent(display, 1, False, 0);
    XFlush(display);
    editor.frames(state, services, 3);
    editor.click(mono, state, services);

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
