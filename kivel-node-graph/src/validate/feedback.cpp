/*
 * Answers reachability and loop questions about the graph, reports feedback that cannot be played
 * as a simple ring, and inserts blockers after chosen nodes. The queries share one pattern: build
 * a GraphIndex, translate ids to slots, walk with masks over slots, and translate the result back
 * to ids. An index describes the graph as it was when built, so the inserting functions gather
 * their candidates first, let the index go, and only then change the graph.
 */
#include "kivel/node_graph/feedback.hpp"

#include <algorithm>

#include "validate/graph_index.hpp"

namespace kivel::node_graph {

using detail::GraphIndex;
using detail::kNone;
using detail::SlotMask;

// Only nodes in allowed may take part in the walk, so a path through any other node does not
// count.
NodeSet upstream_closure_within(const NodeGraph& graph, NodeId start, const NodeSet& allowed) {
    const GraphIndex index(graph);
    return set_of(index, detail::upstream_audio(index, index.slot(start), mask_of(index, allowed)));
}

NodeSet upstream_closure(const NodeGraph& graph, NodeId start) {
    const GraphIndex index(graph);
    return set_of(index, detail::upstream_audio(index, index.slot(start), node_mask(index)));
}

std::vector<NodeId> sorted_audio_ancestry(const NodeGraph& graph, NodeId start) {
    const GraphIndex index(graph);
    const SlotMask mask = detail::upstream_audio(index, index.slot(start), node_mask(index));
    std::vector<NodeId> ids;
    for (std::uint32_t s = 0; s < mask.size(); ++s)
        if (mask[s]) ids.push_back(index.id(s));
    // Sorting by id makes the result independent of the order in which nodes sit in their slots.
    std::sort(ids.begin(), ids.end());
    return ids;
}

NodeSet downstream_within(const NodeGraph& graph, NodeId start, const NodeSet& allowed) {
    const GraphIndex index(graph);
    return set_of(index, detail::downstream_audio(index, index.slot(start), mask_of(index, allowed)));
}

// In 1 -> 2 -> 3 -> 1, asking for 1 finds its successor 2 among the nodes leading to 1, so the
// answer is true. With 1 -> 2 alone, 2 does not lead back and the answer is false.
bool on_cycle(const NodeGraph& graph, NodeId node, const NodeSet& allowed) {
    const GraphIndex index(graph);
    const auto s = index.slot(node);
    if (s == kNone) return false;
    const auto mask = mask_of(index, allowed);
    // A node outside allowed is not on a permitted cycle, whatever its edges are.
    if (!mask[s]) return false;
    // On a cycle exactly when an allowed audio successor leads back.
    const auto back = detail::upstream_audio(index, s, mask);
    for (auto e : index.out_edges(s)) {
        if (!index.edge(e).inlet.is_audio()) continue;
        const auto t = index.to_slot(e);
        if (mask[t] && back[t]) return true;
    }
    return false;
}

// The component is what the node reaches and what also reaches it. For 1 -> 2, 2 -> 3 and 3 -> 2,
// asking for 2 gives {2, 3}: node 1 leads in but is not led back to. An unknown node gives an
// empty set.
NodeSet strongly_connected_component(const NodeGraph& graph, NodeId node, const NodeSet& allowed) {
    const GraphIndex index(graph);
    const auto s = index.slot(node);
    NodeSet result;
    if (s == kNone) return result;
    const auto mask = mask_of(index, allowed);
    const auto down = detail::downstream_audio(index, s, mask);
    const auto up = detail::upstream_audio(index, s, mask);
    for (std::uint32_t i = 0; i < index.size(); ++i)
        if (down[i] && up[i]) result.insert(index.id(i));
    return result;
}

// An entry is a member with an audio edge from outside the set. For the ring 2 -> 3 -> 2 with 1 ->
// 2, the result is 2 alone. Members not in the graph are passed over.
std::vector<NodeId> loop_entries(const NodeGraph& graph, const NodeSet& members) {
    const GraphIndex index(graph);
    const auto mask = mask_of(index, members);
    std::vector<NodeId> entries;
    for (NodeId id : sorted_ids(members)) {
        const auto s = index.slot(id);
        bool entry = false;
        if (s != kNone)
            for (auto e : index.in_edges(s)) {
                if (!index.edge(e).inlet.is_audio()) continue;
                const auto from = index.from_slot(e);
                // A source without a slot, such as the graph input, counts as outside; testing for
                // it first also keeps it from indexing the mask.
                if (from == kNone || !mask[from]) entry = true;
            }
        if (entry) entries.push_back(id);
    }
    return entries;
}

// The output's reach: audio upstream, then the audio upstream of every
// modulation source of a member, until nothing new comes in, which is the
// upstream over every edge, walked once.
NodeSet output_reach(const NodeGraph& graph, NodeId output) {
    const GraphIndex index(graph);
    return set_of(index, detail::upstream_all(index, index.slot(output), node_mask(index)));
}

bool has_cycle_upstream(const NodeGraph& graph, NodeId node) {
    const GraphIndex index(graph);
    const auto up = detail::upstream_audio(index, index.slot(node), node_mask(index));
    // audio_loops needs this to number the slots by loop; only the list of loops is used here.
    std::vector<std::uint32_t> component;
    return !detail::audio_loops(index, up, component).empty();
}

// Appends to out without clearing it. At most one modulation diagnostic is added, while each audio
// loop upstream of the output is judged on its own.
void check_feedback(const NodeGraph& graph, NodeId output, std::vector<GraphDiagnostic>& out) {
    const GraphIndex index(graph);
    const auto out_slot = index.slot(output);
    const SlotMask upstream = detail::upstream_audio(index, out_slot, node_mask(index));

    // Modulation feedback: a modulation edge a -> b where b reaches a again
    // over any edges, i.e. both sit in one component of the all-edges graph.
    // Pairs on the output's audio path come first; any other pair after them.
    const auto comp = detail::all_edge_components(index);
    std::optional<std::size_t> found;
    // The first pass accepts pairs upstream of the output, the second any pair. If edge 0 closes
    // an unheard loop and edge 4 a heard one, edge 4 is reported.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        // The number e is used both as a position in graph.edges and as the index's edge number,
        // so the two must stay in the same order.
        for (std::size_t e = 0; e < graph.edges.size(); ++e) {
            const Edge& edge = graph.edges[e];
            if (edge.inlet.is_audio()) continue;
            const auto a = index.from_slot(e);
            const auto b = index.to_slot(e);
            // A source without a slot cannot be part of a loop and must not index the masks below.
            if (a == kNone) continue;
            if (pass == 0 && !(upstream[a] && upstream[b])) continue;
            // The edge already leads from a to b, so sharing a component means b also leads to a.
            // A node that modulates itself passes this test too.
            if (comp[a] == comp[b]) {
                found = e;
                break;
            }
        }
    }
    // The source is known to hold a node, because the edge was chosen only after its slot was
    // found.
    if (found) out.push_back(GraphDiagnostic::modulation_feedback(*graph.edges[*found].from.node, graph.edges[*found].to));

