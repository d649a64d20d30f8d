/*
 * Checks what a SchematicState draws and which actions clicks on it queue. The drawing tests paint
 * a frame and compare the recorded shapes with coordinates worked out from the content origin. The
 * pointer tests go through ClickFixture, which repaints one state and collects its actions. Shape
 * order matters throughout: two background rectangles come first, then dots, edges and nodes, and
 * several checks pick shapes by index on that basis.
 */
#include <gtest/gtest.h>

#include "kivel/design/schematic.hpp"
#include "kivel/gui/scopes.hpp"
#include "primitive_test_support.hpp"

namespace kivel::design {
namespace {

using gui::Color;
using gui::Rect;
using gui::Vec2;
using test::shapes_of;
namespace shape = gui::shape;

// Passed to the paints and also read for the expected node and edge colours, so those checks
// follow the theme's entries.
const Theme kTheme;

// Leaves the sublabel, level, outline and lamp fields at their defaults, so a test switches on
// just what it checks.
SchematicNode node(std::string label, std::string key, std::uint32_t dsp, Rect rect) {
    SchematicNode n;
    n.label = std::move(label);
    n.key = std::move(key);
    n.dsp_node = dsp;
    n.rect = rect;
    return n;
}

// Two boxes side by side; the content is as high as the rectangle, so the origin is (x0 + 8, y0).
SchematicState two_nodes() {
    SchematicState s;
    // Node rectangles are in content coordinates. With the origin at (28, 30), this one lands on
    // screen at x 38 to 118 and y 50 to 90.
    s.nodes.push_back(node("Osc", "osc", 1, {{10, 20}, {90, 60}}));
    s.nodes.push_back(node("Filter", "filt", 2, {{130, 40}, {210, 80}}));
    s.width = 240;
    s.height = 100;
    return s;
}

// It is 260 wide against content of 240. The 8 on the left is therefore an inset and not centring,
// which would give 10.
const Rect kRect{{20, 30}, {280, 130}};

TEST(Schematic, DrawsBackgroundGridEdgesThenEachNodeInOrder) {
    auto h = test::harness();
    SchematicState s = two_nodes();
    s.nodes[0].sublabel = "saw";
    s.nodes[0].corner_dot = true;
    s.nodes[0].level = 0.5f;
    s.nodes[1].dashed_outline = true;
    s.nodes[1].alt_outline = true;
    s.nodes[1].clipping = true;
    s.edges = {{0, 1}, {1, 5}, {7, 0}};  // the last two name no node
    // Index 2 is one past the last node, so the second entry must draw nothing and a single dashed
    // path is expected.
    s.mod_edges = {{0, 1}, {0, 2}};
    // Both the key and the number match node 0, which should then get the selected outline.
    s.selected = SchematicSelection{"osc", 1};
    const auto result = test::paint_once(h, s, {}, kRect, kTheme);
    EXPECT_TRUE(result.actions.empty());

    const auto& recorded = h.context().shapes();
    std::size_t at = 0;
    // Hands out the recorded shapes one by one. Past the end it gives a default Shape, so a short
    // record leads to failed comparisons and not to an out-of-range read.
    const auto next = [&] { return at < recorded.size() ? recorded[at++].shape : gui::Shape{}; };
    EXPECT_EQ(next(), gui::Shape(shape::RectShape{kRect, 4, Color::opaque(0xF2, 0xEF, 0xE9), {}}));
    EXPECT_EQ(next(), gui::Shape(shape::RectShape{kRect, 4, {}, {1, Color::opaque(0xCF, 0xC9, 0xBE)}}));
    // Dots every 24 while x < 278 and y < 128: x 44 … 260 (10), y 54, 78, 102, 126 (4).
    const Color dot = widgets::scaled(Color::opaque(0xA3, 0x9A, 0x8B), 0.5f);
    // Rows outside, columns inside, as the dots are recorded. The grid starts from the rectangle's
    // corner and not the content origin: 20 + 24 = 44 and 30 + 24 = 54.
    for (float y = 54; y < 128; y += 24) {
        for (float x = 44; x < 278; x += 24) EXPECT_EQ(next(), gui::Shape(shape::Circle{{x, y}, 1, dot, {}})) << x << y;
    }
    const Vec2 o{28, 30};
    // Audio: right middle of the source to left middle of the target.
    EXPECT_EQ(next(), gui::Shape(shape::Line{o + Vec2{90, 40}, o + Vec2{130, 60},
                                             {2, widgets::scaled(kTheme.entry(7), 0.7f)}}));
    // Modulation: out of the source's right side, down the gap beside it to a lane 6 under the
    // lowest box, along it, up the gap 12 left of the target and into its lower left side.
    EXPECT_EQ(next(), gui::Shape(shape::DashedPath{{o + Vec2{90, 40}, o + Vec2{102, 40}, o + Vec2{102, 86},
                                                    o + Vec2{118, 86}, o + Vec2{118, 70}, o + Vec2{130, 70}},
                                                   false, 5, 4, {1.5f, widgets::scaled(kTheme.entry(10), 0.8f)}}));

    // Node 0: selected, two lines, corner dot, lamp at half level.
    const Rect b0{o + Vec2{10, 20}, o + Vec2{90, 60}};
    // Fill and outline are two separate shapes, the fill first so that it does not cover the
    // outline.
    EXPECT_EQ(next(), gui::Shape(shape::RectShape{b0, 0, kTheme.entry(2), {}}));
    EXPECT_EQ(next(), gui::Shape(shape::RectShape{b0, 0, {}, {1.5f, kTheme.entry(7)}}));
    const auto label = std::get<shape::Text>(next());
    EXPECT_EQ(label.text, "Osc");
    EXPECT_EQ(label.size, 12);
    EXPECT_EQ(label.color, kTheme.entry(5));
    const Vec2 ls = h.context().text_size("Osc", gui::FontKind::proportional, 12);
    // A sublabel moves the label up to make room: the box centre is at y 70, so the label is
    // centred at 64 and the sublabel at 78.
    EXPECT_FLOAT_EQ(label.pos.y + ls.y / 2, b0.center().y - 6);
    EXPECT_FLOAT_EQ(label.pos.x + ls.x / 2, b0.center().x);
    const auto sub = std::get<shape::Text>(next());
    EXPECT_EQ(sub.text, "saw");
    EXPECT_EQ(sub.size, 9);
    EXPECT_EQ(sub.color, kTheme.entry(6));
    const Vec2 ss = h.context().text_size("saw", gui::FontKind::proportional, 9);
    EXPECT_FLOAT_EQ(sub.pos.y + ss.y / 2, b0.center().y + 8);
    // Six in from the top right corner, at (112, 56); the lamp sits six in from the bottom left,
    // at (44, 84).
    EXPECT_EQ(next(), gui::Shape(shape::Circle{{b0.max.x - 6, b0.min.y + 6}, 3, kTheme.entry(10), {}}));
    const Vec2 lamp0{b0.min.x + 6, b0.max.y - 6};
    // Half way between the lamp at level 0 (radius 2, alpha 0) and at level 1 (radius 4.5, alpha
    // 90): 3.25 and 45. The core goes from alpha 40 to 240 in the same way, giving 140, while its
    // radius stays at 2.2.
    EXPECT_EQ(next(), gui::Shape(shape::Circle{lamp0, 3.25f, widgets::at_alpha(kTheme.entry(7), 45), {}}));
    EXPECT_EQ(next(), gui::Shape(shape::Circle{lamp0, 2.2f, widgets::at_alpha(kTheme.entry(7), 140), {}}));

    // Node 1: dashed outline in entry 10, one line, the alert lamp at full size.
    const Rect b1{o + Vec2{130, 40}, o + Vec2{210, 80}};
    EXPECT_EQ(next(), gui::Shape(shape::RectShape{b1, 0, kTheme.entry(2), {}}));
    // The dashed path takes the place of the solid outline; the label follows it directly in the
    // record.
    EXPECT_EQ(next(), gui::Shape(shape::DashedPath{{b1.min, {b1.max.x, b1.min.y}, b1.max, {b1.min.x, b1.max.y}}, true, 4,
                                                   3, {1, kTheme.entry(10)}}));
    const auto label1 = std::get<shape::Text>(next());
    EXPECT_EQ(label1.text, "Filter");
    const Vec2 l1 = h.context().text_size("Filter", gui::FontKind::proportional, 12);
    // Without a sublabel the label sits on the box centre itself, y 90.
    EXPECT_FLOAT_EQ(label1.pos.y + l1.y / 2, b1.center().y);
    const Vec2 lamp1{b1.min.x + 6, b1.max.y - 6};
    // Clipping alone gives the radius and alphas of a full level, since this node's level is not
    // set, and swaps entry 7 for the clip colour.
    EXPECT_EQ(next(), gui::Shape(shape::Circle{lamp1, 4.5f, widgets::at_alpha(kSchematicClipColor, 90), {}}));
    EXPECT_EQ(next(), gui::Shape(shape::Circle{lamp1, 2.2f, widgets::at_alpha(kSchematicClipColor, 240), {}}));
    // Nothing may follow the last lamp.
    EXPECT_EQ(at, recorded.size());
}

TEST(Schematic, OutlineColoursAndLampLevels) {
    struct Case {
        bool accent, alt;
        float level;
        std::size_t outline;
        float glow_radius;
        std::uint8_t glow_alpha, core_alpha;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The outline column is a theme entry: 4 plain, 7 accent, 10 alternative, with accent winning
    // when both flags are set. Levels are held to 0 to 1, so 2 looks like 1, while -1 and NaN look
    // like 0.
    const Case cases[] = {
        {false, false, 0.0f, 4, 2.0f, 0, 40},  {true, false, 1.0f, 7, 4.5f, 90, 240},
        {false, true, 2.0f, 10, 4.5f, 90, 240}, {true, true, -1.0f, 7, 2.0f, 0, 40},
        {false, false, nan, 4, 2.0f, 0, 40},
    };
    auto h = test::harness();
    for (const Case& c : cases) {
        SchematicState s = two_nodes();
        // With a single node, its lamp is the last thing drawn and its outline is the fourth
        // rectangle, after the two of the background and its own fill.
        s.nodes.resize(1);
        s.nodes[0].accent_outline = c.accent;
        s.nodes[0].alt_outline = c.alt;
        s.nodes[0].level = c.level;
        test::paint_once(h, s, {}, kRect, kTheme);
        const auto rects = shapes_of<shape::RectShape>(h.context());
        ASSERT_EQ(rects.size(), 4u);
        EXPECT_EQ(rects[3].stroke, (gui::Stroke{1, kTheme.entry(c.outline)}));
        const auto circles = shapes_of<shape::Circle>(h.context());
        ASSERT_GE(circles.size(), 2u);
        // The grid dots are circles too, so the lamp is found from the end: glow, then core.
        const auto glow = circles[circles.size() - 2];
        const auto core = circles.back();
        EXPECT_FLOAT_EQ(glow.radius, c.glow_radius);
        EXPECT_EQ(glow.fill.a, c.glow_alpha);
        // At level 0 the glow is still recorded, with a transparent fill, so counting from the end
        // keeps working.
        if (c.glow_alpha == 0) {
            EXPECT_TRUE(glow.fill.is_transparent());
        }
        EXPECT_EQ(core.fill, widgets::at_alpha(kTheme.entry(7), c.core_alpha));
    }
}

TEST(Schematic, ContentIsCentredVerticallyWhenLowerThanTheRectangle) {
    auto h = test::harness();
    SchematicState s = two_nodes();
    s.height = 40;  // 100 high rectangle: origin 30 lower
    test::paint_once(h, s, {}, kRect, kTheme);
    const auto rects = shapes_of<shape::RectShape>(h.context());
    ASSERT_GE(rects.size(), 3u);
    // Spare height is split evenly: (100 - 40) / 2 = 30 puts the origin at y 60, and the node's
    // own 20 gives 80. Index 2 is node 0's fill.
    EXPECT_EQ(rects[2].rect, (Rect{{38, 80}, {118, 120}}));
    // Taller content starts at the top.
    s.height = 500;
    test::paint_once(h, s, {}, kRect, kTheme);
    // Halving the difference here would give -200; the offset stays at 0 instead, so the node is
    // at 30 + 20 = 50.
    EXPECT_EQ(shapes_of<shape::RectShape>(h.context())[2].rect, (Rect{{38, 50}, {118, 90}}));
}

// The builder holds references to h, s and actions, so they are declared before it and a copied
// fixture would still paint the first one. In return, a change to s shows in the next frame.
struct ClickFixture {
    gui::Harness h = test::harness();
    SchematicState s = two_nodes();
    ActionQueue actions;
    std::function<void()> build = test::painting(h, s, kRect, actions, kTheme);

    void click(Vec2 p) {
        // Two frames with the pointer already in place let hovering settle before the press.
        h.move_to(p);
        (void)h.frame(build);
        (void)h.frame(build);
        // Drops whatever the hover frames or an earlier click queued, so that a test sees the
        // actions of this click alone.
        actions.clear();
        h.click(p, build);
    }
};

// Screen points are the origin (28, 30) plus a content point: the centres of the two boxes, then a
// spot between them horizontally and above both.
const Vec2 kOnNode0{28 + 50, 30 + 40};
const Vec2 kOnNode1{28 + 170, 30 + 60};
const Vec2 kEmpty{28 + 110, 30 + 10};

TEST(Schematic, BackgroundClicksCloseOnlyWithASelectionAndNodeClicksToggle) {
    ClickFixture f;
    f.click(kEmpty);
    EXPECT_TRUE(f.actions.empty());
    f.click(kOnNode1);
    ASSERT_EQ(f.actions.size(), 1u);
    const auto* toggle = std::get_if<view::ToggleRoutingDetail>(&f.actions[0]);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->node, "filt");
    EXPECT_EQ(toggle->dsp_node, 2u);

    // Set by hand, because a click merely queues an action and the painted state stays as it was.
    f.s.selected = SchematicSelection{"filt", 2};
    f.click(kEmpty);
    ASSERT_EQ(f.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<view::CloseRoutingDetail>(f.actions[0]));
    f.click(kOnNode0);
    // Exactly one action: a click on a node must not also count as a background click, which would
    // add a close while something is selected.
    ASSERT_EQ(f.actions.size(), 1u);
    toggle = std::get_if<view::ToggleRoutingDetail>(&f.actions[0]);
    ASSERT_NE(toggle, nullptr);
    EXPECT_EQ(toggle->node, "osc");
    // A press without a hovering frame before it still goes to the node.
    f.actions.clear();
    f.h.leave();
    (void)f.h.frame(f.build);
    // Goes to the harness directly, since the fixture's click would run its hover frames first.
    f.h.click(kOnNode1, f.build);
    ASSERT_EQ(f.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<view::ToggleRoutingDetail>(f.actions[0]));

    const gui::ItemRecord* rec = gui::find_item(f.h.context().items(), "Osc", gui::Role::button);
    ASSERT_NE(rec, nullptr);
    EXPECT_FALSE(rec->state.selected);
    // Filter stays selected although the last click asked to toggle it, so painting leaves the
    // selection to whoever handles the actions.
    EXPECT_TRUE(gui::find_item(f.h.context().items(), "Filter", gui::Role::button)->state.selected);
}

TEST(Schematic, ACutLabelEndsInAnEllipsisAndShowsItsTextOnHover) {
    ClickFixture f;
    f.s.nodes[0].label = "A label far too wide for its box";
    f.click(kOnNode1);  // hover elsewhere: no tip
    // The tip is looked up as a label item carrying the full text; the node's own item has the
    // button role and does not match.
    EXPECT_EQ(gui::find_item(f.h.context().items(), f.s.nodes[0].label, gui::Role::label), nullptr);
    f.h.move_to(kOnNode0);
    for (int i = 0; i < 3; ++i) (void)f.h.frame(f.build);
    const auto texts = shapes_of<shape::Text>(f.h.context());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_TRUE(texts[0].text.ends_with("\u2026"));
    // The box is 80 wide, so the shortened text has to leave at least 8 of it free.
    EXPECT_LE(f.h.context().text_size(texts[0].text, gui::FontKind::proportional, 12).x, 72.0f);
    EXPECT_NE(gui::find_item(f.h.context().items(), f.s.nodes[0].label, gui::Role::label), nullptr);
    // A label that fits shows no tip when hovered.
    f.h.move_to(kOnNode1);
    for (int i = 0; i < 3; ++i) (void)f.h.frame(f.build);
    EXPECT_EQ(gui::find_item(f.h.context().items(), "Filter", gui::Role::label), nullptr);
    EXPECT_EQ(gui::find_item(f.h.context().items(), f.s.nodes[0].label, gui::Role::label), nullptr);
}

TEST(Schematic, OnlyWhatTheClipShowsIsDrawnAndTheVisiblePixelsAreTheSame) {
    // A big canvas seen through a 300 × 200 window: dots and boxes beyond it are skipped, and
    // those it shows are the ones the whole canvas would draw there.
    SchematicState s;
    for (std::uint32_t i = 0; i < 60; ++i) {
        const float x = 40.0f + 150.0f * static_cast<float>(i % 12);
        // Integer division gives the row, twelve boxes to each. Index 13 is column 1, row 1, at
        // (190, 120).
        const float y = 30.0f + 90.0f * static_cast<float>(i / 12);
        s.nodes.push_back(node("n" + std::to_string(i), "k" + std::to_string(i), i, {{x, y}, {x + 80, y + 40}}));
        // Linking in index order makes the edge from 11 to 12 run from the last column back to the
        // first, so a long line crosses the window with both ends outside it.
        if (i > 0) s.edges.emplace_back(i - 1, i);
    }
    s.width = 1900;
    s.height = 500;
    const Rect canvas{{10, 10}, {1910, 510}};
    const Rect clip{{100, 100}, {400, 300}};

    // Larger than the canvas, so the second frame shows the whole of it.
    auto h = test::harness({2000, 700});
    ActionQueue actions;
    ASSERT_TRUE(h.frame(gui::in_panel([&] {
                     gui::ClipScope scope(clip);
                     s.paint({h.context(), gui::WidgetId::named("face")}, kTheme, canvas, actions);
                 })).has_value());
    // Held by value, because the next frame records its shapes in the same context.
    const auto clipped = h.context().shapes();
    ASSERT_TRUE(h.frame(gui::in_panel([&] {
                     s.paint({h.context(), gui::WidgetId::named("face")}, kTheme, canvas, actions);
                 })).has_value());
    const auto full = h.context().shapes();

    // Judges by bounding box, edges included. Both records pass through it, so the clipped frame
    // may hold extra shapes outside the window, but a missing, changed or reordered one inside it
    // fails.
    const auto touches = [&](const gui::Shape& shape) {
        const auto meets = [&](Vec2 a, Vec2 b) {
            return std::max(a.x, b.x) >= clip.min.x && std::min(a.x, b.x) <= clip.max.x &&
                   std::max(a.y, b.y) >= clip.min.y && std::min(a.y, b.y) <= clip.max.y;
        };
        if (const auto* l = std::get_if<shape::Line>(&shape)) return meets(l->from, l->to);
        if (const auto* t = std::get_if<shape::Text>(&shape)) {
            return meets(t->pos, t->pos + h.context().text_size(t->text, t->font, t->size));
        }
        if (const auto* c = std::get_if<shape::Circle>(&shape)) {
            return c->center.x + c->radius >= clip.min.x && c->center.x - c->radius <= clip.max.x &&
                   c->center.y + c->radius >= clip.min.y && c->center.y - c->radius <= clip.max.y;
        }
        if (const auto* r = std::get_if<shape::RectShape>(&shape)) {
            return r->rect.max.x >= clip.min.x && r->rect.min.x <= clip.max.x && r->rect.max.y >= clip.min.y &&
                   r->rect.min.y <= clip.max.y;
        }
        // Other kinds of shape count as visible in both records and so have to match as well.
        return true;
    };
    std::vector<gui::Shape> expected;
    for (const auto& rec : full) {
        if (touches(rec.shape)) expected.push_back(rec.shape);
    }
    std::vector<gui::Shape> seen;
    for (const auto& rec : clipped) {
        if (touches(rec.shape)) seen.push_back(rec.shape);
    }
    EXPECT_EQ(seen, expected);
    // Dots make up most of the full record: 79 by 20 on the canvas, against 13 by 9 that touch the
    // window.
    EXPECT_LT(clipped.size(), full.size() / 10);
}

}  // namespace
}  // namespace kivel::design
