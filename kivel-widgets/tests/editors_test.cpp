/*
 * Drives the curve editor and the ADSR display through a GUI harness with synthetic pointer input,
 * and checks both the shapes they paint and the values they hand back. The two fixtures play the
 * caller: a frame gives the widget a copy of the stored value, and the copy replaces it only when
 * the result reports a change or a release. The rectangle of the latest frame turns curve or time
 * units into pixels, so a frame has to run before a pointer position is computed. The last test
 * skips the fixtures and feeds degenerate sizes to both widgets directly.
 */
#include "kivel/widgets/editors.hpp"

#include <gtest/gtest.h>

#include "widget_test_support.hpp"

namespace kivel::widgets {
namespace {

using dsp_ir::CurvePoint;
using gui::Vec2;
using test::shapes_of;
namespace shape = gui::shape;

const WidgetPalette kPal = WidgetPalette::defaults();

// A caller as the face is one: the editor gets a fresh copy of the stored curve every frame and
// the copy is committed when the editor says so.
struct CurveFixture {
    gui::Harness h = test::harness();
    std::vector<CurvePoint> stored;
    int commits = 0;
    gui::Rect rect;
    // The closure keeps `this`, so a copied or moved fixture would still draw into the old object;
    // the tests construct one in place and leave it there.
    std::function<void()> build = gui::in_panel([this] {
        std::vector<CurvePoint> copy = stored;
        const CurveEditResult r = curve_editor(h.context(), gui::WidgetId(11), copy, std::nullopt, std::nullopt,
                                               {100, 100}, kPal);
        rect = r.response.rect;
        if (r.changed) {
            stored = copy;
            ++commits;
        }
    });
    // ASSERT_TRUE returns from this helper only, so after a failed frame the calling test carries
    // on.
    void frame() { ASSERT_TRUE(h.frame(build).has_value()); }
    // A point's place, one pixel in from the far edges (which lie outside the widget).
    Vec2 at(double x, double y) {
        // Curve y grows upwards and screen y downwards, hence the subtraction: with the 100-pixel
        // size, (0.3, 0.5) is 30 pixels right of the left edge and 50 above the bottom.
        return {std::min(rect.min.x + static_cast<float>(x) * 100.0f, rect.max.x - 1),
                std::min(rect.max.y - static_cast<float>(y) * 100.0f, rect.max.y - 1)};
    }
    void drag(Vec2 from, Vec2 to) {
        frame();
        h.drag(from, to, 4, build);
        frame();
    }
    void double_click(Vec2 p) {
        frame();
        h.click(p, build);
        h.click(p, build);
        frame();
    }
};

// Points 0 and 1 carry a nonzero tension, so a drag that reset it would fail the comparison in the
// drag cases.
const std::vector<CurvePoint> kFour = {{0, 0, 0.5}, {0.3, 0.5, 0.2}, {0.6, 0.2, 0}, {1, 1, 0}};

TEST(CurveEditor, DraggingPointsKeepsEndsAndNeighbours) {
    const struct {
        std::size_t index;
        Vec2 to;  // in curve units
        CurvePoint want;
    } cases[] = {
        {0, {0.3f, 0.4f}, {0, 0.4, 0.5}},       // sideways: x stays 0
        {3, {0.2f, 0.7f}, {1, 0.7, 0}},         // the last point keeps x 1
        {1, {0.9f, 0.9f}, {0.6, 0.9, 0.2}},     // stops at the right neighbour
        {1, {-0.5f, 1.5f}, {0, 1, 0.2}},        // and at the left one; y clamped
    };
    for (const auto& c : cases) {
        CurveFixture f;
        f.stored = kFour;
        f.frame();
        // The first point is pressed at max.y - 1, one pixel above its true place, yet is expected
        // at 0.4 and not 0.39: a dragged point goes to the pointer, it is not shifted by the
        // distance travelled.
        f.drag(f.at(kFour[c.index].x, kFour[c.index].y), f.at(c.to.x, c.to.y));
        EXPECT_NEAR(f.stored[c.index].x, c.want.x, 1e-6) << c.index;
        EXPECT_NEAR(f.stored[c.index].y, c.want.y, 1e-6) << c.index;
        EXPECT_EQ(f.stored[c.index].tension, c.want.tension);
        EXPECT_EQ(f.commits, 1);
        EXPECT_EQ(f.stored.size(), 4u);
    }
}

TEST(CurveEditor, GrabReachIs18Points) {
    for (const float off : {18.0f, 19.0f}) {
        CurveFixture f;
        f.stored = kFour;
        f.frame();
        // The other points are at least 30 pixels away sideways, so only point 1 can be in reach.
        const Vec2 p = f.at(0.3, 0.5) + Vec2{0, -off};
        f.drag(p, p + Vec2{0, -10});
        // A y still at exactly 0.5 means the point was not grabbed, which is expected at 19 and
        // not at 18.
        EXPECT_EQ(f.stored[1].y == 0.5, off > 18.0f) << off;
        EXPECT_EQ(f.commits, 1);  // a drag's end commits, grabbed or not
    }
}

TEST(CurveEditor, HeldHandleIsLargerWhileDragged) {
    CurveFixture f;
    f.stored = kFour;
    f.frame();
    f.h.move_to(f.at(0.6, 0.2));
    f.h.set_button(0, true);
    f.frame();
    f.h.move_to(f.at(0.6, 0.2) + Vec2{0, -5});
    f.frame();
    // Two circles per point in point order, so point i has indices 2i and 2i + 1: circles[4] and
    // circles[5] belong to the held point 2, circles[0] to point 0.
    const auto circles = shapes_of<shape::Circle>(f.h.context());
    ASSERT_EQ(circles.size(), 8u);
    EXPECT_EQ(circles[4].radius, 5.0f);
    EXPECT_EQ(circles[0].radius, 4.0f);
    EXPECT_EQ(circles[5].stroke, (gui::Stroke{1.6f, kPal.accent}));
    EXPECT_EQ(f.commits, 0);  // nothing commits before the release
    f.h.set_button(0, false);
    f.frame();
    // Five of the 100 pixels raise y from 0.2 to 0.25.
    EXPECT_NEAR(f.stored[2].y, 0.25, 1e-6);
}

TEST(CurveEditor, DoubleClicksRemoveAndInsert) {
    CurveFixture f;
    f.stored = kFour;
    f.frame();
    f.double_click(f.at(0.3, 0.5));  // an interior point goes
    ASSERT_EQ(f.stored.size(), 3u);
    EXPECT_EQ(f.stored[1].x, 0.6);
    f.double_click(f.at(0, 0));  // the first point stays
    f.double_click(f.at(1, 1));  // and the last
    ASSERT_EQ(f.stored.size(), 3u);
    f.double_click(f.at(0.8, 0.9));  // empty space: a new point with tension 0
    ASSERT_EQ(f.stored.size(), 4u);
    // An x of 0.8 falls between 0.6 and 1, so the new point is at index 2: an insert keeps the
    // order by x.
    EXPECT_NEAR(f.stored[2].x, 0.8, 1e-6);
    EXPECT_NEAR(f.stored[2].y, 0.9, 1e-6);
    EXPECT_EQ(f.stored[2].tension, 0.0);
}

TEST(CurveEditor, OnePointNoLineNoInsert) {
    CurveFixture f;
    f.stored = {{0.5, 0.5, 0}};
    f.frame();
    EXPECT_TRUE(shapes_of<shape::Polyline>(f.h.context()).empty());
    EXPECT_EQ(shapes_of<shape::Circle>(f.h.context()).size(), 2u);
    // The two places lie left and right of the single point and more than 40 pixels from it,
    // outside the grab reach, so neither side of a lone point accepts an insert.
    f.double_click(f.at(0.1, 0.1));
    f.double_click(f.at(0.9, 0.1));
    EXPECT_EQ(f.stored.size(), 1u);
}

TEST(CurveEditor, UnorderedCurveStaysBetweenNeighbours) {
    CurveFixture f;
    // Point 2 has 0.8 before it and 0.2 after it. The allowed range runs from the smaller to the
    // larger of the two, so the drag to 0.95 stops at 0.8.
    f.stored = {{0, 0, 0}, {0.8, 0.5, 0}, {0.5, 0.5, 0}, {0.2, 0.5, 0}, {1, 1, 0}};
    f.frame();
    f.drag(f.at(0.5, 0.5), f.at(0.95, 0.5));
    EXPECT_NEAR(f.stored[2].x, 0.8, 1e-6);
    f.stored[1].x = std::numeric_limits<double>::quiet_NaN();
    f.drag(f.at(0.8, 0.5), f.at(1.5, 0.5));
    // A NaN fails both comparisons, so this pair also shows that the neighbour's NaN did not reach
    // the dragged point.
    EXPECT_GE(f.stored[2].x, 0.0);
    EXPECT_LE(f.stored[2].x, 1.0);
}

TEST(CurveEditor, OverlongCurveShowsANoteAndChangesNothing) {
    CurveFixture f;
    for (int i = 0; i < 5000; ++i) f.stored.push_back({i / 4999.0, 0.5, 0});
    const auto before = f.stored;
    f.frame();
    const auto texts = shapes_of<shape::Text>(f.h.context());
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].text.find("5000"), std::string::npos);
    EXPECT_TRUE(shapes_of<shape::Circle>(f.h.context()).empty());
    // Every point has y 0.5, so this press lands on the curve and would grab a point if editing
    // were still possible.
    f.drag(f.at(0.5, 0.5), f.at(0.5, 0.9));
    f.double_click(f.at(0.5, 0.5));
    EXPECT_EQ(f.stored, before);
    // Zero also rules out the commit that an ordinary drag's end gives even when it grabbed
    // nothing.
    EXPECT_EQ(f.commits, 0);
}

