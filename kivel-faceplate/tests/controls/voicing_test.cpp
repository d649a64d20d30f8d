/*
 * Tests the voicing panel, sync switch, division knob, mod preview and integer stepper, partly
 * through plain functions and partly by drawing and clicking them. The fixtures redraw from their
 * own state on each frame, and params() and divisions() reduce the collected actions to short
 * lists that compare in one step. No action is written back into the state, so a run of clicks is
 * judged against the state the test last set. The knobs follow a drag themselves and send one
 * action on release.
 */
#include "kivel/faceplate/controls/voicing.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/controls/control_harness.hpp"

namespace kivel::faceplate {
namespace {

using gui::Rect;
using gui::Role;
using gui::Vec2;
using dsp_ir::NoteDivision;
namespace face = design::face;
namespace shape = gui::shape;

const char* const kBack = "\u2039";
const char* const kForward = "\u203A";

// The state holds glide in seconds, voice count, poly and legato, in this order. The panel is
// measured again on each frame and starts at 30,40, so expected positions read as origin plus
// offset.
struct VoicingFixture : test::ControlHarness {
    VoicingState state{0.25, 8, true, false};
    Vec2 origin{30, 40};
    VoicingFixture() {
        paint = [this](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
            paint_voicing(state, c, a, t, Rect::from_size(origin, measure_voicing(state)), q);
        };
    }
    // Keeps the order of sending, so one comparison checks fields, values, sequence and that no
    // further synth parameter was sent.
    [[nodiscard]] std::vector<std::pair<std::string, double>> params() const {
        std::vector<std::pair<std::string, double>> out;
        for (const auto& p : sent<face::SetSynthParam>()) out.emplace_back(p.field, p.value);
        return out;
    }
};

TEST(Voicing, SegmentsLookAndSendEvenWhenLit) {
    VoicingFixture f;
    EXPECT_EQ(measure_voicing(f.state), (Vec2{404, 108}));
    f.frame();
    std::vector<shape::RectShape> rects;  // the segments' (the stepper's boxes are lower down)
    for (const auto& r : f.shapes<shape::RectShape>()) {
        // Each segment paints a fill and then an outline, so three segments give six rectangles of
        // this height, with the fills at even indexes. A segment is 68 wide, which puts the third
        // at 30 + 2 * 68 = 166.
        if (r.rect.height() == 28) rects.push_back(r);
    }
    ASSERT_EQ(rects.size(), 6u);
    EXPECT_EQ(rects[0], (shape::RectShape{{{30, 40}, {98, 68}}, 4, f.theme.entry(7), {}}));
    EXPECT_EQ(rects[1], (shape::RectShape{{{30, 40}, {98, 68}}, 4, {}, {1, f.theme.entry(3)}}));
    EXPECT_EQ(rects[2].fill, f.theme.entry(2));
    EXPECT_EQ(rects[4].rect, (Rect{{166, 40}, {234, 68}}));
    EXPECT_EQ(f.text("POLY")->color, f.theme.entry(2));
    EXPECT_EQ(f.text("MONO")->color, f.theme.entry(6));
    EXPECT_EQ(f.text("LEGATO")->size, 11.0f);
    EXPECT_TRUE(f.item("POLY", Role::button)->state.selected);

    f.click(f.centre_of("POLY"));  // already poly: still sent
    f.click(f.centre_of("MONO"));
    f.click(f.centre_of("LEGATO"));
    // Mono with the flag set: MONO repeats mode 1, just as POLY repeated mode 0 above, while
    // LEGATO now turns its flag off.
    f.state = {0.25, 8, false, true};
    f.frame();
    f.click(f.centre_of("MONO"));  // mono again
    f.click(f.centre_of("LEGATO"));
    EXPECT_EQ(f.params(), (std::vector<std::pair<std::string, double>>{
                              {"mode", 0.0}, {"mode", 1.0}, {"legato", 1.0}, {"mode", 1.0}, {"legato", 0.0}}));
}

// Each setting lights one mode: a poly synth that keeps the legato flag (a new synth's setting)
// shows POLY alone, and mono lights LEGATO beside MONO only with the flag.
TEST(Voicing, OneModeIsLit) {
    const struct {
        bool poly, legato;
        bool lit_poly, lit_mono, lit_legato;
    } cases[] = {{true, true, true, false, false},
                 {true, false, true, false, false},
                 {false, false, false, true, false},
                 {false, true, false, true, true}};
    for (const auto& c : cases) {
        VoicingFixture f;
        f.state = {0.0, 8, c.poly, c.legato};
        f.frame();
        SCOPED_TRACE(std::string(c.poly ? "poly" : "mono") + (c.legato ? " legato" : ""));
        EXPECT_EQ(f.item("POLY", Role::button)->state.selected, c.lit_poly);
        EXPECT_EQ(f.item("MONO", Role::button)->state.selected, c.lit_mono);
        EXPECT_EQ(f.item("LEGATO", Role::button)->state.selected, c.lit_legato);
        // A click on LEGATO turns the flag as it is shown.
        f.click(f.centre_of("LEGATO"));
        // In the first case the flag is already true, but LEGATO is unlit because the synth is
        // poly. The click goes by what is lit and sends 1.0, not the opposite of the stored flag.
        EXPECT_EQ(f.params(), (std::vector<std::pair<std::string, double>>{{"legato", c.lit_legato ? 0.0 : 1.0}}));
    }
}

// The step comes first and the limit after it: 40 back is 39, then 32, whereas limiting first
// would give 31. The unsigned count must not wrap: 0 back gives 1 and not 32, and 0xFFFFFFFF
// forward gives 32 and not 1.
TEST(Voicing, VoiceCountStepsStayWithinOneToThirtyTwo) {
    const struct {
        std::uint32_t count;
        bool forward;
        std::uint32_t want;
    } cases[] = {{1, false, 1}, {32, true, 32}, {0, false, 1}, {0, true, 1}, {8, false, 7},
                 {8, true, 9},  {40, false, 32}, {0xFFFFFFFFu, true, 32}};
    for (const auto& c : cases) EXPECT_EQ(stepped_voice_count(c.count, c.forward), c.want) << c.count;
}

TEST(Voicing, VoicesStepperSendsOnlyAChange) {
    VoicingFixture f;
    // Shows a count, then clicks one arrow. A failed ASSERT_NE leaves only this lambda, so the
    // later steps still run.
    const auto step = [&](std::uint32_t count, const char* arrow) {
        f.state.voice_count = count;
        f.frame();
        const gui::ItemRecord* box = f.item(std::to_string(count), Role::label);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->rect.min.y, 40 + 46);  // the stepper's area starts 46 points down
        f.click(f.centre_of(arrow, Role::button));
    };
    step(1, kBack);
    step(32, kForward);
    step(0, kBack);
    step(0, kForward);
    step(8, kForward);
    // The steps at 1 and 32 give the same count and send nothing. From 0 both arrows reach 1,
    // which is a change, so 1.0 appears twice.
    EXPECT_EQ(f.params(), (std::vector<std::pair<std::string, double>>{
                              {"voice_count", 1.0}, {"voice_count", 1.0}, {"voice_count", 9.0}}));
}

TEST(Voicing, CaptionsAndGlideReadout) {
    VoicingFixture f;
    f.state.glide_s = 7.5;
    f.frame();
    const auto voices = *f.text("VOICES");
    EXPECT_EQ(voices.pos.x, 30);
    // The text's height is added to its top position to find the bottom edge, 42 points down and 4
    // above the stepper.
    EXPECT_FLOAT_EQ(voices.pos.y + f.h.context().text_size("VOICES", gui::FontKind::proportional, gui::kSmallTextSize).y, 40 + 42);
    const auto porta = *f.text("PORTAMENTO");
    // Caption, dial and readout share one centre line: 30 + 190 = 220, the middle of the dial's
    // 200 to 240.
    EXPECT_FLOAT_EQ(porta.pos.x + f.h.context().text_size("PORTAMENTO", gui::FontKind::proportional, gui::kSmallTextSize).x / 2, 30 + 190);
    EXPECT_EQ(porta.color, f.theme.entry(6));
    const auto ms = *f.text("7500 ms");
    EXPECT_EQ(ms.size, 10.0f);
    EXPECT_EQ(ms.color, f.theme.entry(5));
    const Vec2 extent = f.h.context().text_size("7500 ms", gui::FontKind::proportional, 10);
    EXPECT_FLOAT_EQ(ms.pos.x + extent.x / 2, 30 + 190);
    EXPECT_FLOAT_EQ(ms.pos.y + extent.y / 2, 40 + 94);
}

TEST(Voicing, PortamentoKnobSendsSecondsOnRelease) {
    VoicingFixture f;
    f.state.glide_s = 7.5;
    f.frame();
    const gui::ItemRecord* dial = f.item("dial", Role::slider);
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->rect, (Rect{{200, 86}, {240, 126}}));
    EXPECT_FLOAT_EQ(std::stof(dial->value), 1.0f);  // past the 5 s end: at the end stop

