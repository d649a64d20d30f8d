// The host parameter bank: slot parameters, texts, ramps, routes and the control tick.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <set>

#include "kivel/clap/params.hpp"
#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/params.hpp"
#include "kivel/test_support/alloc_counter.hpp"
#include "session_fixture.hpp"

namespace kivel::daw_shell_state {
namespace {

// Dereferenced without a check, so the name must be a known slot.
HostSlot slot(std::string_view name) { return *HostSlot::from_name(name); }

TEST(SynthParams, OneParameterPerSlotWithItsDefaults) {
    SynthParams params;
    const auto rows = params.param_map();
    ASSERT_EQ(rows.size(), 213u);
    // Rows are matched to wire::SLOTS by index, so their order is part of what is tested, not just
    // their content.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].id, wire::SLOTS[i].name);
        EXPECT_EQ(rows[i].param->name(), wire::SLOTS[i].label);
        EXPECT_EQ(rows[i].param->value(), wire::SLOTS[i].default_value);
        EXPECT_EQ(rows[i].group, "");
    }
    // The host sees the ids as the framework's 32-bit numbers: all distinct.
    std::set<std::uint32_t> host_ids;
    for (const ParamRow& row : rows) host_ids.insert(clap::clap_param_id(row.id));
    EXPECT_EQ(host_ids.size(), 213u);
    // The literals pin the numbers themselves. A changed mapping from name to number could still
    // give distinct ids and pass the check above.
    EXPECT_EQ(clap::clap_param_id(rows[3].id), 108124u);
    EXPECT_EQ(clap::clap_param_id(rows[0].id), 773352680u);
    EXPECT_EQ(clap::clap_param_id(rows[5].id), 1971759956u);
    // The macros run from index 5 to 104, so macro n sits at index n + 4. Later tests count on
    // this when they use 5 + b.
    EXPECT_EQ(rows[5].id, "macro_01");
    EXPECT_EQ(rows[104].id, "macro_100");
    EXPECT_EQ(rows[104].param->name(), "Macro 100");
    EXPECT_EQ(rows[212].id, "depth_64");
    const std::pair<const char*, std::string> texts[] = {{"bypass", "Off"},      {"input_gain_db", "+0.0 dB"},
                                                         {"mix", "100%"},        {"width", "1.00×"},
                                                         {"macro_07", "0.50"},   {"toggle_01", "Off"},
                                                         {"selector_02", "0.00"}, {"depth_09", "0.50"}};
    for (const auto& [name, text] : texts) {
        const SlotParam& p = params.slot_param(slot(name).index());
        EXPECT_EQ(p.value_to_text(p.default_value()), text) << name;
    }
}

TEST(SynthParams, TypedText) {
    SynthParams params;
    const auto typed = [&](std::string_view name, std::string_view text) {
        return params.slot_param(slot(name).index()).text_to_value(text);
    };
    EXPECT_EQ(typed("macro_03", "50%"), 0.5f);
    // A bare 50 is not taken as a percentage: it ends at the top of the range, while "50%" above
    // gives 0.5.
    EXPECT_EQ(typed("mix", "50"), 1.0f);
    EXPECT_EQ(typed("toggle_02", "yes"), 1.0f);
    // A toggle takes numbers as well as words, and 0.3 lands on the off side. A word it doesn't
    // know gives no value instead of a default.
    EXPECT_EQ(typed("toggle_02", "0.3"), 0.0f);
    EXPECT_EQ(typed("toggle_02", "maybe"), std::nullopt);

    // A label-only binding shows its label and reads no text.
    params.publish_host_value_display(testing::effect_spec(
        "Fx", R"([{"slot":"macro_03","label":"Drive","surface":{"display":"label_only"},"targets":[{"node_id":"fx","param":"macro_03__t0","min":0,"max":1}]}])"));
    EXPECT_EQ(params.slot_param(slot("macro_03").index()).value_to_text(0.2f), "Drive");
    EXPECT_EQ(typed("macro_03", "50%"), std::nullopt);
}

TEST(SynthParams, RampAdvancesOncePerSampleHoweverOftenRead) {
    SynthParams params;
    const HostSlot m = slot("macro_01");
    params.slot_param(m.index()).set_value(0.0f);
    // This first read settles the slot at 0, so the move to 1 below has a known start.
    EXPECT_EQ(params.smoothed_slot_value(m), 0.0);
    params.slot_param(m.index()).set_value(1.0f);
    for (int i = 0; i < 240; ++i) {
        params.advance_clock();
        params.smoothed_slot_value(m);
        params.smoothed_slot_value(m);  // a second run of the same slot in one tick
    }
    // 240 of 480 samples have passed, so the ramp is at 0.5. Had the second read in each tick
    // advanced it too, it would already be at 1.
    EXPECT_NEAR(params.smoothed_slot_value(m), 0.5, 1e-4);
    // Read once per 64-sample block, the ramp still ends after 480 samples.
    params.advance_clock(192);
    // 240 + 192 = 432 samples, and 432 / 480 = 0.9.
    EXPECT_NEAR(params.smoothed_slot_value(m), 0.9, 1e-4);
    // 432 + 64 = 496 passes the end of the ramp, which must stop at exactly 1 and not overshoot.
    params.advance_clock(64);
    EXPECT_EQ(params.smoothed_slot_value(m), 1.0);
    // A queued value is used as it is and leaves the ramp alone.
    params.overrides().set(m, 0.25f);
    params.slot_param(m.index()).set_value(0.0f);
    EXPECT_EQ(params.smoothed_slot_value(m), 0.25);
    params.overrides().clear(m);
    params.advance_clock();
    // The knob was set to 0 while the queued value stood, yet the ramp is just one sample down
    // from 1: it starts from where it was left, not from 0.25.
    EXPECT_NEAR(params.smoothed_slot_value(m), 1.0 - 1.0 / 480, 1e-6);
}

// The first binding's wire name, macro_01__t0, is the one kWiredDsp uses for cutoff_hz. The second
// points at a node that the spec's graph doesn't wire.
constexpr std::string_view kTwoBindings =
    R"([{"slot":"macro_01","label":"Cut","targets":[{"node_id":"fx","param":"macro_01__t0","min":100,"max":10000,"curve":{"type":"log"},"arg":"cutoff_hz"}]},)"
    R"({"slot":"macro_02","label":"Ghost","targets":[{"node_id":"nowhere","param":"macro_02__t0","min":0,"max":1}]}])";
constexpr std::string_view kWiredDsp =
    R"({"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":{"wire":"macro_01__t0","baked":1000},"q":0.7}}],"edges":[],"output":1})";

TEST(SlotRoutes, DeadKnobLineOncePerBuild) {
    // The bridge was built for a spec without the second binding.
    const auto spec = testing::effect_spec("Fx", kTwoBindings, kWiredDsp);
    auto known = spec;
    known.controls.bindings.pop_back();
    const auto bridge = runtime::build_control_bridge(known, 48000.0f);
    SlotRoutes routes;
    ::testing::internal::CaptureStderr();
    // Stderr is captured around this call alone and compared whole, so a second line for the same
    // target would fail the test.
    build_slot_routes(routes, spec, *bridge);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err,
              "kivel: binding Ghost target (nowhere, macro_02__t0) has no ControlBridge slot — dead knob (slot wire "
              "never matched a bound param)\n");
    // A target without a bridge slot gets no route, so the routes hold just the live binding.
    ASSERT_EQ(routes.size(), 1u);
    EXPECT_EQ(routes[0].slot, slot("macro_01"));
}

