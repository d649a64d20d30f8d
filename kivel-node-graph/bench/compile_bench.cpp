// Compile time and real-time factor of a 20-node effect graph: a filter and shaper chain with a
// feedback loop around a delay. The "x_realtime" counter is seconds of audio rendered per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <map>
#include <string>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/compile.hpp"

namespace {

using namespace kivel;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::Source;

NodeGraph effect_graph() {
  NodeGraph g;
  auto add = [&](std::string_view op, std::map<std::string, double> args) { return *g.add_node(op, args, {}); };
  auto wire = [&](Source from, NodeId to) { g.connect(from, to, node_graph::Inlet::audio()); };
  NodeId prev{};
  bool first = true;
  auto chain = [&](NodeId n) {
    wire(first ? Source::graph_input() : Source::from(prev), n);
    first = false;
    prev = n;
  };
  chain(add("highpass_hz", {{"cutoff_hz", 40.0}, {"q", 0.7}}));
  chain(add("lowpass_hz", {{"cutoff_hz", 12000.0}, {"q", 0.7}}));
  chain(add("saturate", {{"drive", 2.0}}));
  chain(add("bell_hz", {{"cutoff_hz", 800.0}, {"q", 1.0}, {"gain_db", 3.0}}));
  chain(add("lowshelf_hz", {{"cutoff_hz", 120.0}, {"q", 0.7}, {"gain_db", -2.0}}));
  chain(add("highshelf_hz", {{"cutoff_hz", 6000.0}, {"q", 0.7}, {"gain_db", 2.0}}));
  chain(add("wavefolder", {{"drive", 1.5}}));
  chain(add("notch_hz", {{"cutoff_hz", 3000.0}, {"q", 2.0}}));
  chain(add("peak_hz", {{"cutoff_hz", 1500.0}, {"q", 1.0}}));
  chain(add("moog_hz", {{"cutoff_hz", 5000.0}, {"q", 0.3}}));
  chain(add("clip", {}));
  chain(add("scale", {{"factor", 0.5}}));
  // Echo loop: head -> delay -> tone -> tail -> head.
  const NodeId head = add("scale", {{"factor", 1.0}});
  const NodeId delay = add("delay", {{"time_s", 0.25}});
  const NodeId tone = add("lowpass_hz", {{"cutoff_hz", 4000.0}, {"q", 0.7}});
  const NodeId tail = add("scale", {{"factor", 0.45}});
  wire(Source::from(prev), head);
  wire(Source::from(head), delay);
  wire(Source::from(delay), tone);
  wire(Source::from(tone), tail);
  wire(Source::from(tail), head);
  prev = tail;
  chain(add("allpass_hz", {{"cutoff_hz", 900.0}, {"q", 0.7}}));
  chain(add("morph_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}, {"morph", 0.3}}));
  chain(add("dcblock_hz", {{"cutoff_hz", 10.0}}));
  chain(add("vca", {{"gain", 0.8}}));
  g.output = prev;
  return g;
}

void BM_CompileEffectGraph(benchmark::State& state) {
  const NodeGraph g = effect_graph();
  dsp_compile::BindingEnv env;
  for (auto _ : state) {
    auto unit = node_graph::compile_graph(g, env, {});
    if (!unit) state.SkipWithError(unit.error().message().c_str());
    benchmark::DoNotOptimize(unit);
  }
  state.counters["nodes"] = static_cast<double>(g.nodes.size());
}
BENCHMARK(BM_CompileEffectGraph)->Unit(benchmark::kMicrosecond);

// How compile time grows with the graph: a chain of N filters and gains with an lfo on every
// tenth cutoff. Linear growth keeps the 4000-node compile near ten times the 400-node one.
NodeGraph long_chain(std::size_t n) {
  NodeGraph g;
  const NodeId lfo = *g.add_node("lfo", {{"rate_hz", 0.5}}, {});
  Source prev = Source::graph_input();
  for (std::size_t i = 0; i < n; ++i) {
    const bool filter = i % 2 == 0;
    const NodeId id = filter ? *g.add_node("lowpass_hz", {{"cutoff_hz", 8000.0}, {"q", 0.7}}, {})
                             : *g.add_node("gain_db", {{"gain_db", -0.01}}, {});
    g.connect(prev, id, node_graph::Inlet::audio());
    if (filter && i % 10 == 0) {
      g.connect_with_amount(Source::from(lfo), id, "cutoff_hz", node_graph::ModAmount::new_clamped(0.1));
    }
    prev = Source::from(id);
  }
  g.output = *prev.node;
  return g;
}

void BM_CompileChain(benchmark::State& state) {
  const NodeGraph g = long_chain(static_cast<std::size_t>(state.range(0)));
  dsp_compile::BindingEnv env;
  for (auto _ : state) {
    auto unit = node_graph::compile_graph(g, env, {});
    if (!unit) state.SkipWithError(unit.error().message().c_str());
    benchmark::DoNotOptimize(unit);
  }
}
BENCHMARK(BM_CompileChain)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond);

void BM_RenderOneSecond(benchmark::State& state) {
  const NodeGraph g = effect_graph();
  dsp_compile::BindingEnv env;
  auto unit = node_graph::compile_graph(g, env, {});
  if (!unit) {
    state.SkipWithError(unit.error().message().c_str());
    return;
  }
  auto& u = **unit;
  u.set_sample_rate(44100.0);
  u.allocate();
  audio_node::AudioBuffer in(1), out(std::max<std::size_t>(u.outputs(), 1));
  for (std::size_t i = 0; i < audio_node::kMaxBlock; ++i) {
    in.channel(0)[i] = static_cast<float>(0.3 * std::sin(0.05 * static_cast<double>(i)));
  }
  for (auto _ : state) {
    for (std::size_t done = 0; done < 44100; done += audio_node::kMaxBlock) {
      u.process(std::min<std::size_t>(audio_node::kMaxBlock, 44100 - done), in.ref(), out.mut());
    }
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderOneSecond)->Unit(benchmark::kMillisecond);

}  // namespace
