/*
 * Paints rail rows and module tabs without a window and checks their shapes, item rectangles and
 * the actions that clicks give. Each fixture keeps a state and a rectangle that its paint callback
 * reads anew in every frame, so a test changes them between frames and sees the effect in the next
 * one. Shapes and items are those of the latest frame, while the harness's action queue grows over
 * all frames and has to be cleared between gestures that are counted one by one.
 */
#include "kivel/faceplate/controls/rail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/controls/paint_harness.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;
namespace face = design::face;
namespace view = design::view;
namespace shape = gui::shape;

// A rail row of 146 x 42 at (20, 30): right edge 166, middle 51.
struct RailFixture : ::testing::Test {
    test::PaintHarness p;
    // The state as the face would hand it over; tests edit it directly between frames.
    RailRowState row;
    Rect rect = Rect::from_size({20, 30}, {146, 42});

    RailFixture() {
        row.title = "Oscillator";
        row.node = "osc";
        row.dsp_node = 3;
        // The callback reaches row and rect through the fixture, so it paints their values at the
        // time of the frame and not those at construction.
        p.paint = [this](const design::GuiArea& area, design::ActionQueue& out) {
            // A copy is painted, so whatever painting may change in it is gone by the next frame.
            // A click therefore shows in the actions and leaves row as the test set it.
            RailRowState copy = row;
            copy.paint(area, p.theme, rect, out);
        };
    }
};

TEST_F(RailFixture, MeasuresItsFixedSize) {
    // Measuring needs the area of a running frame, so the checks sit in the paint callback and run
    // when the frame below is painted.
    p.paint = [this](const design::GuiArea& area, design::ActionQueue&) {
        EXPECT_EQ(row.measure(area, p.theme), (Vec2{146, 42}));
        ModuleTabState tab;
        tab.height = 30;
        EXPECT_EQ(tab.measure(area, p.theme), (Vec2{120, 30}));
        // A height that is not a number measures as 0, while the width stays 120, so NaN does not
        // spread into the layout.
        tab.height = std::numeric_limits<float>::quiet_NaN();
        EXPECT_EQ(tab.measure(area, p.theme), (Vec2{120, 0}));
    };
    p.frame();
}

// The row has two separate targets: the toggle at x 154, which is 166 - 12, and the click area
// from 20 to 147, which is 166 - 19. Each click must give exactly one action, so a power click
// never selects the row as well.
TEST_F(RailFixture, PowerFlipsWithoutSelectingAndTheRowSelectsWithoutPower) {
    p.click({154, 51});  // the toggle, centred at r - 12
    ASSERT_EQ(p.actions.size(), 1u);
    const auto* off = p.face_action<face::SetNodeEnabled>(0);
    ASSERT_NE(off, nullptr);
    EXPECT_EQ(off->node_id, "osc");
    EXPECT_EQ(off->dsp_node, 3u);
    EXPECT_FALSE(off->enabled);  // a node without an enable setting starts on

    p.actions.clear();
    // The action carries the wanted value, the opposite of the one shown: a row that is off asks
    // for true.
    row.enabled = false;
    p.click({154, 51});
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_TRUE(p.face_action<face::SetNodeEnabled>(0)->enabled);

    p.actions.clear();
    // The lamp senses nothing of its own, so a click on it selects the row like one on the title.
    // The last point, x 144, lies just inside the area's right end at 147.
    for (const Vec2 at : {Vec2{60, 51}, Vec2{138, 51} /* the lamp */, Vec2{144, 40}}) {
        p.click(at);
        ASSERT_EQ(p.actions.size(), 1u) << at.x;
        const auto* select = std::get_if<view::SelectRailNode>(&p.actions[0]);
        ASSERT_NE(select, nullptr);
        EXPECT_EQ(select->node, "osc");
        EXPECT_EQ(select->dsp_node, 3u);
        p.actions.clear();
    }
    // The gap between the click area (to r - 19) and the toggle senses nothing.
    p.click({148.5f, 40});
    EXPECT_TRUE(p.actions.empty());

    const gui::ItemRecord* button = p.item("Oscillator");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role, gui::Role::button);
    // The item covers the full height of the row but ends at the click area's edge, short of the
    // toggle.
    EXPECT_EQ(button->rect, (Rect{{20, 30}, {147, 72}}));
}