TEST(ControlTick, MapsSlotValuesIntoTheBridgeWithoutAllocating) {
    const auto spec = testing::effect_spec("Fx", R"([{"slot":"macro_01","label":"Cut","targets":[{"node_id":"fx","param":"macro_01__t0","min":100,"max":10000,"curve":{"type":"log"},"arg":"cutoff_hz"}]}])", kWiredDsp);
    // Built before the counted section, so the allocations of the routes and the bridge don't
    // enter the count.
    auto snapshot = routing_snapshot_of(spec, runtime::build_control_bridge(spec, 48000.0f));
    SynthParams params;
    // Halfway on the log curve from 100 to 10000 is 100 * 100^0.5 = 1000, the target expected
    // below.
    params.slot_param(slot("macro_01").index()).set_value(0.5f);
    const int allocations = test_support::allocations_during([&] {
        for (int i = 0; i < 48000; ++i) run_control_tick(params, *snapshot);
    });
    EXPECT_EQ(allocations, 0);
    EXPECT_NEAR(snapshot->bridge->target(0), 1000.0f, 0.01f);
    // The value glides towards its target, hence the wider tolerance than for the target itself.
    EXPECT_NEAR(snapshot->bridge->value(0), 1000.0f, 0.5f);
    // A settled tick skips its routes, yet a knob moved later is followed through its ramp,
    // and so is a value queued for the slot, by the next control point.
    params.slot_param(slot("macro_01").index()).set_value(1.0f);
    run_control_tick(params, *snapshot);
    // After one tick the target has left 1000 but not reached 10000, which shows that it follows
    // the ramp and doesn't jump to the knob.
    EXPECT_GT(snapshot->bridge->target(0), 1000.0f);
    EXPECT_LT(snapshot->bridge->target(0), 10000.0f);
    for (int i = 0; i < 480; ++i) run_control_tick(params, *snapshot);
    EXPECT_FLOAT_EQ(snapshot->bridge->target(0), 10000.0f);
    params.overrides().set(slot("macro_01"), 0.0f);
    // A full interval of ticks holds a control point whatever the phase at which the value was
    // queued. Queued values skip the ramp, so one control point is enough to reach the minimum,
    // 100.
    for (std::uint32_t i = 0; i < kControlInterval; ++i) run_control_tick(params, *snapshot);
    EXPECT_FLOAT_EQ(snapshot->bridge->target(0), 100.0f);
    // Routes meeting a smaller bridge than they were built for write nothing past its end.
    auto other = runtime::build_control_bridge(testing::effect_spec(), 48000.0f);
    // This overload takes routes and bridge apart, which lets the two disagree. The bridge here
    // has no slots at all.
    run_control_tick(params, snapshot->routes, *other);
    EXPECT_EQ(other->size(), 0u);
}

