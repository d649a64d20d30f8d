// The control tick over 0, 32 and 192 routes against the bridge tick alone, and a commit of a
// spec that embeds a large sample: its persist (write and read-back) against writing alone.

#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "kivel/daw_shell_state/live_state.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "../tests/session_fixture.hpp"

namespace {

using namespace kivel;
using namespace kivel::daw_shell_state;

// `routes` targets over 32 macro slots, curves cycling linear, log, exp, stages.
spec::KivelSpec routed_spec(int routes) {
    spec::KivelSpec s = testing::effect_spec();
    const int slots = std::min(routes, 32);
    for (int b = 0; b < slots; ++b) {
        spec::ControlBinding binding;
        binding.slot = *HostSlot::from_index(static_cast<std::uint8_t>(5 + b));
        binding.label = fmt::format("m{}", b);
        for (int t = b; t < routes; t += slots) {
            spec::ParamTarget target;
            target.node_id = spec::SpecNodeId("fx");
            target.param = wire::SlotWire{binding.slot, static_cast<std::uint8_t>(t / slots)};
            target.min = 100.0;
            target.max = 10000.0;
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
    auto snapshot = routing_snapshot_of(s, runtime::build_control_bridge(s, 48000.0f));
    SynthParams params;
    float v = 0.0f;
    for (auto _ : state) {
        // A knob moving every block of 64 samples.
        v = v > 0.99f ? 0.0f : v + 0.01f;
        params.slot_param(5).set_value(v);
        for (int i = 0; i < 64; ++i) run_control_tick(params, *snapshot);
        benchmark::DoNotOptimize(snapshot->bridge->value(0));
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_ControlTick)->Arg(0)->Arg(32)->Arg(192);

void BM_BridgeTickAlone(benchmark::State& state) {
    const spec::KivelSpec s = routed_spec(static_cast<int>(state.range(0)));
    auto bridge = runtime::build_control_bridge(s, 48000.0f);
    for (auto _ : state) {
        for (int i = 0; i < 64; ++i) bridge->tick();
        benchmark::DoNotOptimize(bridge->value(0));
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_BridgeTickAlone)->Arg(0)->Arg(32)->Arg(192);

// About 10 MiB of embedded sample text.
spec::KivelSpec sample_spec() {
    spec::KivelSpec s = testing::effect_spec();
    std::vector<float> samples(3'700'000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)));
    auto wire = dsp_ir::SampleData::make(48000.0, std::move(samples)).to_wire();
    auto& graph = *s.graph.nodes[1].dsp;
    (void)graph.add_node("sample", {}, {{"sample", dsp_ir::wire_to_json(wire)}});
    return s;
}

void BM_SessionToJson(benchmark::State& state) {
    KivelSessionStateV1 doc;
    doc.kivel = sample_spec();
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
    auto h = testing::make_handles(testing::effect_spec());
    int n = 0;
    for (auto _ : state) {
        spec::KivelSpec next = s;
        next.identity.description = std::to_string(n++);
        benchmark::DoNotOptimize(Session::apply_spec(h, std::move(next), true));
    }
}
BENCHMARK(BM_ApplyWithSample)->Unit(benchmark::kMillisecond);

}  // namespace
