/*
 * Checks the cell that wraps one inner primitive of a face, from its measured size to the id it
 * takes. A painted cell has to leave an item record with its label, role, rectangle and hover
 * state, and still let a click through to the widget inside. Its id comes from the label and the
 * whole-number position, so the last test pins how floats become 32-bit integers.
 */
#include <gtest/gtest.h>

#include <limits>
#include <set>

#include "kivel/faceplate/face_cell.hpp"
#include "primitive_test_support.hpp"

namespace kivel::faceplate {
namespace {

using design::test::Probe;
using gui::Rect;
using gui::Vec2;

// A button over its whole rectangle, counting its clicks.
struct Button final : Primitive {
    // Borrowed from the test: the frame closure makes a new Button on each run, so a count kept
    // inside it would be lost.
    int* clicks;
    explicit Button(int* c) : clicks(c) {}
    Vec2 measure(const GuiArea&, const Theme&) const override { return {80, 30}; }
    void paint(const GuiArea& area, const Theme&, Rect r, ActionQueue&) override {
        if (area.context.interact(r, area.id.with("button"), gui::Sense::click).clicked) ++*clicks;
    }
};

TEST(FaceCell, MeasuresItsInner) {
    auto h = design::test::harness();
    FaceCell empty("region:empty", 10, std::make_unique<Probe>(Vec2{0, 0}));
    EXPECT_EQ(design::test::paint_once(h, empty).measured, (Vec2{0, 0}));
    FaceCell sized("region:sized", 10, std::make_unique<Probe>(Vec2{33, 44}));
    EXPECT_EQ(design::test::paint_once(h, sized).measured, (Vec2{33, 44}));
}

TEST(FaceCell, ReportsItsRegionAndLetsClicksReachTheWidgetsInside) {
    auto h = design::test::harness();
    int clicks = 0;
    auto painted = std::make_shared<std::vector<Rect>>();
    const Rect r{{40, 50}, {120, 80}};
    const auto build = gui::in_panel([&] {
        auto cell = FaceCell::make(kRoutingDetailLabel, kRoutingDetailRole, std::make_unique<Button>(&clicks));
        ActionQueue q;
        cell->paint({h.context(), gui::WidgetId::named("face")}, {}, r, q);
    });
    h.move_to(r.center());
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h.frame(build).has_value());
    // The record is read before h.click, which is handed build to run again; the hover check at
    // the end looks the item up anew.
    const gui::ItemRecord* item = gui::find_item(h.context().items(), "region:routing-detail");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(static_cast<int>(item->role), 14);
    EXPECT_EQ(item->rect, r);
    EXPECT_TRUE(item->state.hovered);
    EXPECT_FALSE(item->state.disabled);
    h.click(r.center(), build);
    EXPECT_EQ(clicks, 1);
    h.click(r.center(), build);
    EXPECT_EQ(clicks, 2);
    h.move_to({500, 500});
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_FALSE(gui::find_item(h.context().items(), "region:routing-detail")->state.hovered);
}

TEST(FaceCell, IdsFollowLabelAndPositionAlsoInImGuisBits) {
    const FaceCell cell("region:mod", 10, nullptr);
    const FaceCell other("region:other", 10, nullptr);
    const gui::WidgetId area = gui::WidgetId::named("face");
    const std::vector<gui::WidgetId> ids = {cell.id_at(area, {10, 20}), cell.id_at(area, {10, 21}),
                                            cell.id_at(area, {11, 20}), other.id_at(area, {10, 20})};
    // A set drops duplicates, so a size of four shows that changing x, y or the label by itself
    // changes the id, both in full and folded to 32 bits.
    std::set<std::uint64_t> wide;
    std::set<std::uint32_t> folded;
    for (const auto id : ids) {
        wide.insert(id.value());
        folded.insert(id.folded());
    }
    EXPECT_EQ(wide.size(), ids.size());
    EXPECT_EQ(folded.size(), ids.size());
    // The fraction is dropped: the same cell a fraction of a point away keeps its id.
    EXPECT_EQ(cell.id_at(area, {10.7f, 20.2f}), cell.id_at(area, {10, 20}));
}

TEST(FaceCell, CoordinatesSaturateIntoThirtyTwoBits) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Fractions are cut toward zero: -3.9 gives -3, where a floor would give -4. The last case is
    // the largest float below 2^31, which must convert exactly instead of saturating.
    const std::pair<float, std::int32_t> cases[] = {
        {0.0f, 0},        {3.9f, 3},          {-3.9f, -3},        {nan, 0},
        {1e10f, INT32_MAX}, {-1e10f, INT32_MIN}, {inf, INT32_MAX}, {-inf, INT32_MIN},
        {2147483520.0f, 2147483520},
    };
    for (const auto& [v, expected] : cases) EXPECT_EQ(saturating_i32(v), expected) << v;
}

}  // namespace
}  // namespace kivel::faceplate
