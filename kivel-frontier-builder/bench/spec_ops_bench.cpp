// One edit transaction (copy, edit, lint, store, render) on a small voice graph, with and without
// a 10 MiB sample embedded in it: the sample's samples are shared, so it should cost little.
#include <benchmark/benchmark.h>

#include "kivel/frontier_builder/spec_ops.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;
namespace ng = kivel::node_graph;

namespace {

// Builds a store holding one spec, whose only node is a source feeding a lowpass, and passes the
// key that insert returns back through `id`, which the edits need to find the spec.
SharedSpecStore store_with(bool sample, std::string& id) {
  spec::KivelSpec s;
  s.identity.name = "Bench";
  s.synth = spec::SynthConfig{};
  spec::NodeSpec voice;
  voice.id.value = "voice";
  voice.type = spec::NodeType::dsp_graph;
  voice.dsp = ng::NodeGraph{};
  ng::NodeGraph& g = *voice.dsp;
  const ng::NodeId osc = g.add_node(sample ? "sample" : "oscillator", {}, {}).value();
  if (sample) {
    // 10 * 1,048,576 bytes / 4 bytes per float = 2,621,440 floats.
    const std::size_t floats = (std::size_t{10} << 20) / sizeof(float);
    dsp_ir::StructArg arg;
    arg.value = dsp_ir::SampleData::make(48000.0, std::vector<float>(floats, 0.25f));
    g.set_struct_arg(osc, "sample", std::move(arg));
  }
  const ng::NodeId lp = g.add_node("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}}, {}).value();
  g.connect(ng::Source::from(osc), lp, ng::Inlet::audio());
  g.output = lp;
  s.graph.nodes.push_back(std::move(voice));
  SharedSpecStore store = new_shared_spec_store();
  id = (*store->lock())->insert(std::move(s));
  return store;
}

void BM_EditSpec(benchmark::State& state) {
  std::string id;
  // Built before the timed loop, so allocating the sample isn't measured; every iteration then
  // edits this same stored spec.
  const SharedSpecStore store = store_with(state.range(0) != 0, id);
  double cutoff = 1000.0;
  for (auto _ : state) {
    ToolOutcome out = edit_spec(store, id, [&](spec::KivelSpec& s) -> EditResult {
      // The indices rely on the order in store_with: nodes[0] is the lone voice, and nodes[1] the
      // lowpass, added after the source.
      s.graph.nodes[0].dsp->set_arg(s.graph.nodes[0].dsp->nodes[1].id, "cutoff_hz", cutoff);
      return json::Value(json::Object{});
    });
    // Gives each pass a new value (1000, 1001, ...), so no edit repeats the previous one.
    cutoff += 1.0;
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_EditSpec)->Arg(0)->Arg(1)->ArgName("sample_10MiB")->Unit(benchmark::kMicrosecond);

}  // namespace