    std::vector<std::uint32_t> component;
    const auto loops = detail::audio_loops(index, upstream, component);
    // The shape tests run from general to specific and the first failure ends the loop's turn, so
    // later steps can rely on a head and a tail.
    for (std::uint32_t number = 0; number < loops.size(); ++number) {
        const auto shape = detail::loop_shape(index, loops[number], component, number);
        // A simple ring has as many internal edges as members: 2 -> 3 -> 4 -> 2 has three of each.
        // Adding 3 -> 2 makes four edges, and the loop counts as coupled.
        if (shape.internal_edges != shape.members) {
            out.push_back(GraphDiagnostic::coupled_feedback_loop());
            continue;
        }
        if (!shape.head) {
            out.push_back(GraphDiagnostic::multi_entry_loop());
            continue;
        }
        if (!shape.tail) {
            out.push_back(GraphDiagnostic::loop_tail_ambiguous());
            continue;
        }
        // Taps: audio edges leaving the ring from a member other than the
        // tail, one note each.
        std::size_t taps = 0;
        // In the ring 2 -> 3 -> 4 -> 2 with tail 4, edges 3 -> 8 and 3 -> 9 are two taps and give
        // two notes.
        for (auto s : loops[number]) {
            if (s == *shape.tail) continue;
            for (auto e : index.out_edges(s)) {
                if (!index.edge(e).inlet.is_audio() || e == shape.closing_edge) continue;
                if (component[index.to_slot(e)] != number) ++taps;
            }
        }
        for (std::size_t i = 0; i < taps; ++i) out.push_back(GraphDiagnostic::loop_tapped_mid_loop());
        // An output on the tail is accepted; on any other member it is reported along with the
        // tail's id.
        if (out_slot != kNone && component[out_slot] == number && out_slot != *shape.tail)
            out.push_back(GraphDiagnostic::output_inside_loop(index.id(*shape.tail)));
    }
}