struct AdsrFixture {
    gui::Harness h = test::harness();
    AdsrEdit stored{0.5, 0.5, 0.5, 0.5, 2, 2, 2};
    std::vector<std::uint8_t> released;
    AdsrEdit seen;
    gui::Rect rect;
    std::function<void()> build = gui::in_panel([this] {
        AdsrEdit copy = stored;
        const AdsrEditResult r = adsr_display(h.context(), gui::WidgetId(12), copy, {220, 120}, kPal);
        rect = r.response.rect;
        seen = copy;
        // Nothing is stored while the drag lasts, so values dragged in earlier frames have to be
        // present in the copy of the frame that reports the release.
        if (r.released) {
            released.push_back(*r.released);
            stored = copy;
        }
    });
    void frame() { ASSERT_TRUE(h.frame(build).has_value()); }
    // The plot is inset by 10 pixels on each side, which leaves 200 by 100 of the 220 by 120 size.
    float x0() const { return rect.min.x + 10; }
    // Pixels per second at the stored values' time scale.
    float per_s() const { return 200.0f / static_cast<float>(adsr_time_scale(stored).span_s); }
};

TEST(AdsrDisplay, LayoutAndAttackDrag) {
    AdsrFixture f;
    f.frame();
    const auto line = shapes_of<shape::Polyline>(f.h.context());
    ASSERT_EQ(line.size(), 1u);
    ASSERT_EQ(line[0].points.size(), 5u);
    // Taken before the drag, since the release changes `stored` and with it the scale.
    const float u = f.per_s();
    EXPECT_FLOAT_EQ(line[0].points[1].x, f.x0() + 0.5f * u);
    EXPECT_EQ(line[0].points[1].y, f.rect.min.y + 10);
    EXPECT_FLOAT_EQ(line[0].points[2].y, f.rect.max.y - 10 - 0.5f * 100);
    EXPECT_FLOAT_EQ(line[0].points[3].y, line[0].points[2].y);  // the sustain segment
    EXPECT_FLOAT_EQ(line[0].points[4].x, f.x0() + 200);
    const auto circles = shapes_of<shape::Circle>(f.h.context());
    // Two circles for each of the three handles.
    ASSERT_EQ(circles.size(), 6u);
    EXPECT_EQ(circles[0].radius, 4.5f);

    // The scale of the press holds for the whole drag: a second past the peak is a second more.
    f.h.drag(line[0].points[1], {line[0].points[1].x + u, line[0].points[1].y}, 4, f.build);
    f.frame();
    EXPECT_EQ(f.released, (std::vector<std::uint8_t>{0}));
    EXPECT_NEAR(f.stored.attack_s, 1.5, 1e-4);
    EXPECT_DOUBLE_EQ(f.stored.decay_s, 0.5);
}

