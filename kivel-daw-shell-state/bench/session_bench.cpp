// The control tick over 0, 32 and 192 routes against the bridge tick alone and 32 log routes
// against a 16-voice render (BM_ControlTickRatio times the two alternately), and a commit of a spec that embeds a large sample: its persist
// (write and read-back) against writing alone.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/spec/starting.hpp"
#include "../tests/session_fixture.hpp"

namespace {

using namespace kivel;
using namespace kivel::daw_shell_state;

// `routes` targets over 32 macro slots, curves cycling linear, log, exp, stages.
spec::KivelSpec routed_spec(int routes) {
    spec::KivelSpec s = testing::effect_spec();
    // With 0 routes this is 0 and the outer loop never runs, so the stride of `slots` below is
    // never zero.
    const int slots = std::min(routes, 32);
    for (int b = 0; b < slots; ++b) {
        spec::ControlBinding binding;
        // Bindings take slots 5 to 36 at most, inside the bank's 213. The tick benchmarks move
        // slots by these same indices, so a change of the offset 5 must reach them too.
        binding.slot = *HostSlot::from_index(static_cast<std::uint8_t>(5 + b));
        binding.label = fmt::format("m{}", b);
        // Deals the routes out in turn: with 192 routes, slot binding 0 gets t = 0, 32, 64, 96,
        // 128 and 160, and t / slots numbers those targets 0 to 5.
        for (int t = b; t < routes; t += slots) {
            spec::ParamTarget target;
            target.node_id = spec::SpecNodeId("fx");
            target.param = wire::SlotWire{binding.slot, static_cast<std::uint8_t>(t / slots)};
            target.min = 100.0;
            target.max = 10000.0;
            // With 32 slots, a multiple of 4, t % 4 equals b % 4, so all targets of one binding
            // share a curve: 48 routes per curve at 192, 8 at 32.
            switch (t % 4) {
                case 0: target.curve = spec::TargetCurve::linear(); break;
                case 1: target.curve = spec::TargetCurve::log(); break;
                case 2: target.curve = spec::TargetCurve::exp(2.0); break;
                default: target.curve = spec::TargetCurve::stages({{0.0, 0.0, 0.0}, {0.5, 0.8, 0.0}, {1.0, 1.0, 0.0}});
            }
            binding.targets.push_back(std::move(target));
        }
        s.controls.bindings.push_back(std::move(binding));
    }
    return s;
}

void BM_ControlTick(benchmark::State& state) {
    const spec::KivelSpec s = routed_spec(static_cast<int>(state.range(0)));
    // The snapshot shares ownership of the bridge it was built against, so the ticks and the value
    // read below reach the same bridge.
    auto snapshot = routing_snapshot_of(s, runtime::build_control_bridge(s, 48000.0f));
    SynthParams params;
    float v = 0.0f;
    for (auto _ : state) {
        // A knob moving every block of 64 samples.
        v = v > 0.99f ? 0.0f : v + 0.01f;
        // Only the first bound slot moves; the others stand still. At 0 routes no binding uses it.
        params.slot_param(5).set_value(v);
        // 64 ticks match kControlInterval. The default ramp lasts 480 samples, so the next value
        // arrives while the slot is still ramping and a fresh ramp starts from where it stands.
        for (int i = 0; i < 64; ++i) run_control_tick(params, *snapshot);
        benchmark::DoNotOptimize(snapshot->bridge->value(0));
    }
    // Items are single ticks, which lets the rates here be compared with those of the other
    // 64-tick benchmarks.
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ControlTick)->Arg(0)->Arg(32)->Arg(192);

void BM_BridgeTickAlone(benchmark::State& state) {
    const spec::KivelSpec s = routed_spec(static_cast<int>(state.range(0)));
    auto bridge = runtime::build_control_bridge(s, 48000.0f);
    for (auto _ : state) {
        // No parameters and no routes are read here, so the gap to BM_ControlTick at the same
        // argument is the cost of the routing.
        for (int i = 0; i < 64; ++i) bridge->tick();
        benchmark::DoNotOptimize(bridge->value(0));
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_BridgeTickAlone)->Arg(0)->Arg(32)->Arg(192);

// About 10 MiB of embedded sample text.
spec::KivelSpec sample_spec() {
    spec::KivelSpec s = testing::effect_spec();
    // At 48 kHz this is about 77 seconds of mono audio.
    std::vector<float> samples(3'700'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    auto wire = dsp_ir::SampleData::make(48000.0, std::move(samples)).to_wire();
    // Relies on the fixture's second node carrying a DSP graph. The sample node is added to it
    // without connections, as only its payload matters to these benchmarks.
    auto& graph = *s.graph.nodes[1].dsp;
    (void)graph.add_node("sample", {}, {{"sample", dsp_ir::wire_to_json(wire)}});
    return s;
}

void BM_SessionToJson(benchmark::State& state) {
    KivelSessionStateV1 doc;
    doc.kivel = sample_spec();
    // The document is built before the loop, so the time covers serialising alone.
    for (auto _ : state) benchmark::DoNotOptimize(session_to_json(doc));
}
BENCHMARK(BM_SessionToJson)->Unit(benchmark::kMillisecond);

void BM_Persist(benchmark::State& state) {
    SynthParams params;
    const spec::KivelSpec s = sample_spec();
    for (auto _ : state) Session::persist(params, s);
}
BENCHMARK(BM_Persist)->Unit(benchmark::kMillisecond);

void BM_ApplyWithSample(benchmark::State& state) {
    const spec::KivelSpec s = sample_spec();
    // The handles start on the plain effect spec, so the first commit brings the sample in and
    // later ones change only the description.
    auto h = testing::make_handles(testing::effect_spec());
    int n = 0;
    for (auto _ : state) {
        // The apply consumes its spec, so each round needs a fresh copy; copying the embedded
        // sample is part of the measured time.
        spec::KivelSpec next = s;
        // A new description each round keeps a commit from being identical to the one before.
        next.identity.description = std::to_string(n++);
        benchmark::DoNotOptimize(Session::apply_spec(h, std::move(next), true));
    }
}
BENCHMARK(BM_ApplyWithSample)->Unit(benchmark::kMillisecond);

// 32 log routes, the case held against a 16-voice render per sample: knobs at rest or all 32
// moving every block, each block a new host value on every slot.
struct LogRoutes {
    // Declared before `snapshot`, whose initialiser reads it: members initialise in declaration
    // order. 32 routes over 32 slots give one target per slot, each switched to the log curve.
    spec::KivelSpec spec = [] {
        spec::KivelSpec s = routed_spec(32);
        for (spec::ControlBinding& b : s.controls.bindings)
            for (spec::ParamTarget& t : b.targets) t.curve = spec::TargetCurve::log();
        return s;
    }();
    std::unique_ptr<RoutingSnapshot> snapshot = routing_snapshot_of(spec, runtime::build_control_bridge(spec, 48000.0f));
    SynthParams params;
    float v = 0.0f;

    // Runs one control interval. At rest, the first block still passes over the routes because the
    // bank starts marked as changed; once nothing moves, later blocks only tick the bridge.
    void block(bool moving) {
        if (moving) {
            v = v > 0.99f ? 0.0f : v + 0.01f;
            // Covers slots 5 to 36, exactly those routed_spec(32) binds.
            for (std::size_t slot = 5; slot < 37; ++slot) params.slot_param(slot).set_value(v);
        }
        for (int i = 0; i < 64; ++i) run_control_tick(params, *snapshot);
        benchmark::DoNotOptimize(snapshot->bridge->value(0));
    }
};

// Sixteen held notes of note_hz -> oscillator -> lowpass -> vca (adsr gain), 64 frames a block.
struct SixteenVoices {
    // Empty until start() succeeds; block() dereferences it unchecked, so callers must test
    // start()'s result first.
    std::optional<runtime::EngineBuild> build;
    std::vector<float> in = std::vector<float>(64, 0.0f), left = std::vector<float>(64), right = std::vector<float>(64);

    // Builds the engine and starts the notes. Returns an empty string on success, otherwise the
    // build error's text, leaving `build` empty.
    std::string start() {
        using node_graph::Inlet;
        using node_graph::Source;
        node_graph::NodeGraph g;
        const auto pitch = *g.add_node("note_hz", {}, {});
        const auto osc = *g.add_node("oscillator", {}, {});
        const auto lp = *g.add_node("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}}, {});
        // Sustain at 1.0 and no note_off anywhere keep the notes sounding, so later blocks still
        // render held voices.
        const auto env =
            *g.add_node("adsr", {{"attack_s", 0.001}, {"decay_s", 0.05}, {"sustain", 1.0}, {"release_s", 0.01}}, {});
        const auto amp = *g.add_node("vca", {}, {});
        g.connect(Source::from(pitch), osc, Inlet::named("freq_hz"));
        g.connect(Source::from(osc), lp, Inlet::audio());
        g.connect(Source::from(lp), amp, Inlet::audio());
        g.connect(Source::from(env), amp, Inlet::named("gain"));
        g.output = amp;
        spec::SynthConfig config;
        // Equals the number of notes started below, one voice for each.
        config.voice_count = 16;
        config.oversample = spec::Oversample::off;
        auto built = runtime_synth::build_engine(spec::synth_spec_from_graph("bench", g, config), runtime::EngineContext(),
                                                 runtime::EngineShared::create());
        if (!built) return built.error().message();
        build = std::move(*built);
        // Sixteen distinct notes, 48 to 63.
        for (std::uint8_t n = 0; n < 16; ++n) build->engine->note_on(static_cast<std::uint8_t>(48 + n), 0.8f);
        return {};
    }
    void block() {
        // The same silent buffer feeds both inputs; the frame count must not exceed the 64 samples
        // each vector holds.
        build->engine->process_stereo(in.data(), in.data(), left.data(), right.data(), 64);
        benchmark::DoNotOptimize(left[0]);
    }
};

void BM_ControlTickLog32(benchmark::State& state) {
    LogRoutes routes;
    // Argument 0 keeps the knobs at rest, 1 moves all 32 every block.
    for (auto _ : state) routes.block(state.range(0) == 1);
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ControlTickLog32)->Arg(0)->Arg(1);

void BM_SixteenVoiceRender(benchmark::State& state) {
    SixteenVoices voices;
    if (const std::string why = voices.start(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    for (auto _ : state) voices.block();
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_SixteenVoiceRender);

// The tick of 32 log routes per 64-sample block over the 16-voice render's block, the two timed
// alternately in each round: counters moving_* (every slot moving) and rest_* (knobs at rest) give
// the median, lowest and highest ratio of the rounds. Goal: moving at most 0.05.
void BM_ControlTickRatio(benchmark::State& state) {
    SixteenVoices voices;
    if (const std::string why = voices.start(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    // Two separate states, so ramps left running by the moving case can't make the resting case do
    // route work.
    LogRoutes moving, resting;
    // Mean time of one block over a batch, long enough that the two clock reads weigh little.
    const auto seconds_per_block = [](std::size_t blocks, auto&& block) {
        const auto t0 = std::chrono::steady_clock::now();
        for (std::size_t b = 0; b < blocks; ++b) block();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / static_cast<double>(blocks);
    };
    std::vector<double> moving_ratios, rest_ratios;
    for (auto _ : state) {
        // At the goal ratio of 0.05, 20000 tick blocks take as long as 1000 render blocks, so both
        // sides are timed over similar spans.
        const double render = seconds_per_block(1000, [&] { voices.block(); });
        const double moved = seconds_per_block(20000, [&] { moving.block(true); });
        const double rested = seconds_per_block(20000, [&] { resting.block(false); });
        // Each ratio uses the render time of its own round, so slow drift in machine speed largely
        // cancels out.
        moving_ratios.push_back(moved / render);
        rest_ratios.push_back(rested / render);
    }
    // `put` takes the median, lowest and highest by position, which holds only for sorted ratios.
    for (auto* ratios : {&moving_ratios, &rest_ratios}) std::sort(ratios->begin(), ratios->end());
    const auto put = [&](const char* name, const std::vector<double>& ratios) {
        const std::string n(name);
        // With 15 rounds this is index 7, the middle value; an even count would give the upper of
        // the two middle ones.
        state.counters[n + "_median"] = ratios[ratios.size() / 2];
        state.counters[n + "_min"] = ratios.front();
        state.counters[n + "_max"] = ratios.back();
    };
    put("moving", moving_ratios);
    put("rest", rest_ratios);
}
// The fixed count sets how many ratios are collected and keeps the lists non-empty, which front()
// and back() need.
BENCHMARK(BM_ControlTickRatio)->Unit(benchmark::kMillisecond)->Iterations(15);

}  // namespace
