// Listing the bindable arguments and inspecting every node of long chains, as
// the builder's inspection and automate-all ask them: the cost should grow
// with the graph, not with nodes times edges.

#include <benchmark/benchmark.h>

#include "kivel/node_graph/leaf_view.hpp"

namespace kivel::node_graph {
namespace {

NodeGraph chain(std::uint32_t count) {
    NodeGraph g;
    g.next_id = 0;
    for (std::uint32_t i = 0; i < count; ++i) (void)g.add_node("lowpass_hz", {{"cutoff_hz", 800.0}, {"q", 0.7}}, {});
    g.edges.push_back(Edge{Source::graph_input(), NodeId{0}, Inlet::audio(), ModAmount{}});
    for (std::uint32_t i = 1; i < count; ++i)
        g.edges.push_back(Edge{Source::from(NodeId{i - 1}), NodeId{i}, Inlet::audio(), ModAmount{}});
    g.output = NodeId{count - 1};
    return g;
}

void BM_BindableArgsChain(benchmark::State& state) {
    const NodeGraph g = chain(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(bindable_args(g));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BindableArgsChain)->RangeMultiplier(8)->Range(64, 4096)->Complexity();

void BM_InspectViewChain(benchmark::State& state) {
    const NodeGraph g = chain(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(inspect_view(g));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_InspectViewChain)->RangeMultiplier(8)->Range(64, 4096)->Complexity();

}  // namespace
}  // namespace kivel::node_graph
