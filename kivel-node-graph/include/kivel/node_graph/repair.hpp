#pragma once
// Repair passes: insertions that keep a legal graph from misbehaving once it
// runs. A DC blocker after every used DC-accumulating op, a DC leak inside
// every feedback loop without a blocking op and, for an instrument voice, a
// gated amp terminus (adsr -> vca) when no envelope-driven amplifier ends the
// graph. They never fail; each insertion is reported as a warning note.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

// How many nodes the terminus and envelope walks look at.
inline constexpr std::uint32_t kAmpWalkLimit = 16;

inline std::vector<GraphDiagnostic> dc_pass(NodeGraph& graph) { return insert_dc_blockers(graph); }
inline std::vector<GraphDiagnostic> leak_pass(NodeGraph& graph, NodeId output) {
    return insert_feedback_leaks(graph, output);
}

// The three passes in order on the graph given (the compile path gives a
// copy); the notes in pass order. The graph keeps an output when it had one.
std::vector<GraphDiagnostic> repair_graph(NodeGraph& graph, bool voice_gate);
// The notes repair_graph would add, leaving the graph as it is.
std::vector<GraphDiagnostic> preview_repairs(const NodeGraph& graph, bool voice_gate);

// The amp terminus upward of `start` (the start and at most 15 upstream nodes):
// an enabled amp node whose linear gain is stored as 0 or not at all and whose
// gain inlet an amp envelope feeds.
std::optional<NodeId> find_amp_terminus(const NodeGraph& graph, NodeId start);
// Adds adsr -> vca.gain and the old output -> vca, makes the vca the output
// and returns the note; nothing when a terminus is already there (or no ids
// are left).
std::optional<GraphDiagnostic> insert_amp_terminus(NodeGraph& graph, NodeId output);
// An op that idles at zero (adsr), possibly behind gain-stage look-through
// nodes with one audio source each, within `depth` nodes.
bool is_amp_envelope(const NodeGraph& graph, const Source& source, std::uint32_t depth);
// Whether `envelope -> node.arg` is the gain wire of the graph's amp terminus.
bool is_terminus_gain_wire(const NodeGraph& graph, NodeId envelope, NodeId node, std::string_view arg);

}  // namespace kivel::node_graph
