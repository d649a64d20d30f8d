/*
 * Checks the editable knob at two levels: the text functions on their own, then whole gestures in
 * a headless harness. The text tests pass a KnobControl and a string straight to the parser and
 * compare the resulting actions as short strings. The gesture tests go through KnobFixture, which
 * rebuilds its knobs in each frame, collects their actions in one queue and hands them over
 * through take(). The fixture never feeds actions back into a knob's position, so a knob keeps the
 * position the test gave it. Because a single click opens the field only after the double-click
 * time, many tests run extra frames before they check for a field.
 */
#include "kivel/faceplate/editable_knob.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <imgui.h>

#include "face_test_support.hpp"

namespace kivel::faceplate {
namespace {

using gui::Role;
using gui::Vec2;
using test::describe;
using Strings = std::vector<std::string>;
namespace kt = knob_target;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Without a ParamTarget the knob's text is its position: "0.5" and "50%" both mean the middle.
// Host knobs are also the ones whose edits are wrapped in begin and end.
KnobControl host(float position = 0.5f, float default_position = 0.0f) {
    return KnobControl{kt::HostParam{"macro_01", std::nullopt, default_position}, {}, {}, position, 40.0f};
}
// The voicing region's portamento dial: milliseconds shown, seconds sent.
KnobControl portamento(float position) {
    // The range is in the shown unit and the last number scales it for sending: position 0.1 shows
    // 0.1 * 5000 = 500 ms, and a typed 250 is sent as 250 * 0.001 = 0.25.
    return KnobControl{kt::SynthParam{"glide_s", 0.0, 0.0, 5000.0, 0.001}, {}, {}, position, 40.0f};
}
// The default equals the minimum, so position 0 is also the reset position. Tests pass a reversed
// or NaN range to see that nothing is sent.
KnobControl node_arg(float position, double min = 20.0, double max = 2000.0, double def = 20.0) {
    return KnobControl{kt::NodeArg{"filt", 3, "cutoff", def, min, max}, {}, {}, position, 40.0f};
}
// With a target range the text is in the target's units but the host still gets a position: 200 in
// 100..300 becomes (200 - 100) / 200 = 0.5.
KnobControl mapped(float position) {
    spec::ParamTarget target;
    target.min = 100.0;
    target.max = 300.0;
    return KnobControl{kt::HostParam{"macro_02", target, 0.0f}, {}, {}, position, 40.0f};
}

// Text that doesn't parse becomes "none", which keeps it apart from an empty list: text that was
// read but gives nothing to send.
Strings commit(const KnobControl& k, std::string_view text) {
    const auto actions = knob_commit_text(k, text);
    if (!actions) return {"none"};
    return describe(*actions);
}

// Out-of-range numbers and infinities clamp to the nearer end, while NaN and malformed text are
// refused. Percent is accepted only by the host knob without a target range; the others read plain
// numbers in their shown unit, and even a unit suffix such as "250 ms" is refused.
TEST(KnobText, CommitTable) {
    const Strings host_half{"begin macro_01", "set macro_01 0.5", "end macro_01"};
    const struct {
        KnobControl knob;
        const char* text;
        Strings expected;
    } cases[] = {
        {host(), "50%", host_half},
        {host(), " 50 % ", host_half},
        {host(), "0.5", host_half},
        {host(), "+0.5", host_half},
        {host(), "150%", {"begin macro_01", "set macro_01 1", "end macro_01"}},
        {host(), "\u00a00.25\t", {"begin macro_01", "set macro_01 0.25", "end macro_01"}},
        {host(), "-3", {"begin macro_01", "set macro_01 0", "end macro_01"}},
        {host(), "inf", {"begin macro_01", "set macro_01 1", "end macro_01"}},
        {host(), "-Infinity", {"begin macro_01", "set macro_01 0", "end macro_01"}},
        {host(), "1e99", {"begin macro_01", "set macro_01 1", "end macro_01"}},
        {host(), "1e-99", {"begin macro_01", "set macro_01 0", "end macro_01"}},
        {host(), "nan", {"none"}},
        {host(), "NaN%", {"none"}},
        {host(), "%", {"none"}},
        {host(), "0,5", {"none"}},
        {host(), "++1", {"none"}},
        {host(), "+-1", {"none"}},
        {host(), "1e", {"none"}},
        {host(), "0x1", {"none"}},
        {host(), "", {"none"}},
        {portamento(0.1f), "250", {"synth glide_s 0.25"}},
        {portamento(0.1f), "9000", {"synth glide_s 5"}},
        {portamento(0.1f), "-inf", {"synth glide_s 0"}},
        {portamento(0.1f), "250 ms", {"none"}},
        {portamento(0.1f), "50%", {"none"}},
        {portamento(0.1f), "abc", {"none"}},
        {node_arg(0.0f), "1e3", {"control filt#3.cutoff 1000"}},
        {node_arg(0.0f), "1e400", {"control filt#3.cutoff 2000"}},
        {node_arg(0.0f), "-nan", {"none"}},
        // Ranges the caller got wrong append nothing rather than a reversed clamp's value.
        {node_arg(0.0f, 10.0, 5.0), "7", {}},
        {node_arg(0.0f, kNaN, 5.0), "7", {}},
        {mapped(0.0f), "200", {"begin macro_02", "set macro_02 0.5", "end macro_02"}},
        {mapped(0.0f), "inf", {"begin macro_02", "set macro_02 1", "end macro_02"}},
        {mapped(0.0f), "50%", {"none"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(commit(c.knob, c.text), c.expected);
    }
}

// The readers keep overflow and underflow apart from bad text. An overflow has to come back as
// infinity, not as no value, so that a commit can clamp it: "1e400" on a 20..2000 knob sends 2000.
TEST(KnobText, ReadsBeyondTheTypeAsInfinityAndTinyAsZero) {
    EXPECT_EQ(read_float("1e39"), std::numeric_limits<float>::infinity());
    EXPECT_EQ(read_float("-123456789012345678901234567890123456789012"), -std::numeric_limits<float>::infinity());
    EXPECT_EQ(read_float("0.0000000000000000000000000000000000000000000000001"), 0.0f);
    EXPECT_EQ(read_double("1e400"), kInf);
    EXPECT_EQ(read_double("-1e-400"), 0.0);
    // Negative zero compares equal to 0.0, so the line above can't see the sign; signbit can.
    EXPECT_TRUE(std::signbit(*read_double("-1e-400")));
    EXPECT_EQ(read_double(".5"), 0.5);
    EXPECT_EQ(read_double("5."), 5.0);
    EXPECT_EQ(read_double("1E+2"), 100.0);
    EXPECT_EQ(read_double(" 1"), std::nullopt);  // callers trim first
}

TEST(KnobText, EditText) {
    // A position is shown with three decimals, values in a unit with two.
    EXPECT_EQ(knob_edit_text(host(), 0.5f), "0.500");
    EXPECT_EQ(knob_edit_text(portamento(0.1f), 0.1f), "500.00");
    // -1 + 2 * 0.498 = -0.004, which would print as -0.00.
    EXPECT_EQ(knob_edit_text(node_arg(0.0f, -1.0, 1.0), 0.498f), "0.00");
    // 100 + 0.25 * 200 = 150, in the target's units and not as a position.
    EXPECT_EQ(knob_edit_text(mapped(0.0f), 0.25f), "150.00");
}

// The key names the target, not the place the knob is drawn at. The open field is also recorded
// under it, so a change to these strings breaks the lookups by label further down.
TEST(KnobText, KeysAndIds) {
    EXPECT_EQ(knob_key(host().target), "k:macro_01");
    EXPECT_EQ(knob_key(node_arg(0.0f).target), "k:filt#3.cutoff");
    EXPECT_EQ(knob_key(portamento(0.0f).target), "k:voice.glide_s");
    const gui::WidgetId area = gui::WidgetId::named("voicing");
    EXPECT_EQ(knob_id(area, host().target), area.with("knob").with("k:macro_01"));
    // Two knobs in one area must not share an id even after folding, or they would share their
    // widget state.
    EXPECT_NE(knob_id(area, host().target).folded(), knob_id(area, node_arg(0.0f).target).folded());
}

// One knob in a fixed rectangle; the queue collects every frame's actions.
struct KnobFixture {
    gui::Harness h = test::harness();
    std::vector<KnobControl> knobs{host()};
    std::vector<gui::Rect> rects{gui::Rect{{40, 40}, {120, 80}}};
    gui::WidgetId area = gui::WidgetId::named("area");
    std::vector<design::ViewAction> queue;
    // Reads knobs and rects anew in each frame, so a test can change either between frames. It
    // captures this, so a fixture must stay where it was constructed.
    std::function<void()> build = gui::in_panel([this] {
        for (std::size_t i = 0; i < knobs.size(); ++i) {
            editable_knob(knobs[i], design::GuiArea{h.context(), area}, widgets::Theme{}, rects[i], queue);
        }
    });
    // A failed ASSERT leaves only this helper, not the calling test, which goes on to its next
    // line.
    void frame() { ASSERT_TRUE(h.frame(build).has_value()); }
    void frames(int n) {
        for (int i = 0; i < n; ++i) frame();
    }
    // Empties the queue as well, so each call returns just the actions since the call before.
    Strings take() {
        Strings out = describe(queue);
        queue.clear();
        return out;
    }
    // The dial sits at the left end of the rectangle: the default one starts at (40, 40), so its
    // dial is hit at (60, 60).
    Vec2 dial_centre(std::size_t i = 0) const { return rects[i].min + Vec2{20, 20}; }
    // Looks for the first knob's field only, and is null while that knob shows its dial.
    const gui::ItemRecord* field() { return gui::find_item(h.context().items(), knob_key(knobs[0].target), Role::text_input); }
    // A click on the dial, then frames until the double-click time has passed and the field has focus.
    void open_field(std::size_t i = 0) {
        // On a host knob this click leaves a begin and an end in the queue. A test either takes
        // them or expects them ahead of the committed value.
        h.click(dial_centre(i), build);
        // This point lies outside the rectangles the tests use, so the pointer no longer rests on
        // a knob while the frames run.
        h.move_to({300, 250});
        frames(24);
    }
    // Sends the whole text in one frame, byte by byte, so it suits ASCII only. The tests count on
    // typing to replace what the field opened with: "250" typed over "500.00" leaves "250".
    void type(std::string_view text) {
        for (const char c : text) h.input().characters.push_back(static_cast<unsigned char>(c));
        frame();
    }
    // The second frame sees the key up again, so a later call counts as a new press.
    void press_key(int key) {
        h.input().keys_down = {key};
        frame();
        h.input().keys_down.clear();
        frame();
    }
};

TEST(EditableKnob, ClickOpensTheFieldAfterTheDoubleClickTime) {
    KnobFixture f;
    f.frame();
    f.h.click(f.dial_centre(), f.build);
    EXPECT_EQ(f.take(), (Strings{"begin macro_01", "end macro_01"}));  // a press without motion
    f.frame();
    EXPECT_EQ(f.field(), nullptr);  // still waiting for a second press
    f.frames(24);
    ASSERT_NE(f.field(), nullptr);
    EXPECT_EQ(f.field()->value, "0.500");
    EXPECT_TRUE(f.field()->state.focused);
    EXPECT_EQ(f.field()->rect, f.rects[0]);  // the field fills the rectangle
    // Field and dial take turns: while one is drawn the other has no item.
    EXPECT_EQ(gui::find_item(f.h.context().items(), "dial"), nullptr);
    f.type("50%");
    f.press_key(ImGuiKey_Enter);
    EXPECT_EQ(f.take(), (Strings{"begin macro_01", "set macro_01 0.5", "end macro_01"}));
    EXPECT_EQ(f.field(), nullptr);
    EXPECT_NE(gui::find_item(f.h.context().items(), "dial"), nullptr);
}

TEST(EditableKnob, PortamentoTypedInMillisecondsSendsSeconds) {
    KnobFixture f;
    f.knobs = {portamento(0.1f)};
    f.frame();
    f.open_field();
    ASSERT_NE(f.field(), nullptr);
    EXPECT_EQ(f.field()->value, "500.00");
    // Unlike the host knob, a synth knob has no begin and end, so the opening click leaves the
    // queue empty.
    EXPECT_EQ(f.take(), Strings{});  // a click that moved nothing edits nothing
    f.type("250");
    f.press_key(ImGuiKey_Enter);
    EXPECT_EQ(f.take(), Strings{"synth glide_s 0.25"});
    EXPECT_EQ(f.field(), nullptr);
}

TEST(EditableKnob, UnparsedTextStaysOnEnterAndIsDroppedOnFocusLoss) {
    for (const char* typed : {"abc", "nan"}) {
        SCOPED_TRACE(typed);
        KnobFixture f;
        f.knobs = {portamento(0.1f)};
        f.frame();
        f.open_field();
        f.type(typed);
        f.press_key(ImGuiKey_Enter);
        // Gives the field time to close or lose focus, if Enter were to cause either.
        f.frames(3);
        ASSERT_NE(f.field(), nullptr);
        EXPECT_EQ(f.field()->value, typed);
        EXPECT_TRUE(f.field()->state.focused);  // focus asked for again
        EXPECT_EQ(f.take(), Strings{});
        // A click elsewhere closes the field and sends nothing.
        f.h.click({300, 250}, f.build);
        f.frame();
        EXPECT_EQ(f.field(), nullptr);
        EXPECT_EQ(f.take(), Strings{});
    }
}

// Losing focus commits as Enter does when the text parses; the test above covers text that
// doesn't.
TEST(EditableKnob, FocusLossCommitsParsableText) {
    KnobFixture f;
    f.knobs = {node_arg(0.0f)};
    f.frame();
    f.open_field();
    f.type("440");
    f.h.click({300, 250}, f.build);
    f.frame();
    EXPECT_EQ(f.field(), nullptr);
    EXPECT_EQ(f.take(), Strings{"control filt#3.cutoff 440"});
}

TEST(EditableKnob, EscapeCancelsAndTheNextOpenStartsFromThePosition) {
    KnobFixture f;
    f.frame();
    f.open_field();
    // Drops the pair the opening click sent, so the check after Escape sees only what Escape
    // itself causes.
    f.take();
    f.type("0.9");
    f.press_key(ImGuiKey_Escape);
    EXPECT_EQ(f.field(), nullptr);
    EXPECT_EQ(f.take(), Strings{});
    // Moves the knob from outside while the field is closed. The next field must show 0.250,
    // neither the cancelled 0.9 nor the 0.500 it first opened with.
    f.knobs[0].position = 0.25f;
    f.open_field();
    ASSERT_NE(f.field(), nullptr);
    EXPECT_EQ(f.field()->value, "0.250");
}

// The full range takes 200 points of upward travel, so each step of 10 adds 0.05: 0.5, 0.55, 0.6,
// then 0.65. A frame without motion sends no set, and begin and end come once each, at press and
// release.
TEST(EditableKnob, HostDragSendsOneBeginAndOneEnd) {
    KnobFixture f;
    f.frame();
    f.h.move_to(f.dial_centre());
    f.h.set_button(0, true);
    f.frame();
    EXPECT_EQ(f.take(), Strings{"begin macro_01"});
    Vec2 p = f.dial_centre();
    std::vector<Strings> per_frame;
    for (int i = 0; i < 4; ++i) {
        if (i != 2) p = p + Vec2{0, -10};  // no motion in the third frame
        f.h.move_to(p);
        f.frame();
        per_frame.push_back(f.take());
    }
    EXPECT_EQ(per_frame[0], Strings{"set macro_01 0.55"});
    EXPECT_EQ(per_frame[1], Strings{"set macro_01 0.6"});
    EXPECT_EQ(per_frame[2], Strings{});
    EXPECT_EQ(per_frame[3], Strings{"set macro_01 0.65"});
    f.h.set_button(0, false);
    f.frame();
    EXPECT_EQ(f.take(), Strings{"end macro_01"});
    // Waits past the double-click time, when a plain click would have opened the field.
    f.frames(30);
    EXPECT_EQ(f.field(), nullptr);  // a drag is no click
    EXPECT_EQ(f.take(), Strings{});
}

// A fine adjustment ends over the dial: it is a drag all the same and opens no field.
TEST(EditableKnob, AShortDragReleasedOverTheDialOpensNoField) {
    for (const KnobControl& k : {host(), node_arg(0.0f), portamento(0.0f)}) {
        KnobFixture f;
        f.knobs = {k};
        f.frame();
        // Ten points up from the centre is still on the dial, so only the motion can tell this
        // from a click.
        f.h.drag(f.dial_centre(), f.dial_centre() - Vec2{0, 10}, 2, f.build);
        EXPECT_NE(f.take(), Strings{});  // the dial moved
        f.frames(30);
        EXPECT_EQ(f.field(), nullptr);
    }
}

TEST(EditableKnob, NodeAndSynthDragsSendOneActionAtRelease) {
    for (const KnobControl& k : {node_arg(0.0f), portamento(0.0f)}) {
        KnobFixture f;
        f.knobs = {k};
        f.frame();
        Strings before;
        f.h.move_to(f.dial_centre());
        f.h.set_button(0, true);
        f.frame();
        for (int i = 1; i <= 5; ++i) {
            f.h.move_to(f.dial_centre() - Vec2{0, 10.0f * static_cast<float>(i)});
            f.frame();
            // Collects whatever is sent while the button is held, so a single early action in any
            // of the five frames fails the check below.
            for (auto& s : f.take()) before.push_back(s);
        }
        EXPECT_EQ(before, Strings{});
        f.h.set_button(0, false);
        f.frame();
        // 50 points of 200 for the whole range: a quarter.
        if (std::holds_alternative<kt::NodeArg>(k.target)) {
            // 20 + 0.25 * 1980 = 515. The synth knob gets 0.25 * 5000 = 1250 ms, sent as 1.25.
            EXPECT_EQ(f.take(), Strings{"control filt#3.cutoff 515"});
        } else {
            EXPECT_EQ(f.take(), Strings{"synth glide_s 1.25"});
        }
    }
}

// A tenth of the travel from the bottom of 20 Hz..20 kHz lands near 39.9 Hz, not near 2 kHz.
TEST(EditableKnob, ALogFrequencyKnobDragsInRatios) {
    KnobFixture f;
    // The final true selects the ratio scale. At a tenth of the travel it gives 20 * 1000^0.1,
    // about 39.9, where a linear scale would give 20 + 0.1 * 19980 = 2018.
    f.knobs = {KnobControl{kt::NodeArg{"filt", 3, "cutoff_hz", 20.0, 20.0, 20000.0, true}, {}, {}, 0.0f, 40.0f}};
    f.frame();
    f.h.drag(f.dial_centre(), f.dial_centre() - Vec2{0, 20}, 4, f.build);
    const Strings sent = f.take();
    ASSERT_EQ(sent.size(), 1u);
    const std::string prefix = "control filt#3.cutoff_hz ";
    ASSERT_TRUE(sent[0].starts_with(prefix)) << sent[0];
    EXPECT_NEAR(std::stod(sent[0].substr(prefix.size())), 39.9, 39.9 * 0.05);
}

TEST(EditableKnob, DoubleClickResetsWithPairedGestures) {
    KnobFixture f;
    f.knobs = {host(0.5f, 0.25f)};
    f.frame();
    f.h.click(f.dial_centre(), f.build);
    f.h.click(f.dial_centre(), f.build);
    f.frames(30);
    // The first click sends its own empty pair, since nobody knows yet that a second one follows.
    // The second press sends the default inside a pair of its own.
    EXPECT_EQ(f.take(), (Strings{"begin macro_01", "end macro_01", "begin macro_01", "set macro_01 0.25", "end macro_01"}));
    EXPECT_EQ(f.field(), nullptr);

    // The second press dragged: the dial moves, nothing more is sent.
    f.h.click(f.dial_centre(), f.build);
    f.h.drag(f.dial_centre(), f.dial_centre() - Vec2{0, 30}, 3, f.build);
    f.frames(30);
    // The reset is sent again because the fixture left the knob at 0.5, away from its default of
    // 0.25.
    EXPECT_EQ(f.take(), (Strings{"begin macro_01", "end macro_01", "begin macro_01", "set macro_01 0.25", "end macro_01"}));
    EXPECT_EQ(f.field(), nullptr);
}

// A reset is sent only when it would change something. At the default even a host knob sends no
// empty pair, and a reversed range sends nothing from any position.
TEST(EditableKnob, ResetAtTheDefaultSendsNothing) {
    const struct {
        KnobControl knob;
        Strings reset;
    } cases[] = {
        {host(0.25f, 0.25f), {}},
        {node_arg(0.0f), {}},
        {node_arg(0.5f), {"control filt#3.cutoff 20"}},
        {portamento(0.0f), {}},
        {portamento(0.3f), {"synth glide_s 0"}},
        {node_arg(0.5f, 10.0, 5.0), {}},
    };
    for (const auto& c : cases) {
        KnobFixture f;
        f.knobs = {c.knob};
        f.frame();
        f.h.click(f.dial_centre(), f.build);
        // Discards what the first click sent, so that only the second click's actions are
        // compared.
        f.take();
        f.h.click(f.dial_centre(), f.build);
        f.frames(30);
        EXPECT_EQ(f.take(), c.reset) << knob_key(c.knob.target);
        EXPECT_EQ(f.field(), nullptr);
    }
}

// The open field and its text belong to the knob's key, not to its index or rectangle. If they
// followed the index, the typed 0.7 would end up in the portamento knob after the swap.
TEST(EditableKnob, RebuiltUnderItsKeyFindsItsOpenField) {
    KnobFixture f;
    f.knobs = {host(), portamento(0.1f)};
    f.rects = {gui::Rect{{40, 40}, {120, 80}}, gui::Rect{{160, 40}, {240, 80}}};
    f.frame();
    f.open_field(0);
    f.type("0.7");
    // Next frames draw the two knobs the other way round and elsewhere.
    std::swap(f.knobs[0], f.knobs[1]);
    f.rects = {gui::Rect{{40, 120}, {120, 160}}, gui::Rect{{160, 120}, {240, 160}}};
    f.frames(2);
    // Looks up the key directly, because field() follows knobs[0], which is now the portamento
    // knob.
    const auto* field = gui::find_item(f.h.context().items(), "k:macro_01", Role::text_input);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->value, "0.7");
    EXPECT_EQ(field->rect, f.rects[1]);
    EXPECT_EQ(gui::find_item(f.h.context().items(), "k:voice.glide_s", Role::text_input), nullptr);
    EXPECT_NE(gui::find_item(f.h.context().items(), "dial"), nullptr);  // the other one is a dial
    f.press_key(ImGuiKey_Enter);
    // The first pair is left from the click that opened the field; the second carries the commit.
    EXPECT_EQ(f.take(), (Strings{"begin macro_01", "end macro_01", "begin macro_01", "set macro_01 0.7", "end macro_01"}));
}

}  // namespace
}  // namespace kivel::faceplate