    f.state.glide_s = 0.25;  // position 0.05
    f.frame();
    f.h.move_to({220, 106});
    f.h.set_button(0, true);
    f.frame();
    for (int i = 1; i <= 4; ++i) {
        // Upward movement lowers y and raises the value. The 40 points are 40 / 200 = 0.2 of the
        // range; added to 0.05 they make 0.25, or 1.25 s of the 5 s.
        f.h.move_to({220, 106.0f - 10.0f * static_cast<float>(i)});
        f.frame();
    }
    EXPECT_TRUE(f.actions.empty());  // nothing while the drag lasts
    f.h.set_button(0, false);
    f.frame();
    const auto params = f.params();
    ASSERT_EQ(params.size(), 1u);
    EXPECT_EQ(params[0].first, "glide_s");
    EXPECT_NEAR(params[0].second, 1.25, 1e-6);  // 40 points of the dial's 200: +1250 ms
}

TEST(Voicing, GlideText) {
    // Milliseconds are rounded to the nearest whole number: 12.5 gives 13 and 0.4 gives 0. NaN
    // reads as 0, a negative time keeps its sign, and a huge one stops at 9e18, which still fits a
    // signed 64-bit integer; converting an out-of-range double directly would be undefined.
    const struct {
        double glide_s;
        const char* want;
    } cases[] = {{7.5, "7500 ms"},  {0.0, "0 ms"}, {0.0125, "13 ms"}, {0.0004, "0 ms"},
                 {std::nan(""), "0 ms"}, {-0.25, "-250 ms"}, {1e300, "9000000000000000000 ms"}};
    for (const auto& c : cases) EXPECT_EQ(glide_text(c.glide_s), c.want) << c.glide_s;
}

