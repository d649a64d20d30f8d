/*
 * Edits a graph in place with a DC pass, a leak pass and, when a voice gate is asked for, an
 * envelope-driven amplifier at the output, and returns notes on the changes. The amplifier is
 * added only if a walk upstream from the output finds no terminus, that is, no amp already closed
 * by an envelope. The walks for envelope and terminus are bounded by kAmpWalkLimit, so a cycle
 * cannot trap them. The preview runs the same passes on a copy and leaves the given graph as it
 * was.
 */
#include "kivel/node_graph/repair.hpp"

#include <algorithm>

#include "validate/graph_index.hpp"

namespace kivel::node_graph {

namespace {
// The first argument of the op that is a linear gain (vca's gain).
const dsp_ir::ArgSpec* linear_gain_arg(const dsp_ir::OpSpec& op) {
    for (const auto& arg : op.args)
        if (arg.role == dsp_ir::ArgRole::gain) return &arg;
    return nullptr;
}

// No stored value, or exactly 0 (NaN is not 0).
bool gain_left_to_envelope(const Node& node, std::string_view arg) {
    const ArgState* stored = node.find_arg(arg);
    return !stored || stored->value == 0.0;
}

bool fed_by_envelope(const NodeGraph& graph, NodeId node, std::string_view arg) {
    for (const Edge& e : graph.edges)
        if (e.to == node && e.inlet.is_param(arg) && is_amp_envelope(graph, e.from, kAmpWalkLimit)) return true;
    return false;
}

bool has_accumulator(const NodeGraph& graph) {
    return std::any_of(graph.nodes.begin(), graph.nodes.end(),
                       [](const Node& n) { return n.op->dc == dsp_ir::DcClass::accumulates; });
}
}  // namespace

// Climbs through pass-through nodes until an op with a signal domain of its own decides: it counts
// only if its idle value is zero. Each node passed must idle as its input does and have exactly
// one audio source, or the idle value could not be told from one chain. With one pass-through node
// between source and envelope, depth 2 reaches the envelope and depth 1 gives false.
bool is_amp_envelope(const NodeGraph& graph, const Source& source, std::uint32_t depth) {
    Source at = source;
    for (std::uint32_t d = depth; d > 0; --d) {
        if (at.is_graph_input()) return false;
        const Node* n = graph.node(*at.node);
        if (!n) return false;
        if (n->op->emits != dsp_ir::SignalDomain::passthrough)
            return n->op->idle && n->op->idle->kind == dsp_ir::IdleValue::Kind::zero;
        if (!n->op->idle_follows_input) return false;
        const auto sources = graph.audio_sources(n->id);
        if (sources.size() != 1) return false;
        at = sources.front();
    }
    return false;
}

// Follows single audio sources upstream from `start` and returns the first enabled amp whose
// linear gain is unset or 0 and is fed by an envelope. An amp that fails this is treated like any
// other node and may be walked through.
std::optional<NodeId> find_amp_terminus(const NodeGraph& graph, NodeId start) {
    NodeId at = start;
    for (std::uint32_t looked = 0; looked < kAmpWalkLimit; ++looked) {
        const Node* n = graph.node(at);
        if (!n) return std::nullopt;
        const auto& op = n->op.spec();
        if (n->enabled && op.category == dsp_ir::OpCategory::amp) {
            if (const auto* gain = linear_gain_arg(op);
                gain && gain_left_to_envelope(*n, gain->name) && fed_by_envelope(graph, n->id, gain->name))
                return n->id;
        }
        // Pass-through ops must idle as their input does, and audio ops must not accumulate DC.
        // Ops of the other domains end the search.
        bool passes = false;
        if (op.emits == dsp_ir::SignalDomain::passthrough)
            passes = op.idle_follows_input;
        else if (op.emits == dsp_ir::SignalDomain::audio)
            passes = op.dc != dsp_ir::DcClass::accumulates;
        if (!passes) return std::nullopt;
        const auto sources = graph.audio_sources(at);
        if (sources.size() != 1 || sources.front().is_graph_input()) return std::nullopt;
        at = *sources.front().node;
    }
    return std::nullopt;
}

std::optional<GraphDiagnostic> insert_amp_terminus(NodeGraph& graph, NodeId output) {
    if (find_amp_terminus(graph, output)) return std::nullopt;
    // Saved before the first insertion, because removing the node alone would leave the id counter
    // advanced.
    const auto saved_next = graph.next_id;
    const auto adsr = graph.add_node("adsr", {{"attack_s", 0.005}, {"decay_s", 0.08}, {"sustain", 0.9}, {"release_s", 0.12}}, {});
    if (!adsr) return std::nullopt;
    const auto vca = graph.add_node("vca", {}, {});
    if (!vca) {
        // Out of ids after the adsr: take it back so the graph is unchanged.
        graph.nodes.pop_back();
        graph.next_id = saved_next;
        return std::nullopt;
    }
    graph.connect(Source::from(output), *vca, Inlet::audio());
    graph.connect(Source::from(*adsr), *vca, Inlet::named("gain"));
    graph.output = *vca;
    return GraphDiagnostic::inserted_amp_terminus(*adsr, *vca);
}

namespace detail {
// The caller supplies the terminus, so one lookup can serve many routes. An empty terminus
// compares unequal to `node` and gives false.
bool gain_wire_into(const NodeGraph& graph, NodeId envelope, NodeId node, std::string_view arg,
                    std::optional<NodeId> terminus) {
    // Only the terminus can qualify; asking that first keeps a check over many
    // routes from walking the edges for each of them.
    if (!graph.output || terminus != node) return false;
    const Node* n = graph.node(node);
    if (!n || !n->enabled || n->op->category != dsp_ir::OpCategory::amp) return false;
    const auto* gain = linear_gain_arg(n->op.spec());
    if (!gain || gain->name != arg || !gain_left_to_envelope(*n, arg)) return false;
    const bool wired = std::any_of(graph.edges.begin(), graph.edges.end(), [&](const Edge& e) {
        return e.from == Source::from(envelope) && e.to == node && e.inlet.is_param(arg);
    });
    return wired && is_amp_envelope(graph, Source::from(envelope), kAmpWalkLimit);
}
}  // namespace detail

bool is_terminus_gain_wire(const NodeGraph& graph, NodeId envelope, NodeId node, std::string_view arg) {
    if (!graph.output) return false;
    return detail::gain_wire_into(graph, envelope, node, arg, find_amp_terminus(graph, *graph.output));
}

std::vector<GraphDiagnostic> repair_graph(NodeGraph& graph, bool voice_gate) {
    auto notes = dc_pass(graph);
    // The passes only move the output, never drop it; a graph that came
    // without one gets the DC pass alone.
    if (!graph.output) return notes;
    // Each step reads the output again, since the one before may have moved it. The amp comes last
    // so that it sits after whatever the other passes put at the output.
    auto leaks = leak_pass(graph, *graph.output);
    notes.insert(notes.end(), leaks.begin(), leaks.end());
    if (!graph.output) return notes;
    if (voice_gate)
        if (auto note = insert_amp_terminus(graph, *graph.output)) notes.push_back(std::move(*note));
    return notes;
}

std::vector<GraphDiagnostic> preview_repairs(const NodeGraph& graph, bool voice_gate) {
    if (!graph.output || !graph.has_node(*graph.output)) return {};
    const NodeId output = *graph.output;
    // Skips the copy when no pass has anything to work on: no op accumulates DC, no cycle feeds
    // the output, and the amp is either not wanted or already there.
    if (!has_accumulator(graph) && !has_cycle_upstream(graph, output) &&
        (!voice_gate || find_amp_terminus(graph, output)))
        return {};
    NodeGraph copy = graph;
    return repair_graph(copy, voice_gate);
}

}  // namespace kivel::node_graph
