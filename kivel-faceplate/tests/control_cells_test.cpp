/*
 * Drives the control cells through a GUI harness with simulated mouse input, then checks the
 * shapes they draw and the actions they queue. Each gesture test places cells in fixed rectangles,
 * runs a frame so that they exist, and then presses, moves and releases at positions worked out
 * from those rectangles. The expected values follow from that geometry, so moving a rectangle
 * means working them out again. The tests also pin down when actions are sent: curve, envelope and
 * toggle edits wait for the release, while a fader reports while it moves.
 */
#include "kivel/faceplate/control_cells.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "face_test_support.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Vec2;
using test::describe;
using Strings = std::vector<std::string>;
namespace shape = gui::shape;

// Cells painted into fixed rectangles; the queue collects every frame's actions.
struct CellFixture {
    gui::Harness h = test::harness();
    // Plain pointers: the cells belong to the test and must still exist whenever a frame is run.
    std::vector<std::pair<design::Primitive*, Rect>> cells;
    design::ActionQueue queue;
    // Captures this, so a fixture must not be copied or moved once it is built.
    std::function<void()> build = gui::in_panel([this] {
        const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
        for (auto& [cell, rect] : cells) cell->paint(area, design::Theme{}, rect, queue);
    });
    void frame() { ASSERT_TRUE(h.frame(build).has_value()); }
    // Empties the queue as well, so every expectation covers just the actions since the last take.
    Strings take() {
        Strings out = describe(queue);
        queue.clear();
        return out;
    }
    // Returns copies of the recorded shapes of one type, in the order they were recorded, which
    // the envelope test relies on.
    template <class S>
    std::vector<S> shapes() {
        std::vector<S> out;
        for (const auto& rec : h.context().shapes()) {
            if (const S* s = std::get_if<S>(&rec.shape)) out.push_back(*s);
        }
        return out;
    }
    const gui::ItemRecord* item(std::string_view label) { return gui::find_item(h.context().items(), label); }
};

TEST(ControlCells, CycleFraction) {
    // One and a half turns leave half a turn; whole turns are dropped.
    EXPECT_EQ(cycle_fraction(540.0 / 360.0), 0.5);
    EXPECT_EQ(cycle_fraction(-0.25), 0.75);
    // Adding 1 to so small a negative number rounds to exactly 1.0 in double precision, which
    // would lie outside the cycle, so 0 is expected.
    EXPECT_EQ(cycle_fraction(-1e-20), 0.0);
    EXPECT_EQ(cycle_fraction(std::nan("")), 0.0);
    EXPECT_EQ(curve_cell_salt("lfo", {3, 7}), "curve:lfo:[3, 7]");
    EXPECT_EQ(curve_cell_salt("lfo", {}), "curve:lfo:[]");
}

TEST(ControlCells, CurveMarkerAtThePhaseAndEditsSentOnRelease) {
    CellFixture f;
    CurveCellState curve;
    curve.node = "lfo";
    curve.dsp_path = {3};
    curve.points = {{0.0, 0.0, 0.0}, {1.0, 1.0, 0.0}};
    // 540 degrees is 1.5 cycles, a phase of 0.5, which falls at x = 20 + 0.5 * 200 = 120 in this
    // cell.
    curve.phase_deg = 540.0;
    const Rect rect{{20, 20}, {220, 120}};
    f.cells = {{&curve, rect}};
    f.frame();
    EXPECT_EQ(curve.measure({f.h.context(), gui::WidgetId::root()}, {}), (Vec2{200, 100}));
    // The dashed marker: short vertical lines at the middle of the cell.
    const gui::Color dash = widgets::scaled(widgets::WidgetPalette{}.text_muted, 0.65f);
    std::vector<shape::Line> marker;
    // The marker's lines are told apart from the cell's other lines by their colour.
    for (const auto& l : f.shapes<shape::Line>()) {
        if (l.stroke.color == dash) marker.push_back(l);
    }
    ASSERT_GT(marker.size(), 5u);
    EXPECT_TRUE(std::all_of(marker.begin(), marker.end(), [](const shape::Line& l) { return l.from.x == 120.0f && l.to.x == 120.0f; }));

    // Drag the end point down: nothing while dragging, the edited curve at release.
    f.h.move_to({219, 21});
    f.h.set_button(0, true);
    f.frame();
    for (float y : {40.0f, 60.0f, 70.0f}) {
        f.h.move_to({219, y});
        f.frame();
    }
    EXPECT_EQ(f.take(), Strings{});
    f.h.set_button(0, false);
    f.frame();
    ASSERT_EQ(f.queue.size(), 1u);
    const auto& set = std::get<design::face::SetContentPoints>(std::get<design::FaceAction>(f.queue[0]));
    EXPECT_EQ(set.node_id, "lfo");
    EXPECT_EQ(set.path, std::vector<std::uint32_t>{3});
    ASSERT_EQ(set.points.size(), 2u);
    // The end point keeps x = 1 although the pointer was at 219. Its y follows the pointer: 70 is
    // halfway between 20 and 120, so 0.5.
    EXPECT_EQ(set.points[1].x, 1.0);
    EXPECT_DOUBLE_EQ(set.points[1].y, 0.5);
}

