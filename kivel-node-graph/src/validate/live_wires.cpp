/*
 * Collects the slot wires found in the live set of a graph's output, mapping each to the value or
 * depth stored beside it. Racks are flattened first; then nodes are visited in id order, arguments
 * before incoming param edges. The first value met for a wire wins, so the order decides the
 * result when a wire occurs twice.
 */
#include "kivel/node_graph/live_wires.hpp"

#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/rack.hpp"
#include "validate/graph_index.hpp"

namespace kivel::node_graph {

// Packs both fields into one id to hash: slot index 3 with target 5 gives 3 * 256 + 5 = 773.
std::size_t SlotWireHash::operator()(const SlotWire& wire) const noexcept {
    return NodeIdHash{}(NodeId{static_cast<std::uint32_t>(wire.slot.index()) << 8 | wire.target});
}

namespace {
LiveSlotWires flat_live_slot_wires(const NodeGraph& graph) {
    LiveSlotWires wires;
    if (!graph.output) return wires;
    const detail::GraphIndex index(graph);
    const NodeSet live = live_set(graph, *graph.output);
    for (NodeId id : sorted_ids(live)) {
        const auto s = index.slot(id);
        if (s == detail::kNone || !index.node(s)) continue;
        const Node& node = *index.node(s);
        const auto in = index.in_edges(s);
        for (const auto& arg : node.op->args) {
            bool modulated = false;
            for (auto e : in)
                if (index.edge(e).inlet.is_param(arg.name)) modulated = true;
            // A param edge into the argument hides its stored wire, which is then left out.
            if (modulated) continue;
            const ArgState* stored = node.find_arg(arg.name);
            if (stored && stored->wire) wires.try_emplace(*stored->wire, stored->value);
        }
        for (auto e : in) {
            const Edge& edge = index.edge(e);
            if (edge.inlet.is_audio() || !edge.amount.wire()) continue;
            wires.try_emplace(*edge.amount.wire(), edge.amount.stored());
        }
    }
    return wires;
}
}  // namespace

LiveSlotWires live_slot_wires(const NodeGraph& graph) {
    if (graph.racks.empty()) return flat_live_slot_wires(graph);
    const auto flat = flatten_racks(graph);
    // A failed flatten gives an empty map, just as a graph without an output does.
    if (!flat) return {};
    return flat_live_slot_wires(*flat);
}

}  // namespace kivel::node_graph
