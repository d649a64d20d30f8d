/*
 * Paints a knob dial in the harness and reads back its lines, circles and arcs, the value it
 * writes and the changes it reports. `DialFixture` builds the dial anew each frame through the
 * replaceable `make`, so a test varies steps, modulation, size or the live marker by swapping that
 * function. The dial works on `value` by reference, so corrections and drags show up there
 * directly. Expected angles follow one mapping: position v sits at 135 + 270v degrees, clockwise
 * from the right.
 */
#include "kivel/widgets/knob.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widget_test_support.hpp"

namespace kivel::widgets {
namespace {

using gui::Vec2;
using test::shapes_of;
namespace shape = gui::shape;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct DialFixture {
    gui::Harness h = test::harness();
    float value = 0.0f;
    std::function<KnobDial(float&)> make = [](float& v) { return KnobDial::make(v); };
    gui::Response last;
    int changes = 0;
    std::function<void()> build = gui::in_panel([this] {
        last = paint_knob(make(value), h.context(), gui::WidgetId(3));
        if (last.changed) ++changes;
    });
    void frame() { ASSERT_TRUE(h.frame(build).has_value()); }
    // Press on the dial, move by `step` for `frames` frames (button held), without releasing.
    void press_and_move(Vec2 step, int frames) {
        // This frame fills `last.rect`, from which the press position is taken.
        frame();
        Vec2 p = last.rect.center();
        h.move_to(p);
        h.set_button(0, true);
        frame();
        for (int i = 0; i < frames; ++i) {
            p = p + step;
            h.move_to(p);
            frame();
        }
    }
    void release() {
        h.set_button(0, false);
        frame();
    }
    // Needs a painted frame first: the pointer is the last line drawn, and pop_back on an empty
    // vector is undefined.
    std::vector<shape::Line> ticks() {
        auto lines = shapes_of<shape::Line>(h.context());
        lines.pop_back();  // the pointer
        return lines;
    }
    int lit() {
        int n = 0;
        for (const auto& l : ticks()) n += l.stroke.color == WidgetPalette::defaults().accent;
        return n;
    }
};

TEST(KnobDial, TicksLightUpToThePosition) {
    // Ticks are spread evenly from 0 to 1, so 0.5 lights six of eleven. Fewer than two steps act
    // as two: 0.4 snaps to 0 and 0.6 to 1. With 12 steps, 0.5 * 11 = 5.5 rounds up to 6, which
    // gives 6/11 and seven lit ticks.
    const struct {
        std::optional<std::uint32_t> steps;
        float value;
        std::size_t ticks;
        int lit;
        float written;
    } cases[] = {
        {{}, 0.0f, 11, 1, 0.0f},
        {{}, 0.5f, 11, 6, 0.5f},
        {{}, 1.0f, 11, 11, 1.0f},
        {{}, 0.29995f, 11, 4, 0.29995f},  // 0.00005 below a tick still lights it
        {{}, 1.7f, 11, 11, 1.0f},
        {{}, kNaN, 11, 1, 0.0f},
        {0u, 0.4f, 2, 1, 0.0f},
        {1u, 0.6f, 2, 2, 1.0f},
        {12u, 0.5f, 12, 7, 6.0f / 11.0f},
    };
    for (const auto& c : cases) {
        DialFixture f;
        f.value = c.value;
        if (c.steps) f.make = [n = *c.steps](float& v) { return KnobDial::make(v).with_steps(n); };
        f.frame();
        EXPECT_FLOAT_EQ(f.value, c.written) << c.value;
        EXPECT_EQ(f.ticks().size(), c.ticks);
        EXPECT_EQ(f.lit(), c.lit) << c.value;
        // Clamping, snapping or replacing a NaN rewrites the value but is not reported as a
        // change.
        EXPECT_EQ(f.changes, 0);
    }
}

TEST(KnobDial, VerticalDragSensitivity) {
    // The drag is 100 pixels upwards in all. It adds 0.5 at the plain rate, 0.005 a pixel, and 0.1
    // with shift; ctrl held along with shift brings the plain rate back.
    const struct {
        bool shift, ctrl;
        float want;
    } cases[] = {{false, false, 0.75f}, {true, false, 0.35f}, {true, true, 0.75f}};
    for (const auto& c : cases) {
        DialFixture f;
        f.value = 0.25f;
        f.h.input().shift = c.shift;
        f.h.input().ctrl = c.ctrl;
        f.press_and_move({0, -20}, 5);
        f.release();
        EXPECT_NEAR(f.value, c.want, 1e-5);
        // One change for each move; the press and the release add none.
        EXPECT_EQ(f.changes, 5);
    }
}

TEST(KnobDial, SteppedDragAccumulatesUnsnapped) {
    DialFixture f;
    f.make = [](float& v) { return KnobDial::make(v).with_steps(12); };
    // Steps are 1/11 apart, so rounding tips at about 0.045. Five pixels make 0.025 and stay at 0,
    // ten make 0.05 and reach 1/11. Adding to the snapped value instead would start from 0 each
    // time and never leave it.
    f.press_and_move({0, -5}, 1);
    EXPECT_EQ(f.value, 0.0f);
    f.h.move_to(f.h.input().mouse.value() + Vec2{0, -5});
    f.frame();
    EXPECT_FLOAT_EQ(f.value, 1.0f / 11.0f);
    f.release();
    EXPECT_FLOAT_EQ(f.value, 1.0f / 11.0f);
}

TEST(KnobDial, AtTheEndStillChangedHorizontalNothing) {
    DialFixture f;
    f.value = 1.0f;
    f.press_and_move({0, -10}, 3);
    EXPECT_EQ(f.value, 1.0f);
    EXPECT_EQ(f.changes, 3);
    f.release();
    DialFixture g;
    g.value = 0.3f;
    g.press_and_move({10, 0}, 3);
    g.release();
    EXPECT_FLOAT_EQ(g.value, 0.3f);
    EXPECT_EQ(g.changes, 0);
}

float angle_of(Vec2 c, Vec2 p) {
    // The divisor is pi / 180. Negative results of atan2 are shifted to give 0 to 360, so a dial
    // angle of 378 comes out as 18.
    float a = std::atan2(p.y - c.y, p.x - c.x) / 0.017453292f;
    return a < 0 ? a + 360 : a;
}

TEST(KnobDial, ModulationArcSegments) {
    // The far end is clamped to the dial: 0.9 + 0.3 stops at 1 (405 degrees) and 0.25 - 0.5 at 0
    // (135). The counts fit segments of at most 6 degrees: 27 degrees take five segments, so six
    // points.
    const struct {
        float value, depth;
        std::size_t points;
        float from, to;
    } cases[] = {
        {0.9f, 0.3f, 6, 18, 45},      // 378 to 405 degrees
        {0.25f, -0.5f, 13, 202.5f, 135},
        {0.0f, 1.0f, 46, 135, 45},
    };
    for (const auto& c : cases) {
        DialFixture f;
        f.value = c.value;
        f.make = [d = c.depth](float& v) {
            KnobDial k = KnobDial::make(v);
            k.modulation = d;
            k.size = 56;
            return k;
        };
        f.frame();
        const auto arcs = shapes_of<shape::Polyline>(f.h.context());
        ASSERT_EQ(arcs.size(), 1u);
        const Vec2 centre = f.last.rect.center();
        ASSERT_EQ(arcs[0].points.size(), c.points);
        EXPECT_NEAR(angle_of(centre, arcs[0].points.front()), c.from, 1e-2);
        EXPECT_NEAR(angle_of(centre, arcs[0].points.back()), c.to, 1e-2);
        EXPECT_FLOAT_EQ(arcs[0].stroke.width, 2.0f);
    }
    for (const float depth : {0.0f, kNaN}) {
        DialFixture f;
        f.value = 0.5f;
        f.make = [depth](float& v) {
            KnobDial k = KnobDial::make(v);
            k.modulation = depth;
            return k;
        };
        f.frame();
        EXPECT_TRUE(shapes_of<shape::Polyline>(f.h.context()).empty());
    }
}

TEST(KnobDial, LiveDotAndGeometryOf40PointDial) {
    DialFixture f;
    f.value = 0.0f;
    f.make = [](float& v) {
        KnobDial k = KnobDial::make(v);
        k.live = 1.5f;
        return k;
    };
    f.frame();
    // Sizes scale from a 56-point dial, here by about 0.714: a radius of 22 becomes 15.71 and a
    // pointer length of 15 becomes 10.71.
    const float w = 40.0f / 56.0f;
    const Vec2 c = f.last.rect.center();
    const auto circles = shapes_of<shape::Circle>(f.h.context());
    ASSERT_EQ(circles.size(), 4u);
    EXPECT_NEAR(circles[0].radius, 15.71f, 0.005f);
    EXPECT_EQ(circles[1].stroke.width, 1.2f);
    // A live position of 1.5 is held to 1, the dial's end at 405 degrees, which `angle_of` gives
    // as 45.
    EXPECT_NEAR(angle_of(c, circles[2].center), 45, 1e-2);
    EXPECT_FLOAT_EQ(circles[2].radius, std::max(4.5f * w, 3.0f));
    const auto lines = shapes_of<shape::Line>(f.h.context());
    EXPECT_NEAR(lines[0].stroke.width, 1.43f, 0.005f);
    const shape::Line pointer = lines.back();
    EXPECT_EQ(pointer.stroke.width, 1.5f);
    EXPECT_NEAR(std::hypot(pointer.to.x - c.x, pointer.to.y - c.y), 10.71f, 0.005f);
    EXPECT_NEAR(angle_of(c, pointer.to), 135, 1e-2);
    // Painting stays inside the square.
    for (const auto& rec : f.h.context().shapes()) EXPECT_EQ(rec.clip, f.last.rect);

    f.make = [](float& v) {
        KnobDial k = KnobDial::make(v);
        k.live = kNaN;
        k.size = kNaN;
        return k;
    };
    f.frame();
    EXPECT_EQ(shapes_of<shape::Circle>(f.h.context()).size(), 2u);  // face and rim, no live dot
}

}  // namespace
}  // namespace kivel::widgets