// One loop without a clear head or tail fails the whole call, and loops already resolved are not
// returned.
std::expected<std::vector<FeedbackLoop>, UnresolvedCycle> find_feedback_loops(const NodeGraph& graph,
                                                                              const NodeSet& nodes) {
    const GraphIndex index(graph);
    std::vector<std::uint32_t> component;
    const auto loops = detail::audio_loops(index, mask_of(index, nodes), component);
    std::vector<FeedbackLoop> result;
    result.reserve(loops.size());
    for (std::uint32_t number = 0; number < loops.size(); ++number) {
        const auto shape = detail::loop_shape(index, loops[number], component, number);
        if (!shape.head || !shape.tail) return std::unexpected(UnresolvedCycle{});
        FeedbackLoop loop;
        for (auto e : index.in_edges(*shape.head)) {
            if (!index.edge(e).inlet.is_audio()) continue;
            const auto from = index.from_slot(e);
            // Keeps what feeds the loop from outside, the graph input included, with one entry per
            // edge. The edge from within the loop is left out.
            if (from == kNone || component[from] != number) loop.head_sources.push_back(index.edge(e).from);
        }
        for (auto s : loops[number]) loop.members.insert(index.id(s));
        loop.head = index.id(*shape.head);
        loop.tail = index.id(*shape.tail);
        result.push_back(std::move(loop));
    }
    return result;
}

// Considers the nodes whose operation accumulates DC, whether or not they sit in a loop.
std::vector<GraphDiagnostic> insert_dc_blockers(NodeGraph& graph) {
    std::vector<std::pair<NodeId, std::vector<std::uint32_t>>> candidates;
    {
        const GraphIndex index(graph);
        for (auto s : index.node_slots()) {
            const Node* n = index.node(s);
            if (n->op->dc != dsp_ir::DcClass::accumulates) continue;
            const auto out = index.out_edges(s);
            // A node that is neither the output nor the source of an edge is unheard and needs no
            // blocker.
            if (graph.output != n->id && out.empty()) continue;
            // The edge numbers are copied because the index that lends them ends with this block,
            // before the graph is changed.
            candidates.emplace_back(n->id, std::vector<std::uint32_t>(out.begin(), out.end()));
        }
    }
    std::vector<GraphDiagnostic> notes;
    // The callback fills notes by reference. A candidate for which no blocker was inserted leaves
    // no note.
    detail::with_pass_counter(graph, candidates.size(), [&] {
        for (const auto& [v, from_v] : candidates)
            if (const auto w = detail::insert_blocker_after(graph, v, from_v))
                notes.push_back(GraphDiagnostic::inserted_dc_block(v, *w));
    });
    return notes;
}

// Looks only at loops upstream of the output, and at most one place per loop is chosen: its tail.
std::vector<GraphDiagnostic> insert_feedback_leaks(NodeGraph& graph, NodeId output) {
    std::vector<std::pair<NodeId, std::vector<std::uint32_t>>> tails;
    {
        const GraphIndex index(graph);
        const auto upstream = detail::upstream_audio(index, index.slot(output), node_mask(index));
        std::vector<std::uint32_t> component;
        const auto loops = detail::audio_loops(index, upstream, component);
        for (std::uint32_t number = 0; number < loops.size(); ++number) {
            // One member that already blocks DC is enough for the whole loop, since the signal
            // passes it on its way round.
            const bool blocks = std::any_of(loops[number].begin(), loops[number].end(), [&](std::uint32_t s) {
                return index.node(s)->op->dc == dsp_ir::DcClass::blocks;
            });
            if (blocks) continue;
            const auto shape = detail::loop_shape(index, loops[number], component, number);
            // Without a clear head and tail there is no single place for the leak, so the loop is
            // left as it is.
            if (!shape.head || !shape.tail) continue;
            const auto out = index.out_edges(*shape.tail);
            // Copies all edges leaving the tail, both the one that closes the loop and those that
            // carry its sound onward, since the index is gone when they are used.
            tails.emplace_back(index.id(*shape.tail), std::vector<std::uint32_t>(out.begin(), out.end()));
        }
    }
    std::vector<GraphDiagnostic> notes;
    detail::with_pass_counter(graph, tails.size(), [&] {
        for (const auto& [tail, from_tail] : tails)
            if (const auto w = detail::insert_blocker_after(graph, tail, from_tail))
                notes.push_back(GraphDiagnostic::inserted_feedback_leak(tail, *w));
    });
    return notes;
}

}  // namespace kivel::node_graph
