// Engine costs: a 20-node effect through a StereoEngine against its two networks ticked by a
// plain loop; a crossfade block against a steady one; the control bridge's tick against a bare
// one-pole loop.

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/compile.hpp"
#include "kivel/runtime/engine_slot.hpp"
#include "kivel/runtime/stereo_engine.hpp"
#include "runtime_fixture.hpp"

namespace kivel::runtime {
namespace {

using namespace testing;

// Also the frame limit given to each EngineSlot below, although the slot benchmarks process only
// 256 frames per call.
constexpr std::size_t kBlock = 512;

// Twenty filters in a line, the first cutoff bound to a macro.
KivelSpec twenty_node_spec() {
  GraphBuilder b;
  NodeId last{};
  for (int i = 0; i < 20; ++i) {
    // Even i gives lowpasses from 9000 Hz (i = 0) down to 7200 Hz (i = 18), odd i highpasses from
    // 41 Hz (i = 1) up to 59 Hz (i = 19). The 440 and 660 Hz test tones lie between the two
    // groups, so they pass through the whole line.
    const NodeId n = b.add(i % 2 ? "highpass_hz" : "lowpass_hz", {{"cutoff_hz", i % 2 ? 40.0 + i : 9000.0 - 100 * i}, {"q", 0.7}});
    if (i == 0) {
      b.from_input(n);
      // This slot and the wire name in the binding below must come from the same wire_of call, or
      // the macro would not reach the cutoff.
      b.g.wire_arg(n, "cutoff_hz", wire_of("macro_01").slot, 0);
    } else {
      b.audio(last, n);
    }
    last = n;
  }
  b.out(last);
  KivelSpec s = one_node_spec(b.g);
  s.controls.bindings = {binding("macro_01", {target("fx", wire_of("macro_01"))})};
  return s;
}

// Keeps the bridge next to the engine compiled against it, so a benchmark can tick the very bridge
// the engine reads.
struct Built {
  std::unique_ptr<StereoEngine> engine;
  std::shared_ptr<ControlBridge> bridge;
};

Built build(const KivelSpec& s) {
  // The default context is 48 kHz with blocks of up to 512 frames, which is exactly kBlock; a
  // larger kBlock needs set_max_block here.
  EngineContext ctx;
  auto bridge = build_control_bridge(s, ctx.sample_rate);
  return {std::move(*compile_stereo_chains(s, ctx, bridge, EngineShared::create())), bridge};
}

// Outputs are separate from inputs, so every iteration filters the same 512 samples.
struct Io {
  std::vector<float> l = sine(440.0, kBlock), r = sine(660.0, kBlock), lo = std::vector<float>(kBlock),
                     ro = std::vector<float>(kBlock);
};

void BM_StereoEngineTicked(benchmark::State& state) {
  Built b = build(twenty_node_spec());
  Io io;
  ControlBridge& bridge = *b.bridge;
  auto step = [&] { bridge.tick(); };
  for (auto _ : state) {
    b.engine->process_stereo_ticked(io.l.data(), io.r.data(), io.lo.data(), io.ro.data(), kBlock, TickFn::of(step));
    benchmark::DoNotOptimize(io.lo.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StereoEngineTicked);

void BM_StereoEnginePlain(benchmark::State& state) {
  Built b = build(twenty_node_spec());
  Io io;
  for (auto _ : state) {
    // One bridge tick per block, against one per frame in the ticked benchmark: the gap between
    // the two includes 511 further ticks.
    b.bridge->tick();
    b.engine->process_stereo(io.l.data(), io.r.data(), io.lo.data(), io.ro.data(), kBlock);
    benchmark::DoNotOptimize(io.lo.data());
  }
  // An item is one stereo frame, here and in the other two engine loops, so their rates compare
  // directly.
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_StereoEnginePlain);

// The same two networks, their cutoff cell written from the bridge and ticked frame by frame.
void BM_HandLoopTicked(benchmark::State& state) {
  const KivelSpec s = twenty_node_spec();
  auto bridge = build_control_bridge(s, 48000.0f);
  // Compiled exactly as the engine compiles them (meters and live values registered).
  EngineContext ctx;
  std::vector<UnitPtr> nets;
  std::vector<SharedValue> cells;
  for (int c = 0; c < 2; ++c) {
    auto compiled = compile_dsp_node(s.graph.nodes[1], bridge, ctx);
    compiled->net->set_sample_rate(48000.0);
    compiled->net->allocate();
    compiled->net->reset();
    // The cell is kept apart from its network so the loop can write the cutoff after the network
    // has moved into nets.
    cells.push_back(compiled->controls.at(0).cell);
    nets.push_back(std::move(compiled->net));
  }
  Io io;
  float x[1], y[1];
  for (auto _ : state) {
    for (std::size_t i = 0; i < kBlock; ++i) {
      // One tick serves both channels: the two cells get the same value within a frame.
      bridge->tick();
      cells[0].set(bridge->value(0));
      x[0] = io.l[i];
      nets[0]->tick(x, y);
      io.lo[i] = y[0];
      cells[1].set(bridge->value(0));
      x[0] = io.r[i];
      nets[1]->tick(x, y);
      io.ro[i] = y[0];
    }
    benchmark::DoNotOptimize(io.lo.data());
  }
  state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_HandLoopTicked);

void BM_SlotSteady(benchmark::State& state) {
  const KivelSpec s = twenty_node_spec();
  EngineSlot slot(build(s).engine, 48000.0f, kBlock);
  Io io;
  for (auto _ : state) {
    // The bridge is not ticked here or in the crossfade benchmark, and both render 256 frames, so
    // their times per iteration differ by the install and the fade.
    slot.process_stereo(io.l.data(), io.r.data(), io.lo.data(), io.ro.data(), 256, TickFn::none());
    benchmark::DoNotOptimize(io.lo.data());
  }
}
BENCHMARK(BM_SlotSteady);

// Every block runs inside a fresh crossfade: the outgoing engine of one install is the engine
// of the next.
void BM_SlotCrossfade(benchmark::State& state) {
  const KivelSpec s = twenty_node_spec();
  EngineSlot slot(build(s).engine, 48000.0f, kBlock);
  // With this install done in setup, the first timed install also meets a slot that has already
  // swapped engines. All three engines are built before the loop, so no compile is timed.
  slot.install(build(s).engine);
  EnginePtr spare = build(s).engine;
  Io io;
  for (auto _ : state) {
    auto left = slot.install(std::move(spare));
    spare = std::move(left.outgoing);
    slot.process_stereo(io.l.data(), io.r.data(), io.lo.data(), io.ro.data(), 256, TickFn::none());
    benchmark::DoNotOptimize(io.lo.data());
  }
}
BENCHMARK(BM_SlotCrossfade);

KivelSpec bridge_spec(int entries) {
  KivelSpec s;
  std::vector<spec::ParamTarget> targets;
  // One macro fans out to differently named nodes, so the number of targets sets the size of the
  // bridge.
  for (int i = 0; i < entries; ++i) targets.push_back(target(fmt::format("n{}", i), wire_of("macro_01")));
  s.controls.bindings = {binding("macro_01", targets)};
  return s;
}

void BM_BridgeTick(benchmark::State& state) {
  auto bridge = build_control_bridge(bridge_spec(int(state.range(0))), 48000.0f);
  // Targets 0, 1, 2 and so on, the same as in the bare loop below.
  for (std::size_t i = 0; i < bridge->size(); ++i) bridge->set_target(i, float(i));
  for (auto _ : state) {
    bridge->tick();
    benchmark::DoNotOptimize(bridge->value(0));
  }
}
BENCHMARK(BM_BridgeTick)->Arg(16)->Arg(256);

void BM_OnePoleLoop(benchmark::State& state) {
  const std::size_t n = std::size_t(state.range(0));
  std::vector<float> targets(n), values(n);
  for (std::size_t i = 0; i < n; ++i) targets[i] = float(i);
  // Taking the bridge's own coefficient keeps the smoothing the same in both benchmarks.
  const float c = bridge_coefficient(48000.0f);
  for (auto _ : state) {
    // Each value moves by the fraction c of its remaining distance: with c = 0.25 and target 8 it
    // goes 0, 2, 3.5, 4.625.
    for (std::size_t i = 0; i < n; ++i) values[i] = (targets[i] - values[i]) * c + values[i];
    benchmark::DoNotOptimize(values.data());
    // Together with the escaped pointer above, this makes the compiler treat the stored values as
    // read, so it can't drop the writes.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OnePoleLoop)->Arg(16)->Arg(256);

}  // namespace
}  // namespace kivel::runtime