// n ticks as one call leave the bridge and the ramps where n single ticks do: through a knob
// move, its glide, a queued value, a pass asked for with nothing moved, and the rest after.
TEST(ControlTick, TicksInOneCallMatchSingleTicks) {
    const auto spec = testing::effect_spec("Fx", R"([{"slot":"macro_01","label":"Cut","targets":[{"node_id":"fx","param":"macro_01__t0","min":100,"max":10000,"curve":{"type":"log"},"arg":"cutoff_hz"}]}])", kWiredDsp);
    auto one = routing_snapshot_of(spec, runtime::build_control_bridge(spec, 48000.0f));
    auto many = routing_snapshot_of(spec, runtime::build_control_bridge(spec, 48000.0f));
    SynthParams single, batched;
    const std::size_t knob = slot("macro_01").index();
    // One step of the script: the edits come first, then the frames. An empty value moves nothing,
    // queued sends the value to the overrides instead of the knob, and mark asks for a pass
    // without a change.
    struct Block {
        std::size_t frames;
        std::optional<float> value;
        bool queued = false;
        bool mark = false;
    };
    // Uneven lengths such as 100, 30 and 77 shift where the following calls start. The queued 0.2
    // is not cleared again, so the later 0.7 moves the knob underneath it.
    const std::vector<Block> blocks = {{256, 0.5f},      {100, std::nullopt}, {256, std::nullopt}, {256, std::nullopt},
                                       {256, 0.9f},      {30, std::nullopt},  {1000, std::nullopt}, {256, 0.2f, true},
                                       {256, std::nullopt}, {256, std::nullopt, false, true}, {77, std::nullopt, false, true},
                                       {256, std::nullopt}, {4096, std::nullopt}, {256, 0.7f}, {256, std::nullopt}};
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        SCOPED_TRACE(b);
        const Block& block = blocks[b];
        // Both banks get the same edits before either is ticked, so any difference comes from the
        // ticking alone.
        for (SynthParams* params : {&single, &batched}) {
            if (block.value && block.queued) {
                params->overrides().set(slot("macro_01"), *block.value);
            } else if (block.value) {
                params->slot_param(knob).set_value(*block.value);
            }
            if (block.mark) params->mark_values_set();
        }
        for (std::size_t i = 0; i < block.frames; ++i) run_control_tick(single, *one);
        run_control_ticks(batched, *many, block.frames);
        // Compared as bits, so even a last-place rounding difference between the batched and the
        // single path fails.
        EXPECT_EQ(std::bit_cast<std::uint32_t>(one->bridge->value(0)), std::bit_cast<std::uint32_t>(many->bridge->value(0)));
        EXPECT_EQ(std::bit_cast<std::uint32_t>(one->bridge->target(0)), std::bit_cast<std::uint32_t>(many->bridge->target(0)));
        EXPECT_EQ(single.smoothed_slot_value(slot("macro_01")), batched.smoothed_slot_value(slot("macro_01")));
    }
}

