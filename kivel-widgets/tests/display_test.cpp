/*
 * Checks the shapes that the display widgets paint and how the switch and the fader answer the
 * mouse. Paint functions run through paint_frame on a fixed rectangle, while whole widgets are
 * laid out in a panel and measured against the rectangle in their Response. shapes_of picks the
 * shapes of one type out of the latest frame, and the checks index and count them, so they rest on
 * the order of painting. The expected coordinates hold for a scale of 1.
 */
#include "kivel/widgets/display.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "widget_test_support.hpp"

namespace kivel::widgets {
namespace {

using gui::Rect;
using gui::Vec2;
using test::paint_frame;
using test::shapes_of;
namespace shape = gui::shape;

const WidgetPalette kPal = WidgetPalette::defaults();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(DisplayGrid, LinesEvery24PointsClearOfTheEdge) {
    // The rectangle starts at 100, 200, so the first lines fall on 124 and 224. With a width of 73
    // the lines at 24 and 48 stay, while the one at 72 is dropped for lying 1 point from the edge.
    const struct {
        Vec2 size;
        std::vector<float> xs, ys;
    } cases[] = {
        {{20, 20}, {}, {}},
        {{50, 50}, {124}, {224}},
        {{48, 30}, {124}, {224}},  // the line at 48 would lie within 2 points of the edge
        {{73, 49}, {124, 148}, {224}},
    };
    for (const auto& c : cases) {
        auto h = test::harness();
        const Rect r = Rect::from_size({100, 200}, c.size);
        paint_frame(h, [&](gui::Painter& p) { paint_display_grid(p, r, kPal, 1.0f); });
        const auto rects = shapes_of<shape::RectShape>(h.context());
        // The filled face and the outline are two separate shapes, the face first.
        ASSERT_EQ(rects.size(), 2u);
        EXPECT_EQ(rects[0], (shape::RectShape{r, 4, kPal.surface, {}}));
        EXPECT_EQ(rects[1], (shape::RectShape{r, 4, {}, {1, kPal.border}}));
        std::vector<float> xs, ys;
        for (const auto& l : shapes_of<shape::Line>(h.context())) {
            EXPECT_EQ(l.stroke, (gui::Stroke{1, scaled(kPal.border, 0.3f)}));
            // Equal x at both ends marks a vertical line. Those are collected by x and must stop 1
            // point short of the top and bottom.
            if (l.from.x == l.to.x) {
                xs.push_back(l.from.x);
                EXPECT_EQ(l.from.y, r.min.y + 1);
                EXPECT_EQ(l.to.y, r.max.y - 1);
            } else {
                ys.push_back(l.from.y);
            }
        }
        EXPECT_EQ(xs, c.xs) << c.size.x;
        EXPECT_EQ(ys, c.ys) << c.size.y;
    }
}

TEST(BarDisplay, FullBarAndSlots) {
    auto h = test::harness();
    const Rect r = Rect::from_size({10, 10}, {100, 40});
    const float one[] = {1.0f};
    paint_frame(h, [&](gui::Painter& p) { paint_bar_display(p, r, one, kPal, 1.0f); });
    auto rects = shapes_of<shape::RectShape>(h.context());
    ASSERT_EQ(rects.size(), 3u);
    // The single slot spans all 100 points and the bar leaves 1.5 of them free on its right: 10 +
    // 100 - 1.5 = 108.5. Above and below it keeps 1 point clear, hence 11 to 49.
    EXPECT_EQ(rects[2], (shape::RectShape{{{10, 11}, {108.5f, 49}}, 1, scaled(kPal.accent, 0.85f), {}}));

    // Narrow slots keep a 1-point bar; values outside 0..1 and NaN are clamped.
    const float many[] = {-1.0f, kNaN, 0.5f, 2.0f};
    paint_frame(h, [&](gui::Painter& p) { paint_bar_display(p, Rect::from_size({0, 0}, {4, 40}), many, kPal, 1.0f); });
    rects = shapes_of<shape::RectShape>(h.context());
    ASSERT_EQ(rects.size(), 6u);
    // Four slots share 4 points, so each is 1 wide and the 1.5 gap would leave nothing without the
    // minimum. A height of 40 gives the bars 38 points: 0.5 takes 19 and runs from 39 up to 20,
    // while -1 and NaN end as empty bars at 39.
    EXPECT_EQ(rects[2].rect, (Rect{{0, 39}, {1, 39}}));
    EXPECT_EQ(rects[3].rect, (Rect{{1, 39}, {2, 39}}));
    EXPECT_EQ(rects[4].rect, (Rect{{2, 20}, {3, 39}}));
    EXPECT_EQ(rects[5].rect, (Rect{{3, 1}, {4, 39}}));
}

TEST(LevelFill, AlertAbove095) {
    // The limit itself still takes the accent colour. The area runs from 10 to 110 and fills from
    // the bottom, so 0.95 tops out at 15, a NaN counts as 0 and stays at 110, and 3 counts as 1
    // and reaches 10.
    const struct {
        float level;
        Color color;
        float top;
    } cases[] = {{0.95f, kPal.accent, 10 + 100 * 0.05f}, {0.951f, kPal.alert, 10 + 100 * (1 - 0.951f)},
                 {kNaN, kPal.accent, 110}, {3.0f, kPal.alert, 10}};
    for (const auto& c : cases) {
        auto h = test::harness();
        paint_frame(h, [&](gui::Painter& p) { paint_level_fill(p, Rect::from_size({0, 10}, {20, 100}), c.level, kPal, 1); });
        const auto rects = shapes_of<shape::RectShape>(h.context());
        ASSERT_EQ(rects.size(), 1u);
        EXPECT_EQ(rects[0].fill, c.color) << c.level;
        EXPECT_NEAR(rects[0].rect.min.y, c.top, 1e-4) << c.level;
    }
}

TEST(WaveTrace, CentreLineTraceAndLevelBar) {
    auto h = test::harness();
    const Rect r = Rect::from_size({0, 0}, {100, 40});
    const float values[] = {0.0f, 1.0f, -2.0f, 0.5f};
    paint_frame(h, [&](gui::Painter& p) { paint_wave_trace(p, r, values, 1.0f, kPal, 1.0f); });
    const auto polys = shapes_of<shape::Polyline>(h.context());
    ASSERT_EQ(polys.size(), 1u);
    // Sample i sits at i * 100 / 4, so the last one stops at 75, short of the right edge. A value
    // of 1 is worth 18 points around the centre at 20: 1 gives 2, 0.5 gives 11, and -2 is held at
    // -1 and gives 38.
    EXPECT_EQ(polys[0].points, (std::vector<Vec2>{{0, 20}, {25, 2}, {50, 38}, {75, 11}}));
    EXPECT_EQ(polys[0].stroke, (gui::Stroke{2, kPal.accent}));
    const auto rects = shapes_of<shape::RectShape>(h.context());
    // The level bar is the last rectangle painted, 6 wide and ending 2 points from the right edge.
    // A level of 1 fills the full height in the alert colour.
    EXPECT_EQ(rects.back(), (shape::RectShape{{{92, 0}, {98, 40}}, 1, kPal.alert, {}}));
    const auto lines = shapes_of<shape::Line>(h.context());
    EXPECT_EQ(lines.back(), (shape::Line{{1, 20}, {99, 20}, {1, kPal.muted}}));

    // A transparent accent draws no trace.
    WidgetPalette clear = kPal;
    clear.accent = {};
    paint_frame(h, [&](gui::Painter& p) { paint_wave_trace(p, r, values, 0.0f, clear, 1.0f); });
    EXPECT_TRUE(shapes_of<shape::Polyline>(h.context()).empty());
}

TEST(Markers, PhaseFractionDashesAndPlayhead) {
    const Rect r = Rect::from_size({0, 0}, {100, 20});
    // Only the fraction counts, and it is taken downwards: 1.25 and -0.75 both land on 0.25, which
    // is x = 25 here.
    for (const float phase : {0.25f, 1.25f, -0.75f}) {
        auto h = test::harness();
        paint_frame(h, [&](gui::Painter& p) { paint_phase_marker(p, r, phase, kPal, 1.0f); });
        const auto dashes = shapes_of<shape::Line>(h.context());
        // Dashes at 2, 8 and 14, the last cut at 18.
        ASSERT_EQ(dashes.size(), 3u) << phase;
        // A dash is 3 long with 3 free after it. The third ends at 17, and a fourth would start at
        // 20, below the end of the marker.
        EXPECT_EQ(dashes[0], (shape::Line{{25, 2}, {25, 5}, {1, scaled(kPal.text_muted, 0.65f)}}));
        EXPECT_EQ(dashes[2].from.y, 14);
        EXPECT_EQ(dashes[2].to.y, 17);
    }
    auto h = test::harness();
    paint_frame(h, [&](gui::Painter& p) {
        paint_playhead(p, r, 0.0f, kPal, 1.0f);              // kept 1 point inside
        paint_phase_marker(p, Rect::from_size({0, 0}, {1.5f, 20}), 0.5f, kPal, 1.0f);  // too narrow
        paint_phase_marker(p, Rect::from_size({0, 0}, {100, 4}), 0.5f, kPal, 1.0f);    // too low
    });
    const auto lines = shapes_of<shape::Line>(h.context());
    // Both phase markers draw nothing, so the one line left is the playhead's. Position 0 would
    // put it on the edge, and it is held at x = 1.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], (shape::Line{{1, 2}, {1, 18}, {2, kPal.text}}));
    EXPECT_EQ(shapes_of<shape::Circle>(h.context()), (std::vector<shape::Circle>{{{1, 5}, 2.5f, kPal.accent, {}}}));
}

// Places one widget at the panel's cursor and keeps its response.
struct WidgetFrame {
    // Kept across run() calls, so later widgets with the same id meet the state of earlier frames.
    gui::Harness h = test::harness();
    gui::Response response;
    // A failed ASSERT leaves only run(), not the test that called it.
    void run(const std::function<gui::Response()>& widget) {
        ASSERT_TRUE(h.frame(gui::in_panel([&] { response = widget(); })).has_value());
    }
};

TEST(WaveformDisplay, TracePointsAreaAndMarkers) {
    const float one[] = {0.5f};
    WidgetFrame f;
    f.run([&] { return waveform_display(f.h.context(), gui::WidgetId(1), one, 100, 40, kPal, std::nullopt, std::nullopt, 1); });
    const Rect r = f.response.rect;
    ASSERT_EQ(r.width(), 100);
    auto polys = shapes_of<shape::Polyline>(f.h.context());
    ASSERT_EQ(polys.size(), 1u);
    // A lone sample is stretched into a flat trace over the full width. At this height a value of
    // 1 is worth 16 points, so 0.5 lies 8 above the centre.
    const float y = r.center().y - 0.5f * 16;
    EXPECT_EQ(polys[0].points, (std::vector<Vec2>{{r.min.x, y}, {r.max.x, y}}));
    const auto quads = shapes_of<shape::ConvexFill>(f.h.context());
    ASSERT_EQ(quads.size(), 1u);
    EXPECT_EQ(quads[0].fill, at_alpha(kPal.accent, 30));
    // The area is filled between the trace and the centre line, one quad for each pair of
    // neighbouring points. Point 2 is the corner at the right on the centre line.
    EXPECT_EQ(quads[0].points[2], (Vec2{r.max.x, r.center().y}));

    // Three samples twice over: six points repeating the cycle, then the marker and the playhead.
    const float three[] = {0.0f, 1.0f, -1.0f};
    // Nothing here is inspected beyond the frame completing; the next run replaces its shapes.
    f.run([&] { return mod_shape_preview(f.h.context(), gui::WidgetId(1), three, 0.5f, true, 0.0f, 100, 40, kPal); });
    f.run([&] { return waveform_display(f.h.context(), gui::WidgetId(1), three, 100, 40, kPal, 0.5f, 0.25f, 2); });
    polys = shapes_of<shape::Polyline>(f.h.context());
    ASSERT_EQ(polys[0].points.size(), 6u);
    // Points 1 and 4 are the same sample, one cycle of three apart. Unlike paint_wave_trace, the
    // last point reaches the right edge.
    EXPECT_EQ(polys[0].points[1].y, polys[0].points[4].y);
    EXPECT_FLOAT_EQ(polys[0].points[5].x, f.response.rect.max.x);
    // Six points have five neighbouring pairs, hence five quads.
    EXPECT_EQ(shapes_of<shape::ConvexFill>(f.h.context()).size(), 5u);
    EXPECT_EQ(shapes_of<shape::Circle>(f.h.context()).size(), 1u);  // the playhead's dot

    // No samples: the face alone.
    f.run([&] { return waveform_thumbnail(f.h.context(), gui::WidgetId(1), {}, 100, 40, kPal); });
    // The vertical lines at 24, 48, 72 and 96 and the horizontal one at 24 make up the five.
    EXPECT_EQ(f.h.context().shapes().size(), 7u);  // fill, five grid lines, outline
}

TEST(ToggleSwitch, ClickFlipsOncePerClickHoverChangesNothing) {
    bool on = false;
    int changes = 0;
    gui::Response last;
    auto h = test::harness();
    const auto build = gui::in_panel([&] {
        last = toggle_switch(h.context(), gui::WidgetId(7), on, {30, 16}, kPal);
        if (last.changed) ++changes;
    });
    // The first frame only lays the switch out, which gives the rectangle to aim at.
    ASSERT_TRUE(h.frame(build).has_value());
    const Vec2 at = last.rect.center();
    // Two frames of hovering come before the click, so a switch that reacts to the pointer alone
    // would fail here.
    h.move_to(at);
    ASSERT_TRUE(h.frame(build).has_value());
    ASSERT_TRUE(h.frame(build).has_value());
    EXPECT_FALSE(on);
    h.click(at, build);
    EXPECT_TRUE(on);
    // The count would be higher if one of the frames that click() runs flipped the switch again.
    EXPECT_EQ(changes, 1);
    // On: accent pill, thumb at the right.
    const auto circles = shapes_of<shape::Circle>(h.context());
    ASSERT_EQ(circles.size(), 2u);
    // The thumb's centre lies half the height, 8 points, in from the right end. The second circle
    // is its outline.
    EXPECT_EQ(circles[0], (shape::Circle{{last.rect.max.x - 8, last.rect.center().y}, 5.5f, kPal.surface, {}}));
    EXPECT_EQ(circles[1].stroke, (gui::Stroke{1, kPal.muted}));
    EXPECT_EQ(shapes_of<shape::RectShape>(h.context()), (std::vector<shape::RectShape>{{last.rect, 8, kPal.accent, {}}}));
    h.click(at, build);
    EXPECT_FALSE(on);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(shapes_of<shape::RectShape>(h.context()).size(), 2u);  // off: outlined
}

TEST(PowerToggle, BezelLensAndDarkPanel) {
    // The bezel's radius comes to size / 2 - 0.75 and the lens's to 0.34 * size - 0.75: size 10
    // gives 4.25 and 2.65. When off, the lens shows a dimmed accent, its red being (46 + 140) / 6
    // = 31 on a light panel.
    const struct {
        float size;
        bool on;
        Color panel;
        float bezel, lens;
        Color bezel_color, lens_color;
    } cases[] = {
        {10, true, kPal.panel, 4.25f, 2.65f, Color::opaque(0x1C, 0x1A, 0x16), kPal.accent},
        {12, false, kPal.panel, 5.25f, 3.33f, Color::opaque(0x1C, 0x1A, 0x16),
         Color::opaque((0x2E + 140) / 6, (0x8C + 130) / 6, (0x7B + 110) / 6)},
        // #808080 counts as light; a darker panel gets the lighter bezel and tint.
        {12, false, Color::opaque(0x80, 0x80, 0x80), 5.25f, 3.33f, Color::opaque(0x1C, 0x1A, 0x16),
         Color::opaque((0x2E + 140) / 6, (0x8C + 130) / 6, (0x7B + 110) / 6)},
        {12, false, Color::opaque(0x20, 0x20, 0x20), 5.25f, 3.33f, Color::opaque(0x2A, 0x28, 0x24),
         Color::opaque((0x2E + 210) / 6, (0x8C + 200) / 6, (0x7B + 180) / 6)},
    };
    for (const auto& c : cases) {
        auto h = test::harness();
        WidgetPalette pal = kPal;
        pal.panel = c.panel;
        paint_frame(h, [&](gui::Painter& p) { paint_power_toggle(p, {50, 50}, c.size, c.on, pal, 1.0f); });
        const auto circles = shapes_of<shape::Circle>(h.context());
        // The third circle, a faint highlight, is painted only when the switch is on.
        ASSERT_EQ(circles.size(), c.on ? 3u : 2u);
        EXPECT_FLOAT_EQ(circles[0].radius, c.bezel);
        EXPECT_EQ(circles[0].fill, c.bezel_color);
        EXPECT_NEAR(circles[1].radius, c.lens, 0.005f);
        EXPECT_EQ(circles[1].fill, c.lens_color);
        if (c.on) {
            EXPECT_EQ(circles[2].fill, (Color{70, 70, 70, 70}));
        }
    }
}

struct FaderFixture {
    gui::Harness h = test::harness();
    float value = 0.5f;
    gui::Response last;
    int changes = 0;
    // The lambda holds `this`, so a fixture must stay where it was built: a copy's build would
    // still drive the original.
    std::function<void()> build = gui::in_panel([this] {
        last = vertical_fader(h.context(), gui::WidgetId(9), value, {20, 100}, kPal);
        if (last.changed) ++changes;
    });
    void drag_down(float dy, bool shift = false, bool ctrl = false) {
        // Without this frame `last` has no rectangle yet, and the drag would have no place to
        // start.
        ASSERT_TRUE(h.frame(build).has_value());
        const Vec2 from = last.rect.center();
        h.input().shift = shift;
        h.input().ctrl = ctrl;
        h.drag(from, from + Vec2{0, dy}, 5, build);
        ASSERT_TRUE(h.frame(build).has_value());
    }
};

TEST(VerticalFader, DragByHalfTheHeight) {
    // The fader is 100 high, so 50 points are worth 0.5. Shift alone slows that to a fifth, 0.1,
    // which takes 0.5 to 0.4; with Ctrl held as well the drag runs at full speed.
    const struct {
        float start, dy;
        bool shift, ctrl;
        float want;
    } cases[] = {
        {0.5f, 50, false, false, 0.0f},
        {0.5f, 50, true, false, 0.4f},
        {0.5f, 50, true, true, 0.0f},
        {0.0f, -100, false, false, 1.0f},
        {kNaN, -50, false, false, 0.5f},  // a NaN reads as 0
    };
    for (const auto& c : cases) {
        FaderFixture f;
        f.value = c.start;
        f.drag_down(c.dy, c.shift, c.ctrl);
        EXPECT_NEAR(f.value, c.want, 1e-5) << c.start << " " << c.dy;
        EXPECT_GT(f.changes, 0);
    }
}

TEST(VerticalFader, IdleWritesBackClampedAndPaintsThumb) {
    FaderFixture f;
    f.value = kNaN;
    ASSERT_TRUE(f.h.frame(f.build).has_value());
    // The clamped value is written back even without a drag, so the caller's variable does not
    // keep the NaN.
    EXPECT_EQ(f.value, 0.0f);
    f.value = 0.25f;
    ASSERT_TRUE(f.h.frame(f.build).has_value());
    const Rect r = f.last.rect;
    // A quarter of the 100 points up from the bottom. The fill runs from here down, and the thumb,
    // 9 high, is centred on it.
    const float y = r.max.y - 25;
    const auto rects = shapes_of<gui::shape::RectShape>(f.h.context());
    ASSERT_EQ(rects.size(), 5u);
    EXPECT_EQ(rects[2], (shape::RectShape{{{r.center().x - 3, y}, {r.center().x + 3, r.max.y}}, 3, kPal.accent, {}}));
    EXPECT_EQ(rects[3], (shape::RectShape{{{r.min.x, y - 4.5f}, {r.max.x, y + 4.5f}}, 2, kPal.surface, {}}));
    EXPECT_EQ(shapes_of<shape::Line>(f.h.context()).back(), (shape::Line{{r.min.x + 2, y}, {r.max.x - 2, y}, {1, kPal.text}}));
    // Neither the NaN written back as 0 nor the value set from outside counts as a change by the
    // user.
    EXPECT_EQ(f.changes, 0);
}

TEST(Widgets, DegenerateSizesRunClean) {
    WidgetFrame f;
    bool on = true;
    float v = 0.5f;
    const float samples[] = {0.1f, kNaN};
    // Each number is used as width and height and, where a widget takes them, as phase, playhead
    // and level. The frames only have to complete.
    for (const float s : {0.0f, kNaN, -5.0f, std::numeric_limits<float>::infinity()}) {
        f.run([&] {
            waveform_display(f.h.context(), gui::WidgetId(1), samples, s, s, kPal, s, s, 2);
            wave_trace_display(f.h.context(), gui::WidgetId(2), samples, s, s, s, kPal);
            toggle_switch(f.h.context(), gui::WidgetId(3), on, {s, s}, kPal);
            power_toggle(f.h.context(), gui::WidgetId(4), on, kPal, s);
            return vertical_fader(f.h.context(), gui::WidgetId(5), v, {s, s}, kPal);
        });
    }
    // No input was sent, so odd sizes alone must not flip the switch or move the fader.
    EXPECT_TRUE(on);
    EXPECT_EQ(v, 0.5f);
}

}  // namespace
}  // namespace kivel::widgets