TEST(AdsrDisplay, DecayReleaseKeepsDraggedValues) {
    AdsrFixture f;
    f.frame();
    const auto pts = shapes_of<shape::Polyline>(f.h.context())[0].points;
    // Decay to its full time and sustain to the top; the caller commits what the release reports.
    f.h.drag(pts[2], {pts[2].x + 0.25f * f.per_s(), f.rect.min.y}, 4, f.build);
    f.frame();
    EXPECT_EQ(f.released, (std::vector<std::uint8_t>{1}));
    EXPECT_NEAR(f.stored.decay_s, 0.75, 0.01);
    // The pointer ends at the widget's top edge, 10 pixels above the plot, so sustain is clamped
    // to 1.
    EXPECT_DOUBLE_EQ(f.stored.sustain, 1.0);
    EXPECT_DOUBLE_EQ(f.stored.attack_s, 0.5);
}

TEST(AdsrDisplay, TimeAxisSpansTheEnvelopesOwnTimes) {
    // Short and long envelopes both fill most of the width rather than a line at its left.
    for (const AdsrEdit e : {AdsrEdit{0.005, 0.1, 0.5, 0.1, 10, 10, 10},
                             AdsrEdit{0.35, 0.5, 0.7, 0.45, 10, 10, 10}}) {
        AdsrFixture f;
        f.stored = e;
        f.frame();
        const auto pts = shapes_of<shape::Polyline>(f.h.context())[0].points;
        EXPECT_GT(pts[4].x - pts[0].x, 0.7f * 200) << e.attack_s;
        EXPECT_LE(pts[4].x, f.x0() + 200.01f) << e.attack_s;
        EXPECT_GE(adsr_time_scale(e).span_s, 0.05);
    }
}