// Targets over eight macro slots, as the plain formulas of their curves give them.
struct CurveCase {
    spec::TargetCurve curve;
    double min, max;
    double (*formula)(double min, double max, double p);
};

double linear_formula(double min, double max, double p) { return min + p * (max - min); }
// Needs min and max to be nonzero and of one sign. For -1 to -500 the ratio is 500 and the sign
// stays with min; for 10000 to 100 it is 0.01 and the curve falls.
double log_formula(double min, double max, double p) { return min * std::pow(max / min, p); }
// Dividing by expm1 of the full exponent pins the ends: p = 0 gives min and p = 1 gives max.
double exp3_formula(double min, double max, double p) { return min + (max - min) * std::expm1(3 * p) / std::expm1(3.0); }
double exp_neg4_formula(double min, double max, double p) { return min + (max - min) * std::expm1(-4 * p) / std::expm1(-4.0); }
double stages_formula(double min, double max, double p) {
    // Straight up to 0.2 at p = 0.5, then bent by an exponent of exp(-0.69), about 0.5. At p =
    // 0.75 the shape is about 0.2 + 0.8 * 0.706 = 0.765, so a range of 5 to 15 gives about 12.65.
    const double shape = p <= 0.5 ? 0.2 * p / 0.5 : 0.2 + 0.8 * std::pow((p - 0.5) / 0.5, std::exp(-2.3 * 0.3));
    return min + (max - min) * shape;
}

const CurveCase kCurveCases[] = {
    {spec::TargetCurve::log(), 20, 20000, log_formula},
    {spec::TargetCurve::log(), 10000, 100, log_formula},
    {spec::TargetCurve::log(), -1, -500, log_formula},
    {spec::TargetCurve::linear(), 2, 8, linear_formula},
    {spec::TargetCurve::exp(3.0), 1, 2, exp3_formula},
    {spec::TargetCurve::exp(-4.0), 100, 10, exp_neg4_formula},
    {spec::TargetCurve::stages({{0, 0, 0}, {0.5, 0.2, 0.3}, {1, 1, 0}}), 5, 15, stages_formula},
    {spec::TargetCurve::log(), 0.5, 8, log_formula},
};

spec::KivelSpec curve_cases_spec() {
    spec::KivelSpec s = testing::effect_spec();
    for (std::size_t b = 0; b < std::size(kCurveCases); ++b) {
        spec::ControlBinding binding;
        // Case b gets slot 5 + b, which is macro_01 for case 0 and macro_08 for case 7. The test
        // sets its knobs by the same sum, so both must change together.
        binding.slot = *HostSlot::from_index(static_cast<std::uint8_t>(5 + b));
        binding.label = fmt::format("m{}", b);
        spec::ParamTarget target;
        target.node_id = spec::SpecNodeId("fx");
        // The 0 is the target's place within its binding, which has just this one.
        target.param = wire::SlotWire{binding.slot, 0};
        target.min = kCurveCases[b].min;
        target.max = kCurveCases[b].max;
        target.curve = kCurveCases[b].curve;
        binding.targets.push_back(target);
        s.controls.bindings.push_back(std::move(binding));
    }
    return s;
}

