// The mode tabs and the routing detail's close button: captions, the selected pill's colours,
// clicks as view actions, and what the view makes of them.
#include <gtest/gtest.h>

#include "kivel/faceplate/controls/mode_tabs.hpp"
#include "kivel/faceplate/editor.hpp"
#include "kivel/faceplate/view.hpp"
#include "kivel/gui/scopes.hpp"
#include "kivel/gui/test_support.hpp"
#include "toolbar_fixture.hpp"
#include "control_golden.hpp"

namespace kivel::faceplate {
namespace {

using gui::Color;
using test::describe;
using test::Texts;

using gui::test::shapes_of;

struct ModeTabs : test::ControlFixture {
    ModeTabsState state;
    widgets::Theme theme;
    gui::Rect rect = gui::Rect::from_size({20, 20}, mode_tabs_size());
    ModeTabs() {
        draw = [this](std::vector<design::ViewAction>& q) {
            mode_tabs(state, ctx(), gui::WidgetId::named("face"), theme, rect, q);
        };
    }
    // The selected pill: the one rounded fill of radius 3.
    std::optional<gui::shape::RectShape> pill() {
        for (const auto& r : shapes_of<gui::shape::RectShape>(ctx())) {
            if (r.rounding == 3.0f * ctx().scale()) return r;
        }
        return std::nullopt;
    }
    Color caption_colour(std::string_view caption) {
        for (const auto& t : shapes_of<gui::shape::Text>(ctx())) {
            if (t.text == caption) return t.color;
        }
        return {};
    }
};

TEST_F(ModeTabs, CaptionsLayoutAndTheFrame) {
    frame();
    EXPECT_EQ(mode_tabs_size(), (gui::Vec2{266, 32}));
    const Texts captions = {"SOUND", "ROUTING", "MATRIX", "GLOBAL"};
    const float widths[] = {59, 73, 66, 66};
    float x = 21;
    for (std::size_t i = 0; i < captions.size(); ++i) {
        const gui::ItemRecord* tab = item(captions[i], gui::Role::button);
        ASSERT_NE(tab, nullptr) << captions[i];
        EXPECT_EQ(tab->rect, (gui::Rect{{x, 21}, {x + widths[i], 51}})) << captions[i];
        x += widths[i];
    }
    EXPECT_EQ(x, 20 + 1 + 264.0f);  // 265 of the 266 points
    const auto frame_shape = shapes_of<gui::shape::RectShape>(ctx()).front();
    EXPECT_EQ(frame_shape.rect, rect);
    EXPECT_EQ(frame_shape.rounding, 4.0f);
    EXPECT_EQ(frame_shape.fill, theme.entry(1));
    EXPECT_EQ(frame_shape.stroke, (gui::Stroke{1.0f, theme.entry(4)}));
    for (const auto& t : shapes_of<gui::shape::Text>(ctx())) EXPECT_EQ(t.size, 10.0f);

    state.effect = true;
    frame();
    EXPECT_NE(item("CHAIN", gui::Role::button), nullptr);
    EXPECT_EQ(item("SOUND", gui::Role::button), nullptr);
    EXPECT_EQ(describe(click("CHAIN", gui::Role::button)), Texts{"Mode 0"});  // code 0 either way
}

TEST_F(ModeTabs, TheSelectedPillOnALightAndOnADarkPanel) {
    state.current = design::FaceMode::matrix;
    frame();
    ASSERT_TRUE(pill());
    // The MATRIX tab, inset by 1 on every side.
    EXPECT_EQ(pill()->rect, (gui::Rect{{21 + 59 + 73 + 1, 22}, {21 + 59 + 73 + 66 - 1, 50}}));
    EXPECT_EQ(pill()->fill, Color::opaque(0x1C, 0x1A, 0x16));
    EXPECT_EQ(caption_colour("MATRIX"), Color::opaque(0xFB, 0xF9, 0xF5));
    EXPECT_EQ(caption_colour("SOUND"), theme.entry(6));

    // Dark panel, default accent #2E8C7B (dark): accent pill, light caption.
    theme.panel = Color::opaque(0x20, 0x22, 0x26);
    frame();
    EXPECT_EQ(pill()->fill, Color::opaque(0x2E, 0x8C, 0x7B));
    EXPECT_EQ(caption_colour("MATRIX"), Color::opaque(0xF5, 0xF3, 0xEF));
    // A light accent on the dark panel takes the dark caption.
    theme.accent = Color::opaque(0xE0, 0xC0, 0x60);
    frame();
    EXPECT_EQ(pill()->fill, theme.accent);
    EXPECT_EQ(caption_colour("MATRIX"), Color::opaque(0x14, 0x13, 0x10));
}

// Clicks go through the view, whose state they change.
TEST_F(ModeTabs, RoutingKeepsTheDetailEveryOtherModeClosesItAndTheCurrentTabSendsAgain) {
    struct NoHost final : design::FaceplateHost {
        design::FaceSnapshot snapshot() override { return {}; }
        void dispatch(design::FaceAction) override {}
        void sync_host_params() override {}
    };
    auto host = std::make_shared<NoHost>();
    FaceplateViewState view(host);
    ViewServices services{[&](gui::GuiContext& c, const design::FaceSnapshot&, float, const FaceplateViewState& s) {
                              std::vector<design::ViewAction> q;
                              mode_tabs({false, s.mode}, c, gui::WidgetId::named("face"), theme, rect, q);
                              return q;
                          },
                          [] { return 0.0; }, nullptr};
    const auto view_frame = [&] { ASSERT_TRUE(h.frame([&] { faceplate_frame(ctx(), view, services); }).has_value()); };
    const auto view_click = [&](std::string_view caption) {
        view_frame();
        const gui::ItemRecord* tab = item(caption, gui::Role::button);
        ASSERT_NE(tab, nullptr);
        h.move_to(tab->rect.center());
        view_frame();
        h.set_button(0, true);
        view_frame();
        h.set_button(0, false);
        view_frame();
    };
    view.routing_detail = NodeRef{"filter", 3};
    view_click("ROUTING");
    EXPECT_EQ(view.mode, design::FaceMode::routing);
    EXPECT_EQ(view.routing_detail, (NodeRef{"filter", 3}));
    view_click("ROUTING");  // the current tab again: still routing, the detail stays
    EXPECT_EQ(view.routing_detail, (NodeRef{"filter", 3}));
    view_click("MATRIX");
    EXPECT_EQ(view.mode, design::FaceMode::matrix);
    EXPECT_FALSE(view.routing_detail.has_value());
    view.routing_detail = NodeRef{"filter", 3};
    view_click("MATRIX");  // again: appended again, and it closes the detail
    EXPECT_FALSE(view.routing_detail.has_value());
}

TEST_F(ModeTabs, ATabOutsideTheClipOrAnEmptyRectSensesNothing) {
    // Only the first tab's part of the row is inside the panel's clip.
    draw = [this](std::vector<design::ViewAction>& q) {
        gui::ClipScope clip({{0, 0}, {80, 100}});
        mode_tabs(state, ctx(), gui::WidgetId::named("face"), theme, rect, q);
    };
    frame();
    EXPECT_TRUE(click_at({200, 35}).empty());  // MATRIX's place, outside the clip
    EXPECT_EQ(describe(click_at({40, 35})), Texts{"Mode 0"});

    rect = {{20, 20}, {20, 52}};
    draw = [this](std::vector<design::ViewAction>& q) {
        mode_tabs(state, ctx(), gui::WidgetId::named("face"), theme, rect, q);
    };
    frame();
    EXPECT_TRUE(ctx().shapes().empty());
    EXPECT_TRUE(click_at({20, 35}).empty());
}

struct Dismiss : test::ControlFixture {
    widgets::Theme theme;
    gui::Rect rect = gui::Rect::from_size({100, 100}, routing_dismiss_size());
    Dismiss() {
        draw = [this](std::vector<design::ViewAction>& q) {
            routing_dismiss_button(ctx(), gui::WidgetId::named("face"), theme, rect, q);
        };
    }
};

TEST_F(Dismiss, HoverLightensAClickCloses) {
    frame();
    EXPECT_EQ(routing_dismiss_size(), (gui::Vec2{22, 22}));
    auto box = shapes_of<gui::shape::RectShape>(ctx()).front();
    EXPECT_EQ(box.fill, theme.entry(1));
    EXPECT_EQ(box.stroke, (gui::Stroke{1.0f, theme.entry(3)}));
    const auto glyph = shapes_of<gui::shape::Text>(ctx()).front();
    EXPECT_EQ(glyph.text, "\u00D7");
    EXPECT_EQ(glyph.size, 14.0f);
    EXPECT_EQ(glyph.color, theme.entry(6));
    ASSERT_NE(item("Close", gui::Role::button), nullptr);
    h.move_to(rect.center());
    frame();
    EXPECT_EQ(shapes_of<gui::shape::RectShape>(ctx()).front().fill, theme.entry(2));
    EXPECT_EQ(describe(click("Close", gui::Role::button)), Texts{"CloseRoutingDetail"});
}

TEST_F(ModeTabs, GoldenImageOfTheTabsAndTheCloseButton) {
    state.current = design::FaceMode::routing;
    test::expect_golden(h, "mode_tabs", {340, 70}, [&](const widgets::Theme& t) {
        draw = [&](std::vector<design::ViewAction>& q) {
            mode_tabs(state, ctx(), gui::WidgetId::named("face"), t, rect, q);
            routing_dismiss_button(ctx(), gui::WidgetId::named("face"), t,
                                   gui::Rect::from_size({300, 25}, routing_dismiss_size()), q);
        };
        frames(2);
    });
}

// As face primitives at scale 2: sizes and shapes in pixels, the same actions.
TEST_F(ModeTabs, AsPrimitivesAtScaleTwo) {
    h = std::move(*gui::Harness::create(2.0f, {800, 500}));
    ModeTabsItem tabs({true, design::FaceMode::global});
    RoutingDismissItem dismiss;
    const design::GuiArea area{ctx(), gui::WidgetId::named("face")};
    EXPECT_EQ(tabs.measure(area, theme), (gui::Vec2{532, 64}));
    EXPECT_EQ(dismiss.measure(area, theme), (gui::Vec2{44, 44}));
    const gui::Rect tabs_rect = gui::Rect::from_size({20, 20}, tabs.measure(area, theme));
    const gui::Rect dismiss_rect = gui::Rect::from_size({600, 20}, dismiss.measure(area, theme));
    draw = [&](std::vector<design::ViewAction>& q) {
        const design::PrimitivePtr items[] = {std::make_unique<ModeTabsItem>(tabs),
                                              std::make_unique<RoutingDismissItem>()};
        items[0]->paint(area, theme, tabs_rect, q);
        items[1]->paint(area, theme, dismiss_rect, q);
    };
    frame();
    ASSERT_NE(item("CHAIN", gui::Role::button), nullptr);
    EXPECT_EQ(item("CHAIN", gui::Role::button)->rect, (gui::Rect{{22, 22}, {22 + 118, 82}}));
    ASSERT_TRUE(pill());  // radius 3 points: 6 pixels
    EXPECT_EQ(describe(click("MATRIX", gui::Role::button)), Texts{"Mode 2"});
    EXPECT_EQ(describe(click("Close", gui::Role::button)), Texts{"CloseRoutingDetail"});
}

}  // namespace
}  // namespace kivel::faceplate
