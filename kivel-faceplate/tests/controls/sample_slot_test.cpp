/*
 * Checks the sample slot in two layers: its loop arithmetic by direct calls, and the painted slot
 * by pointer gestures on the harness. In a drag the two meet: the pointer's x becomes a fraction
 * of the waveform, the fraction picks a handle and moves it, and the release gives one loop
 * action. The slot is built anew from the fixture's state in each frame and never writes to it, so
 * a test plays the plug-in's part and sets the new loop values itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "tests/controls/paint_harness.hpp"
#include "kivel/faceplate/controls/sample_slot.hpp"

namespace kivel::faceplate {
namespace {

// The fraction is the distance from the left edge over the width, held within 0 and 1: (60 - 10) /
// 200 is 0.25, and -5 lies left of the edge and gives 0. A width that is zero, negative or not
// finite gives no fraction, and neither does a pointer that is not a number.
TEST(SampleSlotLoop, PointerFraction) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(loop_pointer_fraction(60, 10, 200), 0.25f);
    EXPECT_EQ(loop_pointer_fraction(-5, 10, 200), 0.0f);
    EXPECT_EQ(loop_pointer_fraction(500, 10, 200), 1.0f);
    for (const float width : {0.0f, -3.0f, nan, inf}) EXPECT_EQ(loop_pointer_fraction(60, 10, width), std::nullopt);
    EXPECT_EQ(loop_pointer_fraction(nan, 10, 200), std::nullopt);
}

// At 0.41 the end is 0.19 away and the start 0.21, so the end is taken. Outside the region the
// same rule picks the handle on the pointer's side.
TEST(SampleSlotLoop, APressGrabsTheNearerHandleAndATieTheStart) {
    const LoopRegion r{0.2f, 0.6f};
    EXPECT_EQ(grab_loop_handle(0.4f, r), LoopHandle::start);  // exactly between
    EXPECT_EQ(grab_loop_handle(0.41f, r), LoopHandle::end);
    EXPECT_EQ(grab_loop_handle(0.1f, r), LoopHandle::start);
    EXPECT_EQ(grab_loop_handle(0.9f, r), LoopHandle::end);
}

// The other handle stays where it is and the dragged one stops kMinLoopSpan before it, so the
// region never turns round or becomes empty. With the end pulled to 0.1, left of the start at 0.3,
// it stays at 0.3 plus the span.
TEST(SampleSlotLoop, DraggedHandlesKeepTheirDistance) {
    const LoopRegion r{0.3f, 0.7f};
    EXPECT_EQ(drag_loop_handle(LoopHandle::end, 0.1f, r), (LoopRegion{0.3f, 0.3f + kMinLoopSpan}));
    EXPECT_EQ(drag_loop_handle(LoopHandle::start, 0.95f, r), (LoopRegion{0.7f - kMinLoopSpan, 0.7f}));
    EXPECT_EQ(drag_loop_handle(LoopHandle::end, 0.9f, r), (LoopRegion{0.3f, 0.9f}));
    EXPECT_EQ(drag_loop_handle(LoopHandle::start, 0.0f, r), (LoopRegion{0.0f, 0.7f}));
}

// The percentages are rounded and not cut off: 45.6 reads 46 and 12.3 reads 12.
TEST(SampleSlotLoop, DragLabelInWholePercent) {
    EXPECT_EQ(loop_drag_label({0.25f, 0.8f}), "S 25%  E 80%");
    EXPECT_EQ(loop_drag_label({0.0f, 1.0f}), "S 0%  E 100%");
    EXPECT_EQ(loop_drag_label({0.123f, 0.456f}), "S 12%  E 46%");
}

// The path's numbers have to stay separate and in order within the id: {1, 2} must differ from
// {12}, from its own beginning {1} and from {2, 1}. Two slots with equal ids would share their
// drag and their footer.
TEST(SampleSlotLoop, BaseIdDependsOnNodeAndPathOnly) {
    const std::vector<std::uint32_t> a{1, 2};
    const std::vector<std::uint32_t> b{12};
    const std::vector<std::uint32_t> c{1};
    const std::vector<std::uint32_t> d{2, 1};
    EXPECT_EQ(sample_slot_id("smp", a), sample_slot_id("smp", a));
    EXPECT_NE(sample_slot_id("smp", a), sample_slot_id("smp", b));
    EXPECT_NE(sample_slot_id("smp", a), sample_slot_id("smp", c));
    EXPECT_NE(sample_slot_id("smp", a), sample_slot_id("smp", d));
    EXPECT_NE(sample_slot_id("smp", a), sample_slot_id("smp2", a));
    // Without a path the node's name alone still tells two slots apart.
    EXPECT_NE(sample_slot_id("smp", {}), sample_slot_id("", {}));
}

namespace face = design::face;
namespace view = design::view;
namespace shape = gui::shape;
using gui::Rect;
using gui::Vec2;

// A slot of 200 x 98 at (20, 30): the waveform from y 30 to 86, the mode row 90..108, the footer
// from 112 (82 below the top) with a sampler, from 90 without.
struct SlotFixture : ::testing::Test {
    test::PaintHarness p;
    // What the plug-in would report. Actions do not change it, so a second gesture starts from the
    // same values unless the test updates them.
    SampleSlotState state;
    Rect rect = Rect::from_size({20, 30}, {200, 98});

    SlotFixture() {
        state.node = "smp";
        state.dsp_path = {4, 9};
        state.preview = std::vector<float>(64, 0.5f);
        state.summary = "1.50 s \u00B7 48.0 kHz";
        state.width = 200;
        state.height = 98;
        state.loop_editable = true;
        // A new SampleSlot for every frame: what lasts over a drag cannot live in the object and
        // has to be found again by its id.
        p.paint = [this](const design::GuiArea& area, design::ActionQueue& out) {
            SampleSlot(state).paint(area, p.theme, rect, out);
        };
    }
    // The pointer's x at fraction u of the waveform.
    static float at(float u) { return 20.0f + 200.0f * u; }
    // Null when there is no action at this index or it is of another type.
    const face::SetSampleLoop* loop(std::size_t i) { return p.face_action<face::SetSampleLoop>(i); }
    // Compares with a tolerance, as the fractions come from pixel positions in float. A failed
    // ASSERT leaves this helper only, and the calling test goes on.
    void expect_loop(std::size_t i, bool looping, float start, float end) {
        const face::SetSampleLoop* a = loop(i);
        ASSERT_NE(a, nullptr) << i;
        EXPECT_EQ(a->node_id, "smp");
        EXPECT_EQ(a->path, (std::vector<std::uint32_t>{4, 9}));
        EXPECT_EQ(a->looping, looping);
        EXPECT_NEAR(a->start, start, 1e-6);
        EXPECT_NEAR(a->end, end, 1e-6);
    }
};

TEST_F(SlotFixture, NoSampleShowsTheLoadAreaAndTheSummaryOnly) {
    state.preview.clear();
    state.summary = "No sample loaded";
    // Looping is set on purpose: without a waveform neither the handles nor the mode row may
    // appear, even so.
    state.looping = true;
    p.frame();
    const auto prompt = p.text("Load sample\u2026");
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->size, 11.0f);
    EXPECT_EQ(prompt->color, p.theme.entry(6));
    const auto summary = p.text("No sample loaded");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->pos.x, 20.0f);
    EXPECT_EQ(summary->size, gui::kSmallTextSize);
    for (const char* absent : {"One-shot", "Loop", "Load\u2026"}) EXPECT_EQ(p.item(absent), nullptr) << absent;
    EXPECT_FALSE(p.text("S"));

    ASSERT_NE(p.item("Load sample"), nullptr);
    // The whole waveform area, 200 x 56, opens the dialog, not just the prompt's text.
    EXPECT_EQ(p.item("Load sample")->rect, (Rect{{20, 30}, {220, 86}}));
    p.h.move_to({100, 50});
    p.frame();
    EXPECT_EQ(p.text("Load sample\u2026")->color, p.theme.entry(7));  // hovered
    p.click({100, 50});
    // The earlier frames only hovered, so the single action comes from the click.
    ASSERT_EQ(p.actions.size(), 1u);
    const auto* open = std::get_if<view::OpenSampleDialog>(&p.actions[0]);
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->node, "smp");
    EXPECT_EQ(open->dsp_path, (std::vector<std::uint32_t>{4, 9}));
}

// The footer moves up into the place of the mode row, to start at y 90 with its middle at 98.
// Looping is on, yet the drag along the waveform gives nothing, since editing the loop is what the
// slot does not support.
TEST_F(SlotFixture, WithoutLoopSupportTheFooterFollowsTheWaveform) {
    state.loop_editable = false;
    state.looping = true;
    p.frame();
    const auto summary = p.text(state.summary);
    ASSERT_TRUE(summary);
    const float centre = 90.0f + 8.0f;
    EXPECT_NEAR(summary->pos.y + p.h.context().text_size(summary->text, gui::FontKind::proportional, gui::kSmallTextSize).y / 2, centre,
                0.5f);
    EXPECT_EQ(p.item("One-shot"), nullptr);
    EXPECT_FALSE(p.text("S"));
    p.drag({at(0.5f), 50}, {at(0.1f), 50});
    EXPECT_TRUE(p.actions.empty());
    p.click({210, 98});  // the replace link
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<view::OpenSampleDialog>(p.actions[0]));
}

// The handles stand at 20 + 200 * 0.25 = 70 and 20 + 200 * 0.75 = 170. The tint fills the space
// between them over the waveform's full height, and each letter sits 3 right of its handle and 2
// below the top.
TEST_F(SlotFixture, LoopRegionShapes) {
    state.looping = true;
    state.loop_start = 0.25f;
    state.loop_end = 0.75f;
    p.frame();
    const gui::Color accent = p.theme.entry(7);
    const auto rects = p.shapes<shape::RectShape>();
    // Searched for by value, so the check does not depend on how many rectangles the slot paints
    // before the tint.
    EXPECT_NE(std::find(rects.begin(), rects.end(), shape::RectShape{{{70, 30}, {170, 86}}, 0, widgets::at_alpha(accent, 40), {}}),
              rects.end());
    const auto lines = p.shapes<shape::Line>();
    for (const float x : {70.0f, 170.0f}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), shape::Line{{x, 30}, {x, 86}, {1.5f, accent}}), lines.end()) << x;
    }
    EXPECT_EQ(p.text("S")->pos, (Vec2{73, 32}));
    EXPECT_EQ(p.text("E")->pos, (Vec2{173, 32}));
    EXPECT_EQ(p.text("Loop")->color, p.theme.entry(2));  // the current half
    EXPECT_EQ(p.text("One-shot")->color, p.theme.entry(6));
    EXPECT_TRUE(p.text(state.summary));
}

// The drags share one starting region, 0.3 to 0.7, because the state is not updated in between.
// The end pulled to 0.05 stops at 0.3 + 0.01, and the start pushed to 0.95 stops at 0.7 - 0.01.
TEST_F(SlotFixture, DraggedHandlesStopShortOfEachOtherAndCommitOnRelease) {
    state.looping = true;
    state.loop_start = 0.3f;
    state.loop_end = 0.7f;
    p.drag({at(0.7f), 50}, {at(0.05f), 50});
    ASSERT_EQ(p.actions.size(), 1u);  // only at release
    expect_loop(0, true, 0.3f, 0.31f);

    p.actions.clear();
    p.drag({at(0.3f), 50}, {at(0.95f), 50});
    ASSERT_EQ(p.actions.size(), 1u);
    expect_loop(0, true, 0.69f, 0.7f);

    // Exactly between the handles: the start moves.
    p.actions.clear();
    // The handle goes to the pointer and does not keep the distance it was grabbed at: the start
    // lands on 0.1, though the press was 0.2 away from it.
    p.drag({at(0.5f), 50}, {at(0.1f), 50});
    ASSERT_EQ(p.actions.size(), 1u);
    expect_loop(0, true, 0.1f, 0.7f);
}

TEST_F(SlotFixture, TheDragLabelReplacesTheSummaryFromTheFirstDragOn) {
    state.looping = true;
    state.loop_start = 0.25f;
    state.loop_end = 0.5f;
    p.drag({at(0.5f), 50}, {at(0.8f), 50});
    expect_loop(0, true, 0.25f, 0.8f);
    // Without this the region painted next would be the old one, as the action alone changes
    // nothing here.
    state.loop_end = 0.8f;  // the plug-in applied it
    p.frame();
    EXPECT_TRUE(p.text("S 25%  E 80%"));
    EXPECT_FALSE(p.text(state.summary));
    // Another slot keeps its own footer.
    state.node = "other";
    p.frame();
    EXPECT_TRUE(p.text(state.summary));
}

// A press without movement changes no loop, so the two clicks of a pair give one action between
// them: the toggle.
TEST_F(SlotFixture, ClicksMoveNoHandleAndDoubleClicksToggleTheDefaultRegion) {
    state.looping = false;
    p.click({at(0.5f), 50});
    EXPECT_TRUE(p.actions.empty());
    p.double_click({at(0.5f), 50});
    // Loop turned on over the default region, 0.4 to 0.9, wherever in the waveform the double
    // click falls.
    ASSERT_EQ(p.actions.size(), 1u);
    expect_loop(0, true, 0.4f, 0.9f);

    p.actions.clear();
    state.looping = true;
    state.loop_start = 0.4f;
    state.loop_end = 0.9f;
    // The point lies between the handles and each press could grab one, yet only the toggle to off
    // comes out.
    p.double_click({at(0.5f), 50});
    ASSERT_EQ(p.actions.size(), 1u);
    expect_loop(0, false, 0.4f, 0.9f);
}

// The two halves split the row at x 120. A switch in either direction sends the default region, so
// the 0.1 to 0.2 set here is given up, also when looping is turned off. A click on the half
// already current sends nothing.
TEST_F(SlotFixture, ModeRowSwitchesWithTheDefaultRegion) {
    state.looping = false;
    state.loop_start = 0.1f;
    state.loop_end = 0.2f;
    p.frame();
    ASSERT_NE(p.item("Loop"), nullptr);
    EXPECT_EQ(p.item("One-shot")->rect, (Rect{{20, 90}, {120, 108}}));
    EXPECT_EQ(p.item("Loop")->rect, (Rect{{120, 90}, {220, 108}}));
    p.click({60, 99});  // the current half
    EXPECT_TRUE(p.actions.empty());
    p.click({160, 99});
    ASSERT_EQ(p.actions.size(), 1u);
    expect_loop(0, true, 0.4f, 0.9f);

    p.actions.clear();
    state.looping = true;
    p.click({60, 99});
    ASSERT_EQ(p.actions.size(), 1u);
    expect_loop(0, false, 0.4f, 0.9f);
    const auto rects = p.shapes<shape::RectShape>();
    // The current half is filled 1 inside its edges, so the outline of the whole row stays visible
    // around it.
    EXPECT_NE(std::find(rects.begin(), rects.end(), shape::RectShape{{{121, 91}, {219, 107}}, 2, p.theme.entry(7), {}}),
              rects.end());
    EXPECT_NE(std::find(rects.begin(), rects.end(), shape::RectShape{{{20, 90}, {220, 108}}, 3, {}, {1, p.theme.entry(3)}}),
              rects.end());
}

// The parent id changes with every frame, so a drag that depended on it would lose its handle
// before the release. The slot's ids come from the node and the path and stay the same.
TEST_F(SlotFixture, TheSlotsIdsIgnoreTheSurroundingArea) {
    state.looping = true;
    state.loop_start = 0.3f;
    state.loop_end = 0.7f;
    // The drag starts under one area id and ends under another: the grabbed handle is found.
    int frame = 0;
    p.paint = [&](const design::GuiArea& area, design::ActionQueue& out) {
        const design::GuiArea moved = area.with_id(gui::WidgetId::named("elsewhere").with(frame++));
        SampleSlot(state).paint(moved, p.theme, rect, out);
    };
    p.drag({at(0.7f), 50}, {at(0.9f), 50});
    ASSERT_EQ(p.actions.size(), 1u);
    expect_loop(0, true, 0.3f, 0.9f);
}

TEST_F(SlotFixture, DegenerateRectsSenseNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // No width, no height and a left edge that is not a number.
    for (const Rect r : {Rect{{20, 30}, {20, 128}}, Rect{{20, 30}, {220, 30}}, Rect{{nan, 30}, {220, 128}}}) {
        rect = r;
        p.click({100, 50});
        // The double click is tried as well, since it can act where a single click gives nothing.
        p.double_click({100, 50});
        EXPECT_TRUE(p.actions.empty());
        EXPECT_TRUE(p.items().empty());
    }
}

}  // namespace
}  // namespace kivel::faceplate