// Slots ramping from `from` to `to` over 480 samples: at every control point each target holds
// its curve's value at the slot's position within 1e-5 relative, halfway between two it stands
// halfway, and once the ramps are over it holds the end value and the tick stops its passes. A
// bridge at 1 Hz passes each tick's target straight to its value.
TEST(ControlTick, ControlPointsCarryTheCurveValuesAndTheBridgeGlidesBetween) {
    const spec::KivelSpec s = curve_cases_spec();
    auto snapshot = routing_snapshot_of(s, runtime::build_control_bridge(s, 1.0f));
    // An assert, not an expect: the code below indexes routes by case, so a missing route would
    // read past the end.
    ASSERT_EQ(snapshot->routes.size(), std::size(kCurveCases));
    SynthParams params;
    // Case 0 rises from 0.05 to 0.95 while case 1 falls from 0.15 to 0.02, so ramps in both
    // directions run at once.
    const auto from = [](std::size_t b) { return 0.05 + 0.1 * static_cast<double>(b); };
    const auto to = [](std::size_t b) { return b % 2 == 0 ? 0.95 - 0.05 * static_cast<double>(b) : 0.02; };
    for (std::size_t b = 0; b < std::size(kCurveCases); ++b) params.slot_param(5 + b).set_value(static_cast<float>(from(b)));
    // Far longer than a 480-sample ramp, so the starting values have settled before the measured
    // move begins.
    for (int i = 0; i < 2000; ++i) run_control_tick(params, *snapshot);
    EXPECT_FALSE(params.following());
    for (std::size_t b = 0; b < std::size(kCurveCases); ++b) params.slot_param(5 + b).set_value(static_cast<float>(to(b)));

    const auto value_of = [&](std::size_t b) {
        // A route's place in the bridge is looked up, not assumed to equal the case number.
        return snapshot->bridge->value(snapshot->routes[b].arg_index);
    };
    std::vector<std::vector<float>> trace(std::size(kCurveCases));
    // Two more intervals than the ramp needs, so the trace also holds control points after its
    // end.
    const std::uint32_t ticks = 480 + 2 * kControlInterval;
    for (std::uint32_t k = 0; k < ticks; ++k) {
        run_control_tick(params, *snapshot);
        for (std::size_t b = 0; b < std::size(kCurveCases); ++b) {
            trace[b].push_back(value_of(b));
            // Tick 0 after the move counts as a control point, and then every kControlInterval
            // ticks. The ticks between are stored for the midpoint check.
            if (k % kControlInterval != 0) continue;
            const CurveCase& c = kCurveCases[b];
            const float a = static_cast<float>(from(b));
            // Tick k has already advanced k + 1 samples, so k = 239 stands at 240 / 480, halfway.
            // The ends go through float first because the parameters hold floats; otherwise
            // rounding would enter the comparison.
            const double position = k + 1 >= 480 ? static_cast<float>(to(b)) : a + (static_cast<float>(to(b)) - a) * (k + 1) / 480.0;
            const double want = c.formula(c.min, c.max, position);
            // The tolerance scales with the wanted value, as the ranges reach from 0.5 to 20000;
            // fabs keeps it positive for the negative range.
            EXPECT_NEAR(value_of(b), want, 1e-5 * std::fabs(want)) << "route " << b << " at tick " << k;
        }
    }
    for (std::size_t b = 0; b < std::size(kCurveCases); ++b) {
        // The bound keeps the right-hand control point inside the trace.
        for (std::uint32_t k = 0; k + kControlInterval < ticks; k += kControlInterval) {
            const float mid = (trace[b][k] + trace[b][k + kControlInterval]) * 0.5f;
            EXPECT_NEAR(trace[b][k + kControlInterval / 2], mid, 1e-6 * std::fabs(mid)) << "route " << b << " at tick " << k;
        }
    }
    EXPECT_FALSE(params.following());
    for (std::size_t b = 0; b < std::size(kCurveCases); ++b) {
        const CurveCase& c = kCurveCases[b];
        // Compared with the curve at the end position itself, so a glide that stopped just short
        // would show.
        EXPECT_FLOAT_EQ(value_of(b), static_cast<float>(c.formula(c.min, c.max, static_cast<float>(to(b))))) << b;
    }
}