// The background is painted first and the selection bar, 3 wide, right after it, so both can be
// checked by index. The modulation dot sits at 128, which is 166 - 38, and the title starts 12 in
// from the left edge.
TEST_F(RailFixture, SelectedAndPlainShapes) {
    row.selected = true;
    row.modulated = true;
    p.frame();
    const auto rects = p.shapes<shape::RectShape>();
    ASSERT_GE(rects.size(), 2u);
    EXPECT_EQ(rects[0], (shape::RectShape{rect, 4, p.theme.entry(2), {}}));
    EXPECT_EQ(rects[1], (shape::RectShape{{{20, 30}, {23, 72}}, 4, p.theme.entry(7), {}}));
    bool dot = false;
    // The dot is searched for among all circles, so the check does not depend on when it is
    // painted.
    for (const auto& c : p.shapes<shape::Circle>()) dot |= c == shape::Circle{{128, 51}, 3, p.theme.entry(10), {}};
    EXPECT_TRUE(dot);
    EXPECT_TRUE(p.shapes<shape::Line>().empty());  // no bottom line under a selected row
    const auto title = p.text("Oscillator");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->size, 11.0f);
    EXPECT_EQ(title->color, p.theme.entry(5));
    EXPECT_EQ(title->pos.x, 32.0f);

    row.selected = false;
    row.modulated = false;
    row.subtitle = "sine";
    p.frame();
    EXPECT_EQ(p.shapes<shape::RectShape>()[0], (shape::RectShape{rect, 4, p.theme.entry(1), {}}));
    // The bottom line is inset by 4 at both ends, from 20 + 4 to 166 - 4, and drawn at half
    // strength.
    EXPECT_EQ(p.shapes<shape::Line>(),
              (std::vector<shape::Line>{{{24, 72}, {162, 72}, {1, widgets::scaled(p.theme.entry(3), 0.5f)}}}));
    const auto sub = p.text("sine");
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->size, gui::kSmallTextSize);
    EXPECT_EQ(sub->color, p.theme.entry(6));
}

// The text gets the row's width less 52, or less 58 with the modulation dot, and at least 40. A
// row of 146 leaves 94 or 88. A row of 60 would leave 8 and one of 10 less than nothing, so both
// use 40.
TEST_F(RailFixture, LongTitlesEndInAnEllipsisWithinAtLeastFortyPoints) {
    // The cut keeps as many characters as fit the width, measured in the font, with the "…".
    row.title = std::string(300, 'W') + " tail";
    row.subtitle = std::string(300, 'i');
    struct Case {
        float width;
        bool modulated;
        float text_width;
    };
    for (const Case c : {Case{146, false, 94}, Case{146, true, 88}, Case{60, false, 40}, Case{10, true, 40}}) {
        rect = Rect::from_size({20, 30}, {c.width, 42});
        row.modulated = c.modulated;
        p.frame();
        const auto texts = p.shapes<shape::Text>();
        ASSERT_EQ(texts.size(), 2u) << c.width;
        for (const auto& t : texts) {
            // The title and the subtitle are told apart by their size, as each is filled with its
            // own letter.
            const char fill = t.size == 11.0f ? 'W' : 'i';
            // The ellipsis takes three bytes in UTF-8, so four bytes mean that at least one
            // character of the text was kept.
            ASSERT_GE(t.text.size(), 4u);
            EXPECT_EQ(t.text.substr(t.text.size() - 3), "\u2026") << c.width << " " << t.size;
            const std::string kept = t.text.substr(0, t.text.size() - 3);
            EXPECT_EQ(kept, std::string(kept.size(), fill));
            // Within the width, and one more character would not be.
            const auto width = [&](const std::string& s) { return p.h.context().text_size(s, gui::FontKind::proportional, t.size).x; };
            EXPECT_LE(width(t.text), c.text_width) << c.width << " " << t.size;
            EXPECT_GT(width(kept + fill + "\u2026"), c.text_width) << c.width << " " << t.size;
        }
    }
    // The last case's 10-wide modulated row is still set, so this short title only has to fit the
    // minimum of 40.
    row.title = "Osc";  // fits: unchanged
    p.frame();
    EXPECT_TRUE(p.text("Osc"));
}

// A tab of 120 x 30 with its toggle at the left, centred at x 56, which is 40 + 16. As with the
// rows, a copy of the state is painted in each frame.
struct TabFixture : ::testing::Test {
    test::PaintHarness p;
    ModuleTabState tab;
    Rect rect = Rect::from_size({40, 60}, {120, 30});  // middle 75, right 160

    TabFixture() {
        tab.title = "Filter";
        tab.node = "flt";
        tab.dsp_node = 7;
        tab.height = 30;
        p.paint = [this](const design::GuiArea& area, design::ActionQueue& out) {
            ModuleTabState copy = tab;
            copy.paint(area, p.theme, rect, out);
        };
    }
};

