/*
 * Checks how a dashed path is cut into pieces, and how overlapping interactive areas share the
 * pointer. The dash tests call dash_pieces directly and compare the points with positions worked
 * out by hand or clipped from the full result, so they need no frame. The overlap test runs a
 * harness for several frames, because hover is settled from one frame to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kivel/gui/harness.hpp"

namespace kivel::gui {
namespace {

// Sums the segments, so a dash bent round a corner is measured along the path: 3 before the corner
// and 2 after give 5. Fewer than two points give 0.
float length_of(const std::vector<Vec2>& piece) {
    float l = 0.0f;
    for (std::size_t i = 1; i < piece.size(); ++i) l += std::hypot(piece[i].x - piece[i - 1].x, piece[i].y - piece[i - 1].y);
    return l;
}

TEST(DashedPath, DashesOfTheGivenLengthRunOnRoundCorners) {
    // 30 along x, then 20 down: dashes of 5 with gaps of 4 start at 0, 9, 18, 27 (over the
    // corner at 30), 36, 45.
    const shape::DashedPath path{{{0, 0}, {30, 0}, {30, 20}}, false, 5, 4, {1, Color::opaque(1, 2, 3)}};
    const auto pieces = dash_pieces(path);
    ASSERT_EQ(pieces.size(), 6u);
    for (const auto& p : pieces) EXPECT_NEAR(length_of(p), 5.0f, 1e-4f);
    // The corner stays as a point of its own; without it the dash would cut straight from {27, 0}
    // to {30, 2}.
    EXPECT_EQ(pieces[3], (std::vector<Vec2>{{27, 0}, {30, 0}, {30, 2}}));
    EXPECT_EQ(pieces[5].front(), (Vec2{30, 15}));
    EXPECT_EQ(pieces[5].back(), (Vec2{30, 20}));
}

TEST(DashedPath, ClosedPathsComeBackAndBadPatternsStaySafe) {
    const shape::DashedPath square{{{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true, 4, 3, {1, Color::opaque(1, 1, 1)}};
    const auto pieces = dash_pieces(square);
    // 40 around: dashes at 0, 7, 14, 21, 28 and 35, the last ending 1 short of the start.
    ASSERT_EQ(pieces.size(), 6u);
    // The closing side runs from {0, 10} back to {0, 0} and covers lengths 30 to 40. The dash from
    // 35 to 39 therefore ends at y = 1.
    EXPECT_EQ(pieces.back().back(), (Vec2{0, 1}));

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(dash_pieces({{{0, 0}, {10, 0}}, false, 0, 3, {}}).size(), 1u);   // no pattern: solid
    EXPECT_EQ(dash_pieces({{{0, 0}, {10, 0}}, false, nan, 3, {}}).size(), 1u);
    // A point that is not finite, or a path of a single point, gives no pieces at all, unlike a
    // useless pattern, which falls back to one solid piece.
    EXPECT_TRUE(dash_pieces({{{0, 0}, {nan, 0}}, false, 4, 3, {}}).empty());
    EXPECT_TRUE(dash_pieces({{{0, 0}}, true, 4, 3, {}}).empty());
    // A finite but enormous length would ask for some 1e29 dashes, so the count stops at the
    // limit.
    EXPECT_EQ(dash_pieces({{{0, 0}, {1e30f, 0}}, false, 4, 3, {}}).size(), kMaxDashes);
    EXPECT_TRUE(dash_pieces({{{0, 0}, {inf, 0}}, false, 4, 3, {}}).empty());
    // A zero gap gives back-to-back dashes.
    EXPECT_EQ(dash_pieces({{{0, 0}, {12, 0}}, false, 4, 0, {}}).size(), 3u);
}

TEST(DashedPath, AClipKeepsTheDashesThatShowInTheirPlaces) {
    // Dashes are counted from the path's start, not from the clip's edge: the one from 99 to 104
    // shows as 100 to 104, and the one from 198 to 203 as 198 to 200.
    const shape::DashedPath path{{{0, 50}, {1000, 50}, {1000, 1000}}, false, 5, 4, {1, Color::opaque(1, 2, 3)}};
    const Rect clip{{100, 0}, {200, 100}};
    const auto full = dash_pieces(path);
    const auto seen = dash_pieces(path, clip);
    std::vector<std::vector<Vec2>> expected;
    for (const auto& piece : full) {
        // Horizontal pieces on y = 50, cut to 100..200.
        const float a = std::max(piece.front().x, 100.0f);
        const float b = std::min(piece.back().x, 200.0f);
        if (piece.front().y == 50 && piece.back().y == 50 && a < b) expected.push_back({{a, 50}, {b, 50}});
    }
    ASSERT_EQ(seen.size(), expected.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
        ASSERT_EQ(seen[i].size(), 2u);
        EXPECT_NEAR(seen[i][0].x, expected[i][0].x, 1e-3f);
        EXPECT_NEAR(seen[i][1].x, expected[i][1].x, 1e-3f);
    }
    // A path far longer than the dash limit still shows its visible part.
    const shape::DashedPath huge{{{-1e6f, 50}, {1e6f, 50}}, false, 5, 4, {1, Color::opaque(1, 2, 3)}};
    // Dash 111122, counted from 0, starts at x = 98 and dash 111133 at x = 197, so twelve show.
    // The ones before the clip must not use up the limit.
    EXPECT_EQ(dash_pieces(huge, clip).size(), 12u);
}

TEST(Overlap, ABackgroundLetsLaterItemsTakeHoverAndClicks) {
    auto h = Harness::create(1.0f, {400, 300});
    ASSERT_TRUE(h.has_value());
    const Rect back{{10, 10}, {300, 200}};
    const Rect front{{50, 50}, {100, 100}};
    Response rb, rf, cell;
    const auto build = in_panel([&] {
        // Submission order sets the priority: the box comes last and takes the pointer from the
        // background. The cell senses hover alone and stays hovered beneath both.
        cell = h->context().interact(back, WidgetId::named("cell"), Sense::hover, Overlap::allow);
        rb = h->context().interact(back, WidgetId::named("bg"), Sense::click, Overlap::allow);
        rf = h->context().interact(front, WidgetId::named("box"), Sense::click);
    });
    h->move_to({70, 70});
    // The panel's first frame has no hovered window; the second hands hover to the box.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(h->frame(build).has_value());
    EXPECT_TRUE(cell.hovered);
    EXPECT_TRUE(rf.hovered);
    EXPECT_FALSE(rb.hovered);
    int front_clicks = 0, back_clicks = 0;
    // A click spans several frames and each overwrites the responses, so clicks are added up frame
    // by frame.
    const auto counting = [&] {
        build();
        front_clicks += rf.clicked;
        back_clicks += rb.clicked;
    };
    h->click({70, 70}, counting);
    EXPECT_EQ(front_clicks, 1);
    EXPECT_EQ(back_clicks, 0);
    // This point is inside the background and outside the box; the extra frame lets hover move
    // over before the press.
    h->move_to({200, 150});
    ASSERT_TRUE(h->frame(build).has_value());
    h->click({200, 150}, counting);
    EXPECT_EQ(back_clicks, 1);
    EXPECT_EQ(front_clicks, 1);
}

}  // namespace
}  // namespace kivel::gui
