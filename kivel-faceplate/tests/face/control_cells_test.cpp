/*
 * Pins down how the face turns control data into captions, knob states and cell values. The
 * caption tests feed numbers and units to the formatters and compare exact text, with bound
 * controls also parsed back from text to position. The knob and cell tests build controls with
 * `control`, live readings with `arg_live` and host controls with `host`. The defaults of these
 * helpers meet on node "osc", dsp node 3 and argument "cutoff", so a lookup succeeds unless a test
 * changes one of them.
 */
#include "kivel/faceplate/face/control_cells.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "kivel/control_surface/host_value.hpp"

namespace kivel::faceplate::face {
namespace {

using control_surface::ControlKind;
using control_surface::SurfaceControl;
using dsp_exec::ModTarget;
using dsp_exec::ModValueReading;

// One row of the included table. The unit and text are views, so the characters they refer to must
// outlive the loop that reads them.
struct CaptionCase {
    double value;
    std::optional<std::string_view> unit;
    std::string_view text;
};

// Every value and unit against Python's format() of the same rules.
TEST(FaceCaptions, MatchPythonFormat) {
    const CaptionCase cases[] = {
#include "data/caption_table.inc"
    };
    for (const auto& c : cases) {
        // The row is streamed into the message because every row fails at this same line and could
        // not be told apart otherwise.
        EXPECT_EQ(format_caption_value(c.value, c.unit), c.text) << c.value << " " << c.unit.value_or("(none)");
    }
}

TEST(FaceCaptions, UnitEdges) {
    // The unit is chosen from the raw value, before rounding: 0.9996 s is below 1, so it is
    // written in milliseconds, and 999.6 rounds to 1000 ms instead of turning into 1.00 s. The
    // same holds for 999.6 Hz below.
    EXPECT_EQ(format_caption_value(0.9996, "s"), "1000 ms");
    EXPECT_EQ(format_caption_value(1.0, "s"), "1.00 s");
    EXPECT_EQ(format_caption_value(999.6, "hz"), "1000 Hz");
    EXPECT_EQ(format_caption_value(1000.0, "hz"), "1.00 kHz");
    // Zero decibels carries a plus sign, so the sign is missing from no gain caption tested here.
    EXPECT_EQ(format_caption_value(0.0, "db"), "+0.0 dB");
    EXPECT_EQ(format_caption_value(-6.0, "db"), "-6.0 dB");
    // Units are compared exactly: a capitalised Hz is no frequency.
    EXPECT_EQ(format_caption_value(1500.0, "Hz"), "1500.00");
    // Slow rates keep their decimals; audio rates read as musicians write them.
    EXPECT_EQ(format_caption_value(0.2, "hz"), "0.20 Hz");
    EXPECT_EQ(format_caption_value(0.6, "hz"), "0.60 Hz");
    EXPECT_EQ(format_caption_value(440.0, "hz"), "440 Hz");
    EXPECT_EQ(format_caption_value(1800.0, "hz"), "1.80 kHz");
    // The catalogue's other units: a time held in milliseconds, cents, degrees, radians, fractions.
    EXPECT_EQ(format_caption_value(50.0, "ms"), "50 ms");
    EXPECT_EQ(format_caption_value(7.5, "cents"), "7.5 ct");
    EXPECT_EQ(format_caption_value(90.0, "degrees"), "90\u00b0");
    EXPECT_EQ(format_caption_value(1.5, "radians"), "1.50 rad");
    // A percent value is held as a fraction and multiplied by 100 for display.
    EXPECT_EQ(format_caption_value(0.25, "percent"), "25%");
    EXPECT_EQ(format_caption_value(2.0, "multiplier"), "2.0\u00d7");
}

// A bound knob's caption is its binding's text, which is the host's text too: a slow rate keeps
// the decimals the face's captions have (two under 10 Hz, one under 100 Hz), and the host reads
// back both those texts and the whole hertz it wrote before.
TEST(FaceCaptions, BoundFrequenciesKeepTheirDecimals) {
    spec::ControlBinding binding;
    binding.label = "Rate";
    spec::ParamTarget target;
    target.arg = "rate_hz";
    target.min = 0.0;
    target.max = 10.0;
    binding.targets = {target};
    // Both lambdas capture the binding by reference, so the later changes to its range and surface
    // take effect without rebuilding them.
    const auto text = [&](float x) { return control_surface::binding_value_text(binding, x); };
    const auto read = [&](std::string_view t) {
        return control_surface::parse_host_value(control_surface::host_value_display_policy(binding), t);
    };
    // The position is mapped to the target's range first: 0.025 of 0..10 is 0.25 Hz.
    EXPECT_EQ(text(0.025f), "0.25 Hz");
    EXPECT_EQ(text(0.025f), format_caption_value(0.25, "hz"));
    EXPECT_EQ(text(0.5f), "5.00 Hz");
    // A failed parse becomes -1, which lies outside the 0..1 positions and so cannot pass the
    // comparison.
    EXPECT_NEAR(read("0.25 Hz").value_or(-1.0f), 0.025f, 1e-6f);
    EXPECT_NEAR(read("0 Hz").value_or(-1.0f), 0.0f, 1e-6f);
    // With the wider range the same positions cross the precision steps: 0.5 gives 1000 Hz and
    // switches to kHz, 0.2 gives 400 Hz without decimals, and 0.025 gives 50.0 Hz with one.
    binding.targets.front().max = 2000.0;
    EXPECT_EQ(text(0.5f), "1.00 kHz");
    EXPECT_EQ(text(0.2f), "400 Hz");
    EXPECT_EQ(text(0.025f), "50.0 Hz");
    EXPECT_NEAR(read("50.0 Hz").value_or(-1.0f), 0.025f, 1e-6f);
    // With this display setting the label replaces the value, whatever the position.
    binding.surface = spec::ControlMeta{"", "label_only", "", std::nullopt};
    EXPECT_EQ(text(0.001f), "Rate");
}

TEST(FaceCaptions, SignedSteps) {
    EXPECT_EQ(format_signed_step(0), "0");
    EXPECT_EQ(format_signed_step(5), "+5");
    EXPECT_EQ(format_signed_step(-5), "-5");
    // The smallest 64-bit integer has no positive counterpart, so formatting it by negating first
    // would overflow.
    EXPECT_EQ(format_signed_step(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
}

TEST(FaceCaptions, DivisionNames) {
    // Lengths count in quarter notes: 1.0 is a quarter and 4.0 a whole note. A length between
    // divisions takes a near one: 0.3 is 0.033 from the eighth triplet (1/3) but 0.05 from a
    // sixteenth (0.25). Zero ends at the shortest name, and NaN still yields a caption.
    EXPECT_EQ(division_caption(1.0), "1/4");
    EXPECT_EQ(division_caption(0.5), "1/8");
    EXPECT_EQ(division_caption(4.0), "1/1");
    EXPECT_EQ(division_caption(0.3), "1/8T");
    EXPECT_EQ(division_caption(0.0), "1/64");
    EXPECT_EQ(division_caption(std::numeric_limits<double>::quiet_NaN()), "1/1");
}

TEST(FaceKeyInput, LevelCaptionAndLamp) {
    const std::vector<float> levels{0.0001f, 0.25f, 4.0f};
    // A small level above zero still counts as no signal, so the caption uses a threshold and not
    // a test for zero.
    EXPECT_EQ(key_input_caption(0, key_input_level(levels, 0)), "bus 0 · no signal");
    EXPECT_EQ(key_input_caption(1, key_input_level(levels, 1)), "bus 1 · live");
    // The expected values follow the square root of the level's magnitude, capped at 1: 0.25 and
    // -0.25 both give 0.5, and 4.0 gives 1.0.
    EXPECT_FLOAT_EQ(key_lamp_brightness(key_input_level(levels, 1)), 0.5f);
    EXPECT_FLOAT_EQ(key_lamp_brightness(key_input_level(levels, 2)), 1.0f);
    EXPECT_FLOAT_EQ(key_lamp_brightness(-0.25f), 0.5f);
    // A bus beyond the list reads silence; the bus number is shown as stored.
    EXPECT_EQ(key_input_level(levels, 7), 0.0f);
    EXPECT_EQ(key_input_caption(7, 0.0f), "bus 7 · no signal");
}

SurfaceControl control(ControlKind::Value kind, std::string node = "osc", std::uint32_t dsp_node = 3) {
    SurfaceControl c;
    c.kind.value = std::move(kind);
    c.spec_node = std::move(node);
    c.dsp_node = dsp_node;
    c.label = "Cutoff";
    return c;
}

ModValueReading arg_live(std::string scope, std::uint32_t node, std::string arg, float value) {
    return {std::move(scope), ModTarget::arg(std::move(arg)), node, value};
}

TEST(FaceKnobs, NumberKnobPositionDepthAndLive) {
    ControlKind::Knob k{0.25, "cutoff", "hz", 500.0, 200.0, 0.0, 1000.0};
    const auto c = control(k);
    // Only the last reading matches in both dsp node and argument. The first has the wrong node
    // and the second the wrong argument, so matching on one key alone would return 0.1 or 0.2.
    const std::vector<ModValueReading> live{arg_live("osc", 4, "cutoff", 0.1f), arg_live("osc", 3, "q", 0.2f),
                                            arg_live("osc", 3, "cutoff", 0.7f)};
    const auto knob = number_knob(c, k, live);
    EXPECT_FLOAT_EQ(knob.position, 0.5f);
    EXPECT_EQ(knob.modulation, 0.25f);
    EXPECT_EQ(knob.live, 0.7f);
    EXPECT_EQ(knob.size, 40.0f);
    const auto& target = std::get<knob_target::NodeArg>(knob.target);
    EXPECT_EQ(target.node, "osc");
    EXPECT_EQ(target.dsp_node, 3u);
    EXPECT_EQ(target.default_value, 200.0);

    // An empty range puts the knob at 0; no depth, no live value.
    ControlKind::Knob flat{std::nullopt, "gain", std::nullopt, 3.0, 3.0, 3.0, 3.0};
    // Minimum and maximum are equal here, so computing the position by dividing by the range would
    // divide by zero.
    const auto fixed = number_knob(control(flat), flat, {});
    EXPECT_EQ(fixed.position, 0.0f);
    EXPECT_FALSE(fixed.modulation);
    EXPECT_FALSE(fixed.live);
}

// Two decades or more of frequency above zero map logarithmically; anything else linearly.
TEST(FaceKnobs, WideFrequencyRangesMapLogarithmically) {
    struct Case {
        std::optional<std::string> unit;
        double value, min, max;
        bool log;
        float position;
    };
    // The first row is the geometric middle: 20 × √1000 ≈ 632.456, halfway through three decades.
    // The last row spans three decades too but has no frequency unit, so it stays linear at (10 -
    // 1) / (1000 - 1).
    for (const Case& c : {Case{"hz", 632.456, 20.0, 20000.0, true, 0.5f}, Case{"hz", 20.0, 20.0, 20000.0, true, 0.0f},
                          Case{"hz", 500.0, 0.0, 1000.0, false, 0.5f}, Case{"hz", 150.0, 100.0, 200.0, false, 0.5f},
                          Case{std::nullopt, 10.0, 1.0, 1000.0, false, 9.0f / 999.0f}}) {
        ControlKind::Knob k{std::nullopt, "cutoff", c.unit, c.value, c.value, c.min, c.max};
        const auto knob = number_knob(control(k), k, {});
        const auto& target = std::get<knob_target::NodeArg>(knob.target);
        EXPECT_EQ(target.log, c.log) << c.min << ".." << c.max;
        EXPECT_NEAR(knob.position, c.position, 1e-4) << c.min << ".." << c.max;
        // Converting the position back must return the value on either scale. The tolerance grows
        // with the value because a small position error on a logarithmic scale is a proportional
        // error in hertz.
        EXPECT_NEAR(node_arg_value(target, knob.position), c.value, 1e-3 * c.value + 1e-9);
    }
}

design::BoundControlView host(std::string slot, float value, float default_value) {
    design::BoundControlView h;
    h.slot = std::move(slot);
    h.label = "Tone";
    h.display = "50 %";
    h.value = value;
    h.default_value = default_value;
    h.target.node_id = spec::SpecNodeId("osc");
    h.target.arg = "cutoff";
    h.target.min = 0.0;
    h.target.max = 1000.0;
    return h;
}

TEST(FaceKnobs, HostKnobDepthInTargetPositions) {
    const auto h = host("macro_01", 0.5f, 0.2f);
    // Depth 0.25 of a 0..1000 range over a 0..1000 linear target: a quarter turn.
    ControlKind::Knob k{0.25, "cutoff", "hz", 500.0, 200.0, 0.0, 1000.0};
    // The first control has the same argument but sits on another node. If the search ignored the
    // node, the depth would come from its 0.9.
    const std::vector<SurfaceControl> controls{control(ControlKind::Knob{0.9, "cutoff", {}, 0, 0, 0, 1}, "other"),
                                               control(k)};
    const std::vector<ModValueReading> live{arg_live("osc", 3, "cutoff", 0.8f)};
    const auto knob = knob_state_for_host_control(h, controls, live);
    const auto& target = std::get<knob_target::HostParam>(knob.target);
    EXPECT_EQ(target.slot, "macro_01");
    EXPECT_EQ(target.default_position, 0.2f);
    EXPECT_EQ(knob.position, 0.5f);
    ASSERT_TRUE(knob.modulation);
    EXPECT_NEAR(*knob.modulation, 0.25f, 1e-6f);
    ASSERT_TRUE(knob.live);
    EXPECT_NEAR(*knob.live, 0.8f, 1e-6f);

    // A depth that would not move the target is no depth.
    ControlKind::Knob tiny{1e-9, "cutoff", "hz", 500.0, 200.0, 0.0, 1000.0};
    EXPECT_FALSE(knob_state_for_host_control(h, {control(tiny)}, live).modulation);
    // The first depth-carrying argument decides, even when its range is empty.
    ControlKind::Knob flat{0.5, "cutoff", {}, 1.0, 1.0, 1.0, 1.0};
    // On its own the second control would give depth 0.25 and live 0.8, as above, so the empty
    // results show that the search stops at the first match.
    const auto none = knob_state_for_host_control(h, {control(flat), control(k)}, live);
    EXPECT_FALSE(none.modulation);
    EXPECT_FALSE(none.live);
}

TEST(FaceKnobs, WireNameFallsBackToSlotWire) {
    auto h = host("macro_02", 0.0f, 0.0f);
    // With no argument name, the target is matched by its parameter's wire string, and a knob
    // whose argument equals that string still supplies the depth.
    h.target.arg.clear();
    const std::string wire = h.target.param.to_wire_string();
    EXPECT_EQ(target_wire_name(h.target), wire);
    ControlKind::Knob k{0.5, wire, {}, 0.0, 0.0, 0.0, 1000.0};
    EXPECT_TRUE(knob_state_for_host_control(h, {control(k)}, {}).modulation);
}

TEST(FaceCells, OptionIndexAndOscillatorPosition) {
    EXPECT_EQ(option_index({"a", "b"}, "b"), 1u);
    EXPECT_EQ(option_index({"a", "b"}, "z"), 0u);
    // An empty list also gives 0, which is no valid index there, so a caller has to check for
    // emptiness before using the result.
    EXPECT_EQ(option_index({}, "z"), 0u);

    ControlKind::Oscillator osc;
    osc.position = 0.3;
    const auto c = control(osc);
    const std::vector<ModValueReading> live{arg_live("osc", 3, "position", 1.7f)};
    EXPECT_EQ(oscillator_position(c, osc, live), 0.3);  // a plain wave has no morph
    // The control still holds the copy made without frames, so the frames are read from the
    // oscillator argument. With them the live 1.7 applies, limited to 1.0; without a live reading
    // the stored 0.3 is used.
    osc.frames = {{0.0f}, {1.0f}};
    EXPECT_EQ(oscillator_position(c, osc, live), 1.0);
    EXPECT_EQ(oscillator_position(c, osc, {}), 0.3);
}

TEST(FaceCells, HostControlLookupAndToggle) {
    const std::vector<design::BoundControlView> hosts{host("macro_01", 0.1f, 0), host("macro_01", 0.9f, 0)};
    ASSERT_NE(host_control_of(hosts, "macro_01"), nullptr);
    // Slots can repeat, and the first entry wins: 0.1, not 0.9.
    EXPECT_EQ(host_control_of(hosts, "macro_01")->value, 0.1f);
    // A depth slot is not among the host controls.
    EXPECT_EQ(host_control_of(hosts, "macro_01_depth"), nullptr);
    EXPECT_TRUE(toggle_on(0.5f));
    EXPECT_FALSE(toggle_on(0.49f));
}

}  // namespace
}  // namespace kivel::faceplate::face