TEST(AdsrDisplay, ZeroMaximumAndNoPointerAtStart) {
    AdsrFixture f;
    f.stored.release_max_s = 0;
    f.frame();
    const auto pts = shapes_of<shape::Polyline>(f.h.context())[0].points;
    // The stored release of 0.5 s exceeds the zero maximum and is drawn with no length.
    EXPECT_EQ(pts[4].x, pts[3].x);
    f.h.drag(pts[4] + Vec2{0, 1}, pts[4] + Vec2{40, 1}, 4, f.build);
    f.frame();
    // `release_s` starts at 0.5 and changes only through a commit, so 0.0 shows that the drag was
    // reported and that its 40 pixels were held to the zero maximum.
    EXPECT_EQ(f.stored.release_s, 0.0);

    // Starts as 7, which neither call should return, so an untouched value cannot pass for a
    // result.
    std::optional<std::uint8_t> picked = 7;
    ASSERT_TRUE(f.h.frame([&] {
        gui::Response start;
        start.id = gui::WidgetId(99);
        start.drag_started = true;
        picked = pick_adsr_handle(f.h.context(), start, {Vec2{0, 0}, Vec2{1, 1}, Vec2{2, 2}}, std::nullopt);
    }).has_value());
    EXPECT_EQ(picked, std::nullopt);
    // The pointer at (1, 0) is exactly one unit from all three handles.
    ASSERT_TRUE(f.h.frame([&] {
        gui::Response start;
        start.id = gui::WidgetId(99);
        start.drag_started = true;
        // A tie goes to the lower index.
        picked = pick_adsr_handle(f.h.context(), start, {Vec2{0, 0}, Vec2{2, 0}, Vec2{2, 0}}, Vec2{1, 0});
    }).has_value());
    EXPECT_EQ(picked, std::uint8_t{0});
}

TEST(Editors, DegenerateSizesRunClean) {
    auto h = test::harness();
    std::vector<CurvePoint> curve = kFour;
    AdsrEdit e{};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const Vec2 size : {Vec2{0, 0}, Vec2{nan, nan}, Vec2{-3, 5}}) {
        ASSERT_TRUE(h.frame(gui::in_panel([&] {
            // The two optional arguments that the fixture leaves empty are NaN here, on top of the
            // odd sizes.
            curve_editor(h.context(), gui::WidgetId(1), curve, nan, nan, size, kPal);
            adsr_display(h.context(), gui::WidgetId(2), e, size, kPal);
        })).has_value());
    }
    EXPECT_EQ(curve, kFour);
}

}  // namespace
}  // namespace kivel::widgets