// The toggle pushes the title to 40 + 28 and the click area's left edge to 40 + 26. The area's
// right edge is 160 - 16, before the lamp, so unlike on a rail row a click on the lamp does not
// select.
TEST_F(TabFixture, PowerToggleTitleAndClickArea) {
    p.frame();
    EXPECT_EQ(p.shapes<shape::RectShape>()[0], (shape::RectShape{rect, 4, p.theme.entry(1), {1, p.theme.entry(3)}}));
    EXPECT_EQ(p.text("Filter")->pos.x, 68.0f);  // after the toggle
    const gui::ItemRecord* button = p.item("Filter");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->rect, (Rect{{66, 60}, {144, 90}}));

    p.click({56, 75});  // the toggle
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_FALSE(p.face_action<face::SetNodeEnabled>(0)->enabled);
    p.actions.clear();
    tab.power = ModuleTabState::kPowerOff;
    p.click({56, 75});
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_TRUE(p.face_action<face::SetNodeEnabled>(0)->enabled);
    p.actions.clear();

    p.click({100, 75});
    ASSERT_EQ(p.actions.size(), 1u);
    const auto* select = std::get_if<view::SelectModuleTab>(&p.actions[0]);
    ASSERT_NE(select, nullptr);
    EXPECT_EQ(select->node, "flt");
    EXPECT_EQ(select->dsp_node, 7u);
    p.actions.clear();
    p.click({43, 75});  // left of the toggle: nothing
    p.click({152, 75});  // the lamp: nothing
    EXPECT_TRUE(p.actions.empty());
}

TEST_F(TabFixture, WithoutPowerTheTitleAndClickAreaStartAtTheLeft) {
    // Two different values stand for no power here, so a number beyond the named ones also hides
    // the toggle and does not count as on or off.
    for (const std::uint8_t power : {std::uint8_t{2}, std::uint8_t{9}}) {
        tab.power = power;
        tab.selected = true;
        p.frame();
        EXPECT_EQ(p.item("power"), nullptr);
        EXPECT_EQ(p.text("Filter")->pos.x, 52.0f);
        EXPECT_EQ(p.item("Filter")->rect, (Rect{{40, 60}, {144, 90}}));
        const auto rects = p.shapes<shape::RectShape>();
        EXPECT_EQ(rects[0], (shape::RectShape{rect, 4, p.theme.entry(2), {1, p.theme.entry(7)}}));
        EXPECT_EQ(rects[1], (shape::RectShape{{{40, 60}, {43, 90}}, 4, p.theme.entry(7), {}}));
        // The same point gives nothing while a toggle is shown; here the click area reaches to the
        // tab's left edge.
        p.click({43, 75});
        ASSERT_EQ(p.actions.size(), 1u);
        EXPECT_TRUE(std::holds_alternative<view::SelectModuleTab>(p.actions[0]));
        p.actions.clear();
    }
}

TEST_F(TabFixture, OutsideTheClipNothingPaintsOrSenses) {
    p.clip = Rect{{0, 0}, {600, 50}};  // the tab lies below
    p.frame();
    EXPECT_TRUE(p.shapes<shape::RectShape>().empty());
    EXPECT_TRUE(p.shapes<shape::Text>().empty());
    EXPECT_EQ(p.item("Filter"), nullptr);
    EXPECT_EQ(p.item("power"), nullptr);
    // The clicks go where the toggle and the title would be, so they would act if the sensing
    // ignored the clip.
    for (const Vec2 at : {Vec2{56, 75}, Vec2{100, 75}}) p.click(at);
    EXPECT_TRUE(p.actions.empty());

    // Partly inside: the click area is cut at the clip.
    p.clip = Rect{{0, 0}, {600, 70}};
    p.frame();
    ASSERT_NE(p.item("Filter"), nullptr);
    EXPECT_EQ(p.item("Filter")->rect, (Rect{{66, 60}, {144, 70}}));
    // This point is inside the tab, which ends at 90, but below the clip's edge at 70.
    p.click({100, 80});
    EXPECT_TRUE(p.actions.empty());
    p.click({100, 65});
    EXPECT_EQ(p.actions.size(), 1u);
}

TEST(RailDegenerate, EmptyAndNonFiniteRectsSenseNothing) {
    test::PaintHarness p;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Rect rect;
    p.paint = [&](const design::GuiArea& area, design::ActionQueue& out) {
        RailRowState row;
        row.title = "x";
        row.paint(area, p.theme, rect, out);
        ModuleTabState tab;
        tab.title = "y";
        tab.paint(area, p.theme, rect, out);
    };
    // No width, no height, a left edge that is not a number and an endless right edge. The click
    // at (20, 20) lies within the last one by plain comparison, so such a rectangle has to be
    // refused as a whole.
    for (const Rect r : {Rect{{10, 10}, {10, 60}}, Rect{{10, 10}, {200, 10}}, Rect{{nan, 10}, {200, 60}},
                         Rect{{10, 10}, {std::numeric_limits<float>::infinity(), 60}}}) {
        rect = r;
        p.click({20, 20});
        EXPECT_TRUE(p.actions.empty());
        // Not even an item is recorded, so neither primitive leaves a dead button behind.
        EXPECT_TRUE(p.items().empty());
    }
}

}  // namespace
}  // namespace kivel::faceplate
