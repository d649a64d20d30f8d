// Validation plus repair, as every edit of an AI client runs them, on graphs
// of rings: each segment of ten nodes is a feedback loop (a delay, filters
// and an lfo on a cutoff), chained one after another to the output.

#include <benchmark/benchmark.h>

#include "kivel/node_graph/latency.hpp"
#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/validate.hpp"

namespace kivel::node_graph {
namespace {

NodeGraph ring_graph(std::size_t size) {
    NodeGraph g;
    g.next_id = 0;
    auto add = [&g](std::string_view op, std::map<std::string, double> args) { return *g.add_node(op, args, {}); };
    auto audio = [&g](NodeId from, NodeId to) {
        g.edges.push_back(Edge{Source::from(from), to, Inlet::audio(), ModAmount{}});
    };
    Source prev = Source::graph_input();
    while (g.nodes.size() + 10 <= size) {
        const auto head = add("pass", {});
        g.edges.push_back(Edge{prev, head, Inlet::audio(), ModAmount{}});
        const auto delay = add("delay", {{"time_s", 0.01}});
        audio(head, delay);
        NodeId last = delay;
        for (int i = 0; i < 6; ++i) {
            const auto f = add("lowpass_hz", {{"cutoff_hz", 2000}, {"q", 0.7}});
            audio(last, f);
            last = f;
        }
        const auto lfo = add("lfo", {{"rate_hz", 0.5}});
        g.edges.push_back(Edge{Source::from(lfo), last, Inlet::named("cutoff_hz"), ModAmount::new_clamped(0.2)});
        const auto tail = add("gain_db", {{"gain_db", -3}});
        audio(last, tail);
        audio(tail, head);
        prev = Source::from(tail);
    }
    const auto out = add("gain_db", {{"gain_db", 0}});
    g.edges.push_back(Edge{prev, out, Inlet::audio(), ModAmount{}});
    g.output = out;
    return g;
}

void BM_ValidateAndRepair(benchmark::State& state) {
    const NodeGraph graph = ring_graph(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto diagnostics = validate(graph);
        NodeGraph copy = graph;
        auto notes = repair_graph(copy, true);
        benchmark::DoNotOptimize(diagnostics);
        benchmark::DoNotOptimize(notes);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ValidateAndRepair)->Arg(50)->Arg(500)->Arg(5000)->Unit(benchmark::kMicrosecond)->Complexity();

// Graphs read from JSON usually leave the id counter unset: one loop per
// ring gets a leak, each taking the next fresh id.
void BM_RepairUnsetCounter(benchmark::State& state) {
    NodeGraph graph = ring_graph(static_cast<std::size_t>(state.range(0)));
    graph.next_id.reset();
    for (auto _ : state) {
        NodeGraph copy = graph;
        auto notes = repair_graph(copy, false);
        benchmark::DoNotOptimize(notes);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RepairUnsetCounter)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Complexity();

// Latency of the same rings: every delay asks whether its time is modulated.
void BM_LatencySamples(benchmark::State& state) {
    const NodeGraph graph = ring_graph(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(latency_samples(graph, 48000.0f));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_LatencySamples)->Arg(500)->Arg(5000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Complexity();

// A chain of one-node racks, each with a port: the rack checks and the
// flattening look racks and body nodes up by id for every edge and port.
NodeGraph rack_chain(std::uint32_t racks) {
    NodeGraph g;
    const Op lowpass = *Op::from_name("lowpass_hz");
    Source prev = Source::graph_input();
    for (std::uint32_t i = 0; i < racks; ++i) {
        Rack rack;
        rack.id = NodeId{2 * i + 1};
        Node node{NodeId{2 * i}, lowpass, {}, {}, std::nullopt, true};
        node.args.insert_or_assign(ArgKey{lowpass->arg("q")}, ArgState{0.7, std::nullopt});
        rack.body.nodes.push_back(std::move(node));
        rack.body.edges.push_back(Edge{Source::graph_input(), NodeId{2 * i}, Inlet::audio(), ModAmount{}});
        rack.body.output = NodeId{2 * i};
        rack.ports.push_back(ControlPort{PortName{"cutoff"}, std::nullopt, {PortTarget{NodeId{2 * i}, ArgName{"cutoff_hz"}}}, 900.0});
        g.racks.push_back(std::move(rack));
        g.edges.push_back(Edge{prev, NodeId{2 * i + 1}, Inlet::audio(), ModAmount{}});
        prev = Source::from(NodeId{2 * i + 1});
    }
    g.output = NodeId{2 * racks - 1};
    return g;
}

void BM_ValidateRackChain(benchmark::State& state) {
    const NodeGraph graph = rack_chain(static_cast<std::uint32_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(validate(graph));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ValidateRackChain)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

// A chain of filters whose every stage also feeds the wet inlet of a drywet:
// each such edge asks the stereo-fold walk about everything upstream of it.
void BM_StereoFoldWetTaps(benchmark::State& state) {
    const auto count = static_cast<std::uint32_t>(state.range(0));
    NodeGraph g;
    g.next_id = 0;
    Source prev = Source::graph_input();
    for (std::uint32_t i = 0; i < count; ++i) {
        const auto f = *g.add_node("lowpass_hz", {{"cutoff_hz", 2000}, {"q", 0.7}}, {});
        g.edges.push_back(Edge{prev, f, Inlet::audio(), ModAmount{}});
        const auto mix = *g.add_node("drywet", {}, {});
        g.edges.push_back(Edge{Source::from(f), mix, Inlet::named("wet"), ModAmount{}});
        prev = Source::from(f);
    }
    for (auto _ : state) {
        std::vector<GraphDiagnostic> out;
        check_stereo_folding(g, out);
        benchmark::DoNotOptimize(out);
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StereoFoldWetTaps)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

}  // namespace
}  // namespace kivel::node_graph
