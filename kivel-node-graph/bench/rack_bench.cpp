// Grouping a whole chain of filters into one rack, as a builder tool call
// with a long selection does: the checks should cost one lookup per id.

#include <benchmark/benchmark.h>

#include "kivel/node_graph/rack.hpp"

namespace kivel::node_graph {
namespace {

void BM_CreateRackOfChain(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    NodeGraph g;
    const Op lowpass = *Op::from_name("lowpass_hz");
    std::vector<NodeId> ids;
    for (std::uint32_t i = 0; i < count; ++i) {
        g.nodes.push_back(Node{NodeId{i}, lowpass, {}, {}, std::nullopt, true});
        ids.push_back(NodeId{i});
        g.edges.push_back(Edge{i == 0 ? Source::graph_input() : Source::from(NodeId{i - 1}), NodeId{i}, Inlet::audio(),
                               ModAmount{}});
    }
    g.output = NodeId{count - 1};
    for (auto _ : state) {
        NodeGraph work = g;
        benchmark::DoNotOptimize(create_rack(work, std::nullopt, ids));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CreateRackOfChain)->RangeMultiplier(8)->Range(64, 32768)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
}  // namespace kivel::node_graph
