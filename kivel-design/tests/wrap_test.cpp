/*
 * Checks the spacing scale, the row breaking in wrap_rows, and Wrap's measuring and painting on
 * top of it. The row tests pass plain sizes and need no context. The Wrap tests use Probe children
 * of fixed size, which record where they were painted and how often they were measured. Sizes are
 * small whole numbers, so floats can be compared exactly.
 */
#include <gtest/gtest.h>

#include "kivel/design/wrap.hpp"
#include "primitive_test_support.hpp"

namespace kivel::design {
namespace {

using gui::Rect;
using gui::Vec2;
using test::Probe;

TEST(SpacingSteps, FixedScaleAndLastEntryBeyondIt) {
    const float expected[] = {0, 2, 4, 8, 12, 16, 24, 32};
    for (std::uint8_t s = 0; s < 8; ++s) EXPECT_EQ(spacing_points(s), expected[s]) << int(s);
    EXPECT_EQ(spacing_points(8), 32.0f);
    EXPECT_EQ(spacing_points(255), 32.0f);
}

struct RowCase {
    const char* name;
    float max_width;
    SpacingStep gap;
    std::vector<Vec2> sizes;
    std::vector<WrapRow> rows;
};

TEST(WrapRows, BreaksOnlyWhenTheRowWouldExceedTheMaximum) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const RowCase cases[] = {
        {"third of three starts a row", 300, 3, {{100, 10}, {100, 30}, {100, 20}},
         {{0, 2, 208, 30}, {2, 1, 100, 20}}},
        {"exact fill stays", 316, 3, {{100, 10}, {100, 10}, {100, 10}}, {{0, 3, 316, 10}}},
        {"empty", 300, 3, {}, {}},
        {"too wide alone", 50, 3, {{120, 40}}, {{0, 1, 120, 40}}},
        {"too wide between", 150, 0, {{40, 5}, {200, 6}, {40, 7}}, {{0, 1, 40, 5}, {1, 1, 200, 6}, {2, 1, 40, 7}}},
        {"nan height leaves the row height", 300, 0, {{10, 12}, {10, nan}}, {{0, 2, 20, 12}}},
        {"new row's height starts at 0", 300, 1, {{200, 50}, {200, 5}}, {{0, 1, 200, 50}, {1, 1, 200, 5}}},
    };
    for (const RowCase& c : cases) {
        // The scale is left at its default. Step 3 is 8 points, so two widths of 100 come to 208
        // and three to 316.
        EXPECT_EQ(wrap_rows(c.max_width, c.gap, c.sizes), c.rows) << c.name;
    }
}

TEST(WrapRows, GapScalesWithTheContext) {
    const std::vector<Vec2> sizes{{100, 10}, {100, 10}};
    // At scale 2 the gap of 8 becomes 16, so the pair needs 216; the maximum itself is not scaled,
    // and 215 breaks the row.
    EXPECT_EQ(wrap_rows(215, 3, sizes, 2.0f), (std::vector<WrapRow>{{0, 1, 100, 10}, {1, 1, 100, 10}}));
    EXPECT_EQ(wrap_rows(216, 3, sizes, 2.0f), (std::vector<WrapRow>{{0, 2, 216, 10}}));
}

TEST(Wrap, MeasuresAndPaintsRowsTopAlignedAtMeasuredSizes) {
    auto h = test::harness();
    auto painted = std::make_shared<std::vector<Rect>>();
    std::vector<PrimitivePtr> children;
    children.push_back(std::make_unique<Probe>(Vec2{100, 10}, painted));
    children.push_back(std::make_unique<Probe>(Vec2{100, 30}, painted));
    children.push_back(std::make_unique<Probe>(Vec2{100, 20}, painted));
    Wrap wrap(std::move(children), 300, 3, 2);
    // A granted rectangle narrower than the rows is not consulted.
    const auto result = test::paint_once(h, wrap, {}, Rect{{10, 20}, {60, 40}});
    // The wider row sets the width, 208. The heights are the tallest child of each row, 30 and 20,
    // with a row gap of 4.
    EXPECT_EQ(result.measured, (Vec2{208, 30 + 4 + 20}));
    // The first child keeps its height of 10 in a row 30 high, and the second row starts at 20 +
    // 30 + 4 = 54.
    EXPECT_EQ(*painted, (std::vector<Rect>{{{10, 20}, {110, 30}}, {{118, 20}, {218, 50}}, {{10, 54}, {110, 74}}}));
    EXPECT_TRUE(result.actions.empty());
}

TEST(Wrap, EmptyMeasuresZeroAndPaintsNothing) {
    auto h = test::harness();
    Wrap wrap({}, 300, 3, 3);
    const auto result = test::paint_once(h, wrap);
    EXPECT_EQ(result.measured, (Vec2{0, 0}));
    // The panel records no shape of its own, so the record must be empty.
    EXPECT_TRUE(h.context().shapes().empty());
}

TEST(Wrap, MeasuresEachChildOncePerOperation) {
    auto h = test::harness();
    std::vector<PrimitivePtr> children;
    for (int i = 0; i < 5; ++i) children.push_back(std::make_unique<Probe>(Vec2{30, 30}));
    std::vector<const Probe*> probes;
    // Taken before the vector is moved; the probes stay where they are on the heap and Wrap owns
    // them from then on.
    for (const auto& c : children) probes.push_back(static_cast<const Probe*>(c.get()));
    Wrap wrap(std::move(children), 100, 1, 1);
    (void)test::paint_once(h, wrap);
    // One from measure and one from paint. Three children fill 94 of 100 and the other two wrap,
    // so the second row costs no further measuring.
    for (const Probe* p : probes) EXPECT_EQ(p->measures, 2);
}

}  // namespace
}  // namespace kivel::design