struct SyncFixture : test::ControlHarness {
    SyncSwitchState state{"lfo", "rate_hz", 1.0, 3, false};
    Rect rect{{50, 50}, {110, 66}};
    SyncFixture() {
        paint = [this](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
            paint_sync_switch(state, c, a, t, rect, q);
        };
    }
    // An empty optional in the list is an action that frees the argument; a click that sends
    // nothing adds no entry at all.
    [[nodiscard]] std::vector<std::optional<NoteDivision>> divisions() const {
        std::vector<std::optional<NoteDivision>> out;
        for (const auto& a : sent<face::SetArgSync>()) out.push_back(a.division);
        return out;
    }
};

TEST(SyncSwitch, HalvesLookAndAccessibility) {
    SyncFixture f;
    EXPECT_EQ(measure_sync_switch(f.state), (Vec2{60, 16}));
    f.frame();
    const auto rects = f.shapes<shape::RectShape>();
    ASSERT_EQ(rects.size(), 3u);
    EXPECT_EQ(rects[0], (shape::RectShape{f.rect, 3, f.theme.entry(0), {}}));
    // The halves meet at x = 80, so HZ has 80 to 110 and its fill, inset by 1, runs from 81 to
    // 109.
    EXPECT_EQ(rects[1], (shape::RectShape{{{81, 51}, {109, 65}}, 2, f.theme.entry(7), {}}));  // HZ lit
    EXPECT_EQ(rects[2], (shape::RectShape{f.rect, 3, {}, {1, f.theme.entry(3)}}));
    EXPECT_EQ(f.shapes<shape::Line>(), (std::vector<shape::Line>{{{80, 51}, {80, 65}, {1, f.theme.entry(3)}}}));
    EXPECT_EQ(f.text("BPM")->color, f.theme.entry(6));
    EXPECT_EQ(f.text("HZ")->color, f.theme.entry(2));
    EXPECT_EQ(f.text("HZ")->size, gui::kSmallTextSize);
    EXPECT_FALSE(f.item("BPM sync", Role::radio_button)->state.selected);
    EXPECT_TRUE(f.item("HZ free", Role::radio_button)->state.selected);
}

