/*
 * Checks the layout pieces faces are made of: stacks, spacers, scopes, titled frames and shelf
 * panels. Probes of known size go in as children, one frame is painted, and the rectangles they
 * received are compared with figures worked out by hand. Since the probes of one set share a list,
 * an index into it is the paint order. Titles and cells are checked through the shapes and item
 * records left in the harness.
 */
#include "kivel/faceplate/face/panels.hpp"

#include <gtest/gtest.h>

#include <string>

#include "face_test_support.hpp"
#include "kivel/gui/items.hpp"

namespace kivel::faceplate::face {
namespace {

using testing::Probes;
using gui::Rect;
using gui::Vec2;

struct Fixture {
    gui::Harness h = *gui::Harness::create(1.0f, {800, 600});
    design::ActionQueue actions;
    // Returns the measured size, which does not depend on the rectangle; where the children went
    // is read from the probes.
    Vec2 paint(design::Primitive& item, Rect rect) { return testing::paint_once(h, item, rect, actions); }
    Vec2 paint_measured(design::Primitive& item) { return testing::paint_measured(h, item, {0, 0}, actions); }
};

TEST(FaceStack, MeasuresChildrenAlongTheMainAxis) {
    Fixture f;
    Probes p;
    EXPECT_EQ(f.paint(*StackItem::column(StackAlign::start, 2), {{0, 0}, {100, 100}}), (Vec2{0, 0}));
    auto column = StackItem::column(StackAlign::start, 2);
    column->push(p.make(20, 20)).push(p.make(20, 20)).push_fill(1.0f, p.make(20, 20));
    // Step 2 is a gap of 4 points: 3 × 20 + 2 × 4 = 68. When measured, a fill child counts with
    // its own size.
    EXPECT_EQ(f.paint(*column, {{0, 0}, {20, 68}}), (Vec2{20, 68}));
    auto row = StackItem::row(StackAlign::start, 3);
    row->push(p.make(10, 5)).push(p.make(30, 25));
    // Step 3 is a gap of 8 points: 10 + 8 + 30 = 48. Across the row the tallest child decides, 25.
    EXPECT_EQ(f.paint(*row, {{0, 0}, {48, 25}}), (Vec2{48, 25}));
}

TEST(FaceStack, FillChildrenShareTheFreeRoomByWeight) {
    Fixture f;
    Probes p;
    auto row = StackItem::row(StackAlign::start, 3);
    row->push(p.make(100, 10)).push_fill(1.0f, p.make(5, 10)).push_fill(3.0f, p.make(5, 10));
    f.paint(*row, {{10, 0}, {310, 40}});
    // free = 300 − 2 × 8 − 100 = 184.
    ASSERT_EQ(p.painted->size(), 3u);
    EXPECT_EQ((*p.painted)[0], (Rect{{10, 0}, {110, 10}}));
    // Weights 1 and 3 split 184 into 46 and 138. The first fill starts at 110 + 8 = 118 and ends
    // at 164; the second runs from 172 to 310, the end of the row. The probes' own width of 5
    // plays no part.
    EXPECT_EQ((*p.painted)[1], (Rect{{118, 0}, {164, 10}}));
    EXPECT_EQ((*p.painted)[2], (Rect{{172, 0}, {310, 10}}));

    // Fixed children wider than the rectangle: fills get nothing and the row runs past its end.
    Probes q;
    auto crowded = StackItem::row(StackAlign::start, 0);
    crowded->push(q.make(80, 10)).push_fill(1.0f, q.make(5, 10)).push(q.make(80, 10));
    f.paint(*crowded, {{0, 0}, {100, 10}});
    // The free room would be 100 − 160 = −60 and is held at 0. The fill is still painted, with no
    // width, so paint indices stay in step with the children.
    EXPECT_EQ((*q.painted)[1], (Rect{{80, 0}, {80, 10}}));
    EXPECT_EQ((*q.painted)[2], (Rect{{80, 0}, {160, 10}}));

    // Weights summing to zero give nothing rather than a division.
    Probes z;
    auto zero = StackItem::column(StackAlign::start, 0);
    zero->push_fill(0.0f, z.make(5, 5));
    f.paint(*zero, {{0, 0}, {10, 100}});
    // Dividing by the zero sum would give NaN, which would spread into the rectangles.
    EXPECT_EQ((*z.painted)[0].height(), 0.0f);
}

TEST(FaceStack, CrossAxisPlacement) {
    // A child 40 wide in 100 leaves 60 over: centre puts 30 on either side, end puts all 60 in
    // front, and stretch widens the child to 100. The height stays 10 because it lies on the main
    // axis.
    const struct {
        StackAlign align;
        Rect want;
    } cases[] = {
        {StackAlign::start, {{0, 0}, {40, 10}}},
        {StackAlign::centre, {{30, 0}, {70, 10}}},
        {StackAlign::end, {{60, 0}, {100, 10}}},
        {StackAlign::stretch, {{0, 0}, {100, 10}}},
    };
    Fixture f;
    for (const auto& c : cases) {
        // Fresh probes for each case, so that front() is the rectangle of this case and not of the
        // first one.
        Probes p;
        auto column = StackItem::column(c.align, 0);
        column->push(p.make(40, 10));
        f.paint(*column, {{0, 0}, {100, 50}});
        EXPECT_EQ(p.painted->front(), c.want) << static_cast<int>(c.align);
    }
}

TEST(FaceStack, ScopeAndSpacer) {
    Fixture f;
    // The size is fixed; the smaller rectangle does not shrink it.
    EXPECT_EQ(f.paint(*spacer(12, 7), {{0, 0}, {1, 1}}), (Vec2{12, 7}));
    Probes p;
    ScopeItem scope("macro-strip", p.make(30, 20));
    // The scope reports its child's size but hands on the full rectangle, 45 by 54 here, without
    // aligning or shrinking it.
    EXPECT_EQ(f.paint(scope, {{5, 6}, {50, 60}}), (Vec2{30, 20}));
    EXPECT_EQ(p.painted->front(), (Rect{{5, 6}, {50, 60}}));  // exactly the given rectangle
}

TEST(FaceDisplayText, LongClientTextsAreCutForDisplay) {
    EXPECT_EQ(display_text("Cutoff"), "Cutoff");
    const std::string exact(1024, 'a');
    EXPECT_EQ(display_text(exact), exact);
    // The limit of 1,024 includes the ellipsis, so one character too many costs two: 1,023 remain.
    EXPECT_EQ(display_text(std::string(1025, 'a')), std::string(1023, 'a') + "\u2026");
    // Characters, not bytes: 1,025 two-byte characters keep 1,023 of them.
    std::string umlauts;
    for (int i = 0; i < 1025; ++i) umlauts += "\u00e4";
    // The cut falls at byte 2,046. Cutting at 1,023 bytes would split a character, as that number
    // is odd.
    EXPECT_EQ(display_text(umlauts), umlauts.substr(0, 2 * 1023) + "\u2026");
}

// The texts the recorded shapes drew, in order.
std::vector<std::string> texts(const gui::GuiContext& c) {
    std::vector<std::string> out;
    for (const auto& s : c.shapes()) {
        if (const auto* t = std::get_if<gui::shape::Text>(&s.shape)) out.push_back(t->text);
    }
    return out;
}

TEST(FacePanelFrame, TitledFrameOfFixedSize) {
    Fixture f;
    Probes p;
    auto frame = face_panel_frame("Cutoff", p.make(40, 40), "1.00 kHz", 70, 72);
    EXPECT_EQ(f.paint(*frame, {{0, 0}, {70, 72}}), (Vec2{70, 72}));
    // The title is drawn in capitals and the caption as given, while the item record keeps the
    // title's original spelling for lookups.
    EXPECT_EQ(texts(f.h.context()), (std::vector<std::string>{"CUTOFF", "1.00 kHz"}));
    const gui::ItemRecord* cell = gui::find_item(f.h.context().items(), "Cutoff");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(static_cast<int>(cell->role), 17);
    EXPECT_EQ(cell->rect, (Rect{{0, 0}, {70, 72}}));
    // The item sits centred under the title; full Unicode capitals in the title only.
    EXPECT_FLOAT_EQ(p.painted->front().center().x, 35.0f);
    Fixture g;
    auto german = face_panel_frame("Größe", p.make(10, 10), "groß", 70, 72);
    g.paint(*german, {{0, 0}, {70, 72}});
    // The sharp s becomes two letters in capitals, so the drawn title is longer than the given
    // one; mapping character by character could not do this.
    EXPECT_EQ(texts(g.h.context()), (std::vector<std::string>{"GRÖSSE", "groß"}));
    EXPECT_NE(gui::find_item(g.h.context().items(), "Größe"), nullptr);
}

TEST(FacePowerPanel, HeaderGapWidensOnlyWithAnExtraItem) {
    // The header's second entry starts under the title by the gap: 2 points, or 8 with `extra`.
    const auto extra_top = [](bool with_extra) {
        Fixture f;
        Probes p;
        Shelf shelf;
        shelf.title = "Filter";
        shelf.items.push_back(p.make(50, 60));
        if (with_extra) shelf.extra = p.make(18, 18);
        auto panel = power_panel(std::move(shelf));
        f.paint_measured(*panel);
        const gui::ItemRecord* cell = gui::find_item(f.h.context().items(), "shelf:Filter");
        EXPECT_NE(cell, nullptr);
        if (cell != nullptr) {
            EXPECT_EQ(static_cast<int>(cell->role), 14);
        }
        return *p.painted;
    };
    const auto plain = extra_top(false);
    ASSERT_EQ(plain.size(), 1u);
    // Card inset 12, header 108 wide, then the row gap 16: the wrap starts at 12 + 108 + 16.
    EXPECT_EQ(plain[0].min.x, 136.0f);
    // Without the extra item the 60-high probe is the tallest part of the row, so it starts right
    // at the card inset.
    EXPECT_EQ(plain[0].min.y, 12.0f);
    const auto with = extra_top(true);
    ASSERT_EQ(with.size(), 2u);
    // Painted first: the extra item, 8 under the title, in the header's column.
    EXPECT_EQ(with[0].min.x, 12.0f);
    Fixture t;
    // The height of the title depends on the font, so it is measured instead of written down. The
    // text, the role and the wrap width of 108 have to match the panel's header, or the expected
    // position below would be off.
    const float title_h = [&] {
        gui::Vec2 s;
        (void)t.h.frame(gui::in_panel([&] {
            TextItem title("FILTER", TextRole::heading);
            title.wrap_width = 108.0f;
            s = title.measure({t.h.context(), gui::WidgetId::named("m")}, Theme{});
        }));
        return s.y;
    }();
    // The row centres the header (title + 8 + 18) beside the 60-high wrap.
    const float header_h = title_h + 8.0f + 18.0f;
    // With a title 20 high, for example, the header is 46 high and starts 7 below the inset, so
    // the extra item would sit at 12 + 7 + 20 + 8 = 47.
    EXPECT_FLOAT_EQ(with[0].min.y, 12.0f + (60.0f - header_h) * 0.5f + title_h + 8.0f);
}

}  // namespace
}  // namespace kivel::faceplate::face