TEST(ControlCells, CurveLeftWithOnePointIsStillSent) {
    CellFixture f;
    CurveCellState curve;
    curve.node = "lfo";
    curve.dsp_path = {3};
    curve.points = {{0.0, 0.5, 0.0}};
    f.cells = {{&curve, Rect{{20, 20}, {220, 120}}}};
    f.frame();
    // The single point, at x = 0 and y = 0.5, lies at (20, 70), where the drag starts.
    f.h.drag({20, 70}, {20, 40}, 3, f.build);
    EXPECT_EQ(f.take(), Strings{"content lfo 1 points"});
}

TEST(ControlCells, EnvelopeDecayReleaseSendsDecayThenSustain) {
    CellFixture f;
    EnvelopeCellState env;
    env.node = "env";
    env.dsp_node = 2;
    env.attack_s = 0.1;
    env.decay_s = 0.2;
    env.sustain = 0.5;
    env.release_s = 0.3;
    env.attack_max_s = 1.0;
    env.decay_max_s = 2.0;
    env.release_max_s = 4.0;
    env.width = 200;
    env.height = 100;
    f.cells = {{&env, Rect{{20, 20}, {220, 120}}}};
    f.frame();
    // Handles are drawn in order attack, decay, release, each as a filled and an outlined circle.
    const auto circles = f.shapes<shape::Circle>();
    ASSERT_EQ(circles.size(), 6u);
    // With two circles to a handle, index 2 is the filled circle of the second handle, the decay.
    const Vec2 decay = circles[2].center;
    f.h.move_to(decay);
    f.h.set_button(0, true);
    f.frame();
    // Far right and below the cell: no sustain, and the decay the press's time scale (0.75 s over
    // the 180 px inside the margins) gives the pointer's distance from the peak.
    for (const Vec2 p : {decay + Vec2{30, 10}, Vec2{390, 290}}) {
        f.h.move_to(p);
        f.frame();
    }
    EXPECT_EQ(f.take(), Strings{});
    f.h.set_button(0, false);
    f.frame();
    // The peak is 0.1 s in, at 30 + 0.1 / 0.75 * 180 = 54. The pointer at 390 is 336 pixels
    // further on, and 336 * 0.75 / 180 = 1.4 s, within the 2 s limit. Being below the cell puts
    // the sustain at 0.
    EXPECT_EQ(f.take(), (Strings{"control env#2.decay_s 1.4", "control env#2.sustain 0"}));
}