// Stands in for the host and writes each call down as text in one list, so that the order of
// begin, set and end can be compared as well as the values.
class Recorder : public ParamGestures {
public:
    void begin_gesture(HostSlot s) override { calls.push_back(fmt::format("begin {}", s.name())); }
    void set_normalized(HostSlot s, float v) override { calls.push_back(fmt::format("set {} {}", s.name(), v)); }
    void end_gesture(HostSlot s) override { calls.push_back(fmt::format("end {}", s.name())); }
    std::vector<std::string> calls;
};

TEST(PendingSlotValues, PushedToTheHostInKeyOrderAndCleared) {
    auto params = std::make_shared<SynthParams>();
    PendingSlotValues pending(params);
    // One entry per kind of input: 1.7 is clamped to 1, an unknown name and a text value are
    // dropped, and the spaces around macro_01 are trimmed.
    pending.replace({{"mix", json::Value(1.7)}, {"nope", json::Value(0.5)}, {"macro_02", json::Value("text")},
                     {" macro_01 ", json::Value(0.25)}});
    EXPECT_EQ(params->overrides().get(slot("macro_01")), 0.25f);
    EXPECT_EQ(params->overrides().get(slot("mix")), 1.0f);
    EXPECT_EQ(params->overrides().get(slot("macro_02")), std::nullopt);
    Recorder host;
    pending.push_to_host(host);
    // mix was given first but comes out second, in key order. Each slot's gesture is closed before
    // the next one opens, and the dropped entries cause no calls.
    const std::vector<std::string> want{"begin macro_01", "set macro_01 0.25", "end macro_01",
                                        "begin mix",      "set mix 1",         "end mix"};
    EXPECT_EQ(host.calls, want);
    EXPECT_TRUE(pending.copy().empty());
    // The push also clears the override, so the slot goes back to following its own parameter.
    EXPECT_EQ(params->overrides().get(slot("mix")), std::nullopt);
}

TEST(LiveState, SnapshotFlags) {
    auto bridge = runtime::build_control_bridge(testing::effect_spec(), 48000.0f);
    auto live = new_live_state(testing::effect_spec("Fx", R"([{"slot":"mix","label":"Mix","targets":[]}])"), bridge);
    // Binding mix isn't enough for wet_only: here it has no targets. The spec published below
    // gives it one and the flag turns on.
    EXPECT_FALSE(load_routing_snapshot(*live)->wet_only);
    EXPECT_FALSE(load_routing_snapshot(*live)->is_synth);
    auto synth = testing::effect_spec("Fx", R"([{"slot":"mix","label":"Mix","targets":[{"node_id":"fx","param":"mix__t0","min":0,"max":1}]}])");
    synth.synth = spec::SynthConfig{};
    ::testing::internal::CaptureStderr();
    // The bridge comes from a spec without this binding, so building the routes may report a dead
    // knob. The capture keeps that out of the test output, and its text is dropped.
    publish_live_spec(*live, synth, bridge);
    ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(load_routing_snapshot(*live)->wet_only);
    EXPECT_TRUE(load_routing_snapshot(*live)->is_synth);
    // The source is made and called after the publish, and must give the newly published spec, not
    // the one the state was created with.
    EXPECT_EQ(session_spec_source(live)(), synth);
}

}  // namespace
}  // namespace kivel::daw_shell_state