TEST(SyncSwitch, LockingAndFreeing) {
    SyncFixture f;
    f.frame();
    f.click(f.centre_of("HZ free"));  // free already
    f.click(f.centre_of("BPM sync"));  // a free node locks to the quarter note
    f.state.locked = true;
    // A length other than a quarter: BPM on a locked node must not reset it to the quarter note.
    f.state.beats = 1.0 / 3.0;
    f.frame();
    f.click(f.centre_of("BPM sync"));  // locked already
    f.click(f.centre_of("HZ free"));
    EXPECT_EQ(f.divisions(), (std::vector<std::optional<NoteDivision>>{NoteDivision::Quarter, std::nullopt}));
    const auto a = f.sent<face::SetArgSync>().front();
    EXPECT_EQ(a.node_id, "lfo");
    EXPECT_EQ(a.arg, "rate_hz");
    EXPECT_EQ(a.dsp_node, 3u);
}

// Reuses divisions() and rect from the sync fixture, and replaces the paint callback that the base
// constructor has already set, so the knob is drawn instead of the switch.
struct DivisionFixture : SyncFixture {
    DivisionKnobState knob{"lfo", "rate_hz", 4.0, 3};
    DivisionFixture() {
        rect = {{100, 100}, {140, 140}};
        paint = [this](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
            paint_division_knob(knob, c, a, t, rect, q);
        };
    }
};

TEST(DivisionKnob, ReleaseSendsTheReachedDivision) {
    DivisionFixture f;
    EXPECT_EQ(measure_division_knob(f.knob), (Vec2{40, 40}));
    f.frame();
    const gui::ItemRecord* dial = f.item("dial", Role::slider);
    ASSERT_NE(dial, nullptr);
    EXPECT_EQ(dial->rect, f.rect);
    // Twelve ticks, one lit at the whole note.
    EXPECT_EQ(f.shapes<shape::Line>().size(), 13u);
    f.click({120, 120});  // released where it started
    EXPECT_TRUE(f.actions.empty());
    // Half the dial's 200-point reach: position 0.5, round(5.5) = 6.
    f.h.move_to({120, 120});
    f.h.set_button(0, true);
    f.frame();
    // The knob starts on the whole note at position 0, the first of twelve divisions with indexes
    // 0 to 11. Ten moves of 10 points add 100 / 200 = 0.5, and 0.5 * 11 is the 5.5 that gets
    // rounded.
    for (int i = 1; i <= 10; ++i) {
        f.h.move_to({120, 120.0f - 10.0f * static_cast<float>(i)});
        f.frame();
        EXPECT_TRUE(f.actions.empty());  // nothing while the drag lasts
    }
    f.h.set_button(0, false);
    f.frame();
    EXPECT_EQ(f.divisions(), (std::vector<std::optional<NoteDivision>>{NoteDivision::EighthTriplet}));
}

// The phase in degrees is wrapped into one turn and divided by 360: -90 becomes 270, or 0.75, and
// 450 becomes 90, or 0.25. A full turn gives 0, not 1. The tiny negative phase tests that edge,
// because adding a turn to it rounds to exactly one turn. Phases that are not finite give 0.
TEST(ModPreview, MarkerIsThePhasesFraction) {
    const struct {
        double phase;
        float want;
    } cases[] = {{-90, 0.75f}, {450, 0.25f}, {0, 0.0f}, {360, 0.0f}, {-720, 0.0f}, {90, 0.25f},
                 {-1e-300, 0.0f}, {std::nan(""), 0.0f}, {std::numeric_limits<double>::infinity(), 0.0f}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(phase_marker(c.phase), c.want) << c.phase;
}

TEST(ModPreview, DrawsIntoItsRectangle) {
    test::ControlHarness f;
    const ModPreviewState state{{0.0f, 1.0f, 0.0f, -1.0f}, 0.5f, -90.0, 120, 48};
    EXPECT_EQ(measure_mod_preview(state), (Vec2{120, 48}));
    f.paint = [&](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>&) {
        paint_mod_preview(state, c, a, t, {{40, 60}, {160, 108}});
    };
    f.frame();
    const auto rects = f.shapes<shape::RectShape>();
    ASSERT_FALSE(rects.empty());
    EXPECT_EQ(rects[0].rect, (Rect{{40, 60}, {160, 108}}));
    EXPECT_FALSE(f.shapes<shape::Circle>().empty());  // the playhead's dot
}

// Steps by one, then limits: 20 back is 19, then 8. At the ends of the 64-bit range the step must
// saturate, since signed overflow is undefined. A minimum above the maximum gives no value, while
// a step at a limit gives the same value back and leaves it to the control to send nothing.
TEST(IntegerStepper, StepsClampAndSaturate) {
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t value, min, max;
        bool forward;
        std::optional<std::int64_t> want;
    } cases[] = {
        {4, 0, 8, true, 5},       {4, 0, 8, false, 3},        {8, 0, 8, true, 8},
        {0, 0, 8, false, 0},      {20, 0, 8, false, 8},       {5, 8, 0, true, std::nullopt},
        {kMax, kMin, kMax, true, kMax}, {kMin, kMin, kMax, false, kMin},
    };
    for (const auto& c : cases) EXPECT_EQ(stepped_value(c.value, c.min, c.max, c.forward), c.want) << c.value;
}

