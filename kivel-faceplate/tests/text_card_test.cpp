/*
 * Tests the text item and the card by painting them once in a harness and reading back the shapes
 * they emit, with no rendering. `paint_once` also returns the measured size and the queued
 * actions, so layout and drawing are checked against each other. Expected text sizes come from the
 * same context, which keeps the tests free of font metrics. The card tests put a `Probe` or a
 * small emitter inside, to see the rectangle and the queue the content receives.
 */
#include <gtest/gtest.h>

#include "kivel/faceplate/text_card.hpp"
#include "primitive_test_support.hpp"

namespace kivel::faceplate {
namespace {

using design::test::Probe;
using design::test::shapes_of;
using gui::Rect;
using gui::Vec2;
namespace shape = gui::shape;

const Theme kTheme = [] {
    Theme t;
    // Distinct entries, so each colour names its entry.
    for (std::size_t i = 0; i < Theme::kEntries; ++i)
        t.set_entry(i, gui::Color::opaque(static_cast<std::uint8_t>(10 + i), 20, 30));
    return t;
}();

// Not fatal when the count is wrong: it records the failure and returns the first text or a blank
// one, so the caller's checks can go on.
shape::Text only_text(const gui::GuiContext& c) {
    const auto texts = shapes_of<shape::Text>(c);
    EXPECT_EQ(texts.size(), 1u);
    return texts.empty() ? shape::Text{} : texts.front();
}

TEST(TextItem, RolesGiveFontAndColourAndTonesOverrideTheColour) {
    struct Case {
        TextRole role;
        std::optional<std::uint8_t> tone;
        gui::FontKind font;
        float size;
        std::size_t entry;
    };
    // The last column is the theme entry. Tones 0, 1 and 2 take entries 8, 9 and 10, but tone 3
    // takes entry 7. A tone above 3 falls back to the role's own colour, and no tone changes the
    // font or size.
    const Case cases[] = {
        {TextRole::title, {}, gui::FontKind::proportional, 18, 5},
        {TextRole::heading, {}, gui::FontKind::proportional, 13, 5},
        {TextRole::caption, {}, gui::FontKind::proportional, 10, 6},
        {TextRole::mono, {}, gui::FontKind::monospace, 10, 5},
        {TextRole::small, {}, gui::FontKind::proportional, gui::kSmallTextSize, 6},
        {TextRole::caption, 0, gui::FontKind::proportional, 10, 8},
        {TextRole::caption, 1, gui::FontKind::proportional, 10, 9},
        {TextRole::caption, 2, gui::FontKind::proportional, 10, 10},
        {TextRole::caption, 3, gui::FontKind::proportional, 10, 7},
        {TextRole::caption, 4, gui::FontKind::proportional, 10, 6},  // above 3: no tone
        {TextRole::title, 255, gui::FontKind::proportional, 18, 5},
    };
    auto h = design::test::harness();
    for (const Case& c : cases) {
        TextItem item("Cutoff", c.role);
        item.tone = c.tone;
        const auto result = design::test::paint_once(h, item, {40, 40}, std::nullopt, kTheme);
        const shape::Text t = only_text(h.context());
        EXPECT_EQ(t.font, c.font);
        EXPECT_EQ(t.size, c.size);
        EXPECT_EQ(t.color, kTheme.entry(c.entry)) << int(c.role) << " tone " << (c.tone ? int(*c.tone) : -1);
        // The item must ask for exactly the room its text takes, with no padding of its own.
        EXPECT_EQ(result.measured, h.context().text_size("Cutoff", c.font, c.size));
        EXPECT_TRUE(result.actions.empty());
    }
}

TEST(TextItem, AlignmentPutsTheBlocksNamedPointOnTheAnchor) {
    auto h = design::test::harness();
    const Rect r{{100, 50}, {300, 150}};
    // Measured as the caption role draws it, proportional at size 10; with another font or size
    // the expected positions below would be off.
    const Vec2 size = h.context().text_size("Resonance", gui::FontKind::proportional, 10);
    struct Case {
        std::uint8_t h, v;
        Vec2 pos;
    };
    // 0, 1 and 2 stand for start, middle and end on each axis. In a rectangle from x 100 to 300
    // the middle is 200, so a centred block starts at 200 less half its width, and an end-aligned
    // one at 300 less its width.
    const Case cases[] = {
        {0, 0, {100, 50}},
        {1, 1, {200 - size.x / 2, 100 - size.y / 2}},
        {2, 1, {300 - size.x, 100 - size.y / 2}},
        {2, 0, {300 - size.x, 50}},
        {0, 2, {100, 150 - size.y}},
    };
    for (const Case& c : cases) {
        TextItem item("Resonance", TextRole::caption);
        item.h_align = c.h;
        item.v_align = c.v;
        design::test::paint_once(h, item, {}, r);
        const shape::Text t = only_text(h.context());
        EXPECT_FLOAT_EQ(t.pos.x, c.pos.x) << int(c.h) << int(c.v);
        EXPECT_FLOAT_EQ(t.pos.y, c.pos.y) << int(c.h) << int(c.v);
        // Zero is how the shape says that the text is not wrapped.
        EXPECT_EQ(t.wrap_width, 0.0f);
    }
}

TEST(TextItem, WrappedBlockIsMeasuredAndPlacedAsLaidOut) {
    auto h = design::test::harness();
    const std::string text = "A long note that wraps over several lines of the panel";
    TextItem item(text, TextRole::small);
    item.wrap_width = 80.0f;
    item.h_align = 1;
    item.v_align = 2;
    const Rect r{{0, 0}, {400, 300}};
    const auto result = design::test::paint_once(h, item, {}, r);
    // The block wraps at the item's 80, not at the 400 of the rectangle it is placed in.
    const Vec2 block = h.context().text_size(text, gui::FontKind::proportional, gui::kSmallTextSize, 80);
    EXPECT_EQ(result.measured, block);
    EXPECT_LE(block.x, 80.0f);
    // More than two lines high, so the text did wrap and the placement below is tested on a real
    // block.
    EXPECT_GT(block.y, h.context().text_size("A", gui::FontKind::proportional, gui::kSmallTextSize).y * 2);
    const shape::Text t = only_text(h.context());
    EXPECT_EQ(t.wrap_width, 80.0f);
    // Centring uses the wrapped block's own width, which may be less than 80: half of 400 less
    // half the block.
    EXPECT_FLOAT_EQ(t.pos.x, 200 - block.x / 2);
    EXPECT_FLOAT_EQ(t.pos.y, 300 - block.y);
}

TEST(TextItem, EmptyTextDrawsNothing) {
    auto h = design::test::harness();
    // Both the plain and the wrapped layout must leave out the shape, not emit one with an empty
    // string.
    for (const std::optional<float> wrap : {std::optional<float>{}, std::optional<float>{50.0f}}) {
        TextItem item("", TextRole::title);
        item.wrap_width = wrap;
        design::test::paint_once(h, item);
        EXPECT_TRUE(shapes_of<shape::Text>(h.context()).empty());
    }
}

std::vector<shape::RectShape> rects(const gui::GuiContext& c) { return shapes_of<shape::RectShape>(c); }

TEST(CardItem, InsetStepThreeAsks16MoreAndPaintsInnerInsetBy8) {
    auto h = design::test::harness();
    // Shared with the probe, which the card takes over, so the test can still read the rectangles
    // the content was painted into.
    auto painted = std::make_shared<std::vector<Rect>>();
    CardItem card(std::make_unique<Probe>(Vec2{100, 40}, painted), 3, 2);
    const auto result = design::test::paint_once(h, card, {30, 40}, std::nullopt, kTheme);
    // Step 3 insets the content by 8 on each side: 100 + 16 by 40 + 16. From (30, 40) the card
    // reaches (146, 96), and the content gets (38, 48) to (138, 88), its full 100x40.
    EXPECT_EQ(result.measured, (Vec2{116, 56}));
    const Rect r{{30, 40}, {146, 96}};
    EXPECT_EQ(*painted, (std::vector<Rect>{{{38, 48}, {138, 88}}}));
    const auto shapes = rects(h.context());
    ASSERT_EQ(shapes.size(), 3u);
    // Shapes come in painting order: the fill, the highlight over it, and the outline last so that
    // neither covers it.
    EXPECT_EQ(shapes[0], (shape::RectShape{r, 8, kTheme.entry(1), {}}));
    // One unit high and one below the top edge. It starts and stops a radius of 8 from the sides,
    // 30 + 8 to 146 - 8, to stay off the rounded corners.
    EXPECT_EQ(shapes[1], (shape::RectShape{{{38, 41}, {138, 42}}, 0, gui::Color{12, 12, 12, 12}, {}}));
    EXPECT_EQ(shapes[2], (shape::RectShape{r, 8, {}, {1, kTheme.entry(3)}}));
}

TEST(CardItem, RadiusStepsTonesAndSquareCorners) {
    struct Case {
        std::uint8_t radius;
        bool toned;
        std::uint8_t tone;
        float r;
        std::size_t outline;
    };
    // Radius steps 0 to 3 give 0, 4, 8 and 12. The last column is the outline's theme entry: 3
    // without a tone, otherwise the same entries as a text's tones. The last row sets a tone but
    // not `toned`, so the tone is ignored.
    const Case cases[] = {
        {0, false, 0, 0, 3}, {1, true, 0, 4, 8}, {2, true, 1, 8, 9}, {3, true, 2, 12, 10},
        {3, true, 3, 12, 7}, {9, true, 7, 12, 3},  // beyond the steps: the last radius, no tone
        {1, false, 2, 4, 3},
    };
    auto h = design::test::harness();
    for (const Case& c : cases) {
        // Inset step 0 adds nothing, so the card is as large as its 60x20 content and spans x 10
        // to 70. At radius 12 the highlight then runs from 22 to 58.
        CardItem card(std::make_unique<Probe>(Vec2{60, 20}), 0, c.radius);
        card.toned = c.toned;
        card.tone = c.tone;
        design::test::paint_once(h, card, {10, 10}, std::nullopt, kTheme);
        const auto shapes = rects(h.context());
        ASSERT_EQ(shapes.size(), 3u);
        EXPECT_EQ(shapes[0].rounding, c.r);
        // The highlight runs between the corners: the full width when they are square.
        EXPECT_EQ(shapes[1].rect, (Rect{{10 + c.r, 11}, {70 - c.r, 12}}));
        EXPECT_EQ(shapes[2].stroke.color, kTheme.entry(c.outline)) << int(c.radius) << c.toned << int(c.tone);
        EXPECT_EQ(shapes[2].rounding, c.r);
    }
}

TEST(CardItem, PassesTheQueueToItsContent) {
    // Content that queues one action each time it is painted, so the action count tells how often
    // the card painted it.
    struct Emitter final : Primitive {
        gui::Vec2 measure(const GuiArea&, const Theme&) const override { return {10, 10}; }
        void paint(const GuiArea&, const Theme&, Rect, ActionQueue& q) override {
            q.emplace_back(design::view::CloseRoutingDetail{});
        }
    };
    auto h = design::test::harness();
    CardItem card(std::make_unique<Emitter>(), 1, 0);
    const auto result = design::test::paint_once(h, card);
    // Exactly one: the card paints its content once, into the caller's own queue, and adds no
    // action itself.
    ASSERT_EQ(result.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<design::view::CloseRoutingDetail>(result.actions[0]));
}

}  // namespace
}  // namespace kivel::faceplate