TEST(ControlCells, HostFaderPressWithoutMotionSendsBeginAndEndOnly) {
    CellFixture f;
    HostFaderState fader;
    fader.slot = "macro_03";
    fader.size = {24, 100};
    fader.value = 0.5f;
    HostFaderState other = fader;
    other.slot = "macro_04";
    f.cells = {{&fader, Rect{{20, 20}, {44, 120}}}, {&other, Rect{{60, 20}, {84, 120}}}};
    f.frame();
    // Halfway up the fader, where the value 0.5 already is. The gesture is still opened and
    // closed, but no value is set.
    f.h.click({32, 70}, f.build);
    EXPECT_EQ(f.take(), (Strings{"begin macro_03", "end macro_03"}));
    f.h.drag({32, 70}, {32, 50}, 2, f.build);
    // The fader is 100 pixels high, so each 10 pixel step upwards adds 0.1. The start is still 0.5
    // because the test never writes a new value back.
    EXPECT_EQ(f.take(), (Strings{"begin macro_03", "set macro_03 0.6", "set macro_03 0.7", "end macro_03"}));
    // The other slot's fader, beside it, has ids of its own.
    f.h.drag({72, 70}, {72, 80}, 1, f.build);
    EXPECT_EQ(f.take(), (Strings{"begin macro_04", "set macro_04 0.4", "end macro_04"}));
}

TEST(ControlCells, HostToggleClickIsOneWholeGesture) {
    // Both starting states are tried, since the value sent must be the opposite of the current
    // one.
    for (const bool on : {false, true}) {
        CellFixture f;
        HostToggleState toggle;
        toggle.slot = "macro_05";
        toggle.size = {36, 18};
        toggle.on = on;
        f.cells = {{&toggle, Rect{{20, 20}, {56, 38}}}};
        f.frame();
        f.h.move_to({38, 29});
        f.h.set_button(0, true);
        f.frame();
        // The press alone queues nothing; begin, set and end all come with the release.
        EXPECT_EQ(f.take(), Strings{});
        f.h.set_button(0, false);
        f.frame();
        EXPECT_EQ(f.take(), (Strings{"begin macro_05", on ? "set macro_05 0" : "set macro_05 1", "end macro_05"}));
    }
}

TEST(ControlCells, PowerCellPlacesItsToggleAndCaption) {
    CellFixture f;
    PowerCellState bare;
    bare.node = "osc";
    bare.dsp_node = 4;
    bare.size = 20;
    bare.enabled = true;
    PowerCellState captioned = bare;
    captioned.dsp_node = 5;
    captioned.caption = "ON";
    const design::GuiArea area{f.h.context(), gui::WidgetId::root()};
    EXPECT_EQ(bare.measure(area, {}), (Vec2{20, 20}));
    EXPECT_EQ(captioned.measure(area, {}), (Vec2{48, 34}));
    // Both rectangles are larger than the measured sizes, so the checks below show where the cell
    // puts its toggle in spare room.
    f.cells = {{&bare, Rect{{20, 20}, {68, 80}}}, {&captioned, Rect{{100, 20}, {148, 80}}}};
    f.frame();
    std::vector<Rect> toggles;
    for (const auto& item : f.h.context().items()) {
        if (item.label == "power") toggles.push_back(item.rect);
    }
    ASSERT_EQ(toggles.size(), 2u);
    // The rectangle's centre is (44, 50), so a 20 pixel toggle spans 34 to 54 and 40 to 60.
    EXPECT_EQ(toggles[0], (Rect{{34, 40}, {54, 60}}));    // centred both ways
    EXPECT_EQ(toggles[1], (Rect{{114, 20}, {134, 40}}));  // at the top
    const auto texts = f.shapes<shape::Text>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text, "ON");
    EXPECT_EQ(texts[0].size, gui::kSmallTextSize);
    EXPECT_EQ(texts[0].color, design::Theme{}.entry(6));
    const Vec2 extent = f.h.context().text_size("ON", gui::FontKind::proportional, gui::kSmallTextSize);
    // The caption is centred under the toggle at x = 124, with its middle 8 pixels below the
    // toggle's lower edge at 40.
    EXPECT_FLOAT_EQ(texts[0].pos.x + extent.x / 2, 124.0f);
    EXPECT_FLOAT_EQ(texts[0].pos.y + extent.y / 2, 48.0f);

    f.h.click({124, 30}, f.build);
    // The cell was enabled, so a click asks for false, and the 5 shows that the captioned cell
    // answered and not its neighbour.
    EXPECT_EQ(f.take(), Strings{"enabled osc#5 false"});
}

}  // namespace
}  // namespace kivel::faceplate