TEST(IntegerStepper, SendsTheNewValueOnly) {
    test::ControlHarness f;
    // The value 3 is already at its maximum, with a minimum of 1, so only the back arrow has room
    // to move.
    StepperState state{"3", "arp", "steps", 3, 1, 3, 6, 160};
    EXPECT_EQ(measure_stepper(state), (Vec2{160, 26}));
    f.paint = [&](gui::GuiContext& c, gui::WidgetId a, const widgets::Theme& t, std::vector<design::ViewAction>& q) {
        paint_stepper(state, c, a, t, {{20, 20}, {180, 46}}, q);
    };
    f.frame();
    EXPECT_EQ(f.item("3", Role::label)->rect.width(), 108);  // 160 less the arrows and gaps
    f.click(f.centre_of(kForward, Role::button));  // at max
    f.click(f.centre_of(kBack, Role::button));
    // The paint callback holds the state by reference, so the new minimum counts from the next
    // frame.
    state.min = 5;  // min above max: nothing
    f.frame();
    f.click(f.centre_of(kBack, Role::button));
    const auto sent = f.sent<face::SetControlValue>();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 2.0);
    EXPECT_EQ(sent[0].node_id, "arp");
    EXPECT_EQ(sent[0].arg, "steps");
    EXPECT_EQ(sent[0].dsp_node, 6u);
}

TEST(VoicingPrimitives, MeasureInPixelsAndPaintThroughTheArea) {
    auto h = std::move(*gui::Harness::create(1.5f, {900, 600}));
    const design::GuiArea area{h.context(), gui::WidgetId::named("face")};
    const widgets::Theme theme;
    // The states are in points and the results in pixels: 404 by 108 becomes 606 by 162 at scale
    // 1.5.
    EXPECT_EQ(VoicingPanel(VoicingState{}).measure(area, theme), (Vec2{606, 162}));
    EXPECT_EQ(SyncSwitch(SyncSwitchState{}).measure(area, theme), (Vec2{90, 24}));
    EXPECT_EQ(DivisionKnob(DivisionKnobState{}).measure(area, theme), (Vec2{60, 60}));
    EXPECT_EQ(ModPreview({{}, {}, 0, 100, 40}).measure(area, theme), (Vec2{150, 60}));
    EXPECT_EQ(IntegerStepper({"1", "n", "a", 1, 0, 4, 0, 80}).measure(area, theme), (Vec2{120, 39}));

    SyncSwitch sync({"lfo", "rate_hz", 1.0, 3, false});
    design::ActionQueue queue;
    // One build serves the first frame, which registers the items for the lookup, and the click,
    // which has to draw the switch again to queue its action.
    const auto build = gui::in_panel([&] { sync.paint(area, theme, {{30, 30}, {120, 54}}, queue); });
    ASSERT_TRUE(h.frame(build).has_value());
    h.click(gui::find_item(h.context().items(), "BPM sync")->rect.center(), build);
    ASSERT_EQ(queue.size(), 1u);
    EXPECT_EQ(std::get<face::SetArgSync>(std::get<design::FaceAction>(queue[0])).division, NoteDivision::Quarter);
}

}  // namespace
}  // namespace kivel::faceplate
