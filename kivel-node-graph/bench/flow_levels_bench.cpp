// Flow levels of long chains, as the control-surface derivation asks them of
// a spec's graph: the cost should grow with the graph, not with its square.

#include <benchmark/benchmark.h>

#include "kivel/node_graph/flow_levels.hpp"

namespace kivel::node_graph {
namespace {

NodeGraph chain(std::uint32_t count) {
    NodeGraph g;
    const Op pass = *Op::from_name("pass");
    for (std::uint32_t i = 0; i < count; ++i) g.nodes.push_back(Node{NodeId{i}, pass, {}, {}, std::nullopt, true});
    for (std::uint32_t i = 1; i < count; ++i)
        g.edges.push_back(Edge{Source::from(NodeId{i - 1}), NodeId{i}, Inlet::audio(), ModAmount{}});
    return g;
}

void BM_FlowLevelsChain(benchmark::State& state) {
    const NodeGraph g = chain(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(flow_levels(g));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FlowLevelsChain)->RangeMultiplier(8)->Range(64, 32768)->Complexity();

}  // namespace
}  // namespace kivel::node_graph
