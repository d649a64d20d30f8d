#pragma once
// Audio feedback loops of a graph: the walks and strongly connected
// components everything else rests on, the loop-shape and modulation-feedback
// rules of validation, the loop records compilation receives and the two DC
// repair passes (blockers after accumulating ops, leaks inside loops).
//
// Loops are made of audio edges only; modulation edges never close a loop.
// Every walk is iterative over an edge index built per call, so a graph from a
// client can be as deep as it likes without touching the stack, and a walk
// costs O(nodes + edges).

#include <cstddef>
#include <expected>
#include <string>
#include <unordered_set>
#include <vector>

#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

// Hashes node ids with a per-process seed, so nothing may depend on the
// iteration order of a NodeSet: copy the ids out and sort them first.
struct NodeIdHash {
    std::size_t operator()(NodeId id) const noexcept;
};
using NodeSet = std::unordered_set<NodeId, NodeIdHash>;

// Ascending copy of a set's ids.
std::vector<NodeId> sorted_ids(const NodeSet& set);

// `start` (when allowed) and every allowed node from which it is reached over
// audio edges through allowed nodes.
NodeSet upstream_closure_within(const NodeGraph& graph, NodeId start, const NodeSet& allowed);
// The same with every node of the graph allowed; also called the node's audio
// ancestry.
NodeSet upstream_closure(const NodeGraph& graph, NodeId start);
inline NodeSet audio_ancestry(const NodeGraph& graph, NodeId start) { return upstream_closure(graph, start); }
// The same ids ascending, made without a set: a compile walks them in this order.
std::vector<NodeId> sorted_audio_ancestry(const NodeGraph& graph, NodeId start);
// `start` (when allowed) and every allowed node it reaches over audio edges.
NodeSet downstream_within(const NodeGraph& graph, NodeId start, const NodeSet& allowed);

// Whether the node lies on an audio cycle inside the allowed set (a self-edge
// into its own audio inlet counts).
bool on_cycle(const NodeGraph& graph, NodeId node, const NodeSet& allowed);
// The loop of the node within the allowed set: the allowed nodes it reaches
// and that reach it over audio edges. Always holds the node itself.
NodeSet strongly_connected_component(const NodeGraph& graph, NodeId node, const NodeSet& allowed);
// Members into which an audio edge comes from the graph input or a non-member,
// ascending.
std::vector<NodeId> loop_entries(const NodeGraph& graph, const NodeSet& members);

// The output, everything whose audio reaches it and, transitively, every
// modulation source of any of these with its own audio upstream.
NodeSet output_reach(const NodeGraph& graph, NodeId output);
inline NodeSet live_set(const NodeGraph& graph, NodeId output) { return output_reach(graph, output); }

// Whether some audio cycle lies among the nodes upstream of `node`.
bool has_cycle_upstream(const NodeGraph& graph, NodeId node);
inline bool has_audio_cycle(const NodeGraph& graph, NodeId node) { return has_cycle_upstream(graph, node); }

// The feedback rules of validation from the graph's output: at most one
// modulation_feedback, then one loop-shape verdict per loop upstream of the
// output (ascending by smallest member). A modulation cycle away from the
// output's audio path is reported too, so that compiling a graph that passed
// never chases its own tail.
void check_feedback(const NodeGraph& graph, NodeId output, std::vector<GraphDiagnostic>& out);
inline void check_feedback_loops(const NodeGraph& graph, NodeId output, std::vector<GraphDiagnostic>& out) {
    check_feedback(graph, output, out);
}

// One accepted loop as compilation receives it.
struct FeedbackLoop {
    std::vector<Source> head_sources;  // sources of the head's audio edges from outside, in edge order
    NodeSet members;
    NodeId head;
    NodeId tail;
};

// The loops among the nodes cannot be split into accepted loops.
struct UnresolvedCycle {
    std::string message() const { return "the graph still has an unresolved cycle"; }
    friend bool operator==(UnresolvedCycle, UnresolvedCycle) { return true; }
};

// The loops inside `nodes` (the caller passes the output's upstream closure),
// ordered by smallest member id; a loop with several entries or without a
// single tail fails the whole search.
std::expected<std::vector<FeedbackLoop>, UnresolvedCycle> find_feedback_loops(const NodeGraph& graph,
                                                                              const NodeSet& nodes);
inline std::expected<std::vector<FeedbackLoop>, UnresolvedCycle> find_loops(const NodeGraph& graph,
                                                                            const NodeSet& nodes) {
    return find_feedback_loops(graph, nodes);
}

// A dcblock_hz (5 Hz) after every DC-accumulating node that is the output or
// feeds anything; one inserted_dc_block note per blocker.
std::vector<GraphDiagnostic> insert_dc_blockers(NodeGraph& graph);
// A dcblock_hz after the tail of every loop upstream of the output that has
// no DC-blocking member and an accepted head and tail; one
// inserted_feedback_leak note per leak.
std::vector<GraphDiagnostic> insert_feedback_leaks(NodeGraph& graph, NodeId output);

}  // namespace kivel::node_graph
