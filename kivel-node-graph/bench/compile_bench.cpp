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
