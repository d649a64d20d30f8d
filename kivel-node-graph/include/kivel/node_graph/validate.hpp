#pragma once
// Graph validation: whether a node graph can be compiled, and what an AI
// model should change when it cannot. It never changes the graph and never
// stops at the first problem: a fixed sequence of rules appends one
// GraphDiagnostic per finding, in the order the rules find them. A graph is
// valid when the list holds no error.
//
// Rule order of a flat graph: structure, cross-domain wires, the arguments of
// every node (node order), resonance, host-zeroable amp gates, feedback
// (from the output, when it names a node), stereo folding.

#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/node_graph/leaf_view.hpp"

namespace kivel::node_graph {

// The whole sequence. A graph with racks gets the rack checks first; an error
// among them, or a failure to flatten, ends validation there. Otherwise the
// flat rules run on the flattened copy.
std::vector<GraphDiagnostic> validate(const NodeGraph& graph);
inline std::vector<GraphDiagnostic> validate_graph(const NodeGraph& graph) { return validate(graph); }
// Appends the diagnostics of a graph without racks.
void validate_flat(const NodeGraph& graph, std::vector<GraphDiagnostic>& out);
// The message texts of the errors, in list order; empty when the graph passes.
std::vector<std::string> graph_error_messages(const NodeGraph& graph);
// The texts of every diagnostic, errors and warnings, in list order, but for the
// repair notes (auto-inserted terminus, DC blocker, feedback leak), the mono-fold
// note and the negative cost estimate: what spec validation reports of an inner graph.
std::vector<std::string> error_texts(const NodeGraph& graph);

// ---- single rules (each appends to `out`) ----

void check_structure(const NodeGraph& graph, std::vector<GraphDiagnostic>& out);
void check_cross_domain(const NodeGraph& graph, std::vector<GraphDiagnostic>& out);
// The cross_domain_wire that check_cross_domain would raise for one edge.
std::optional<GraphDiagnostic> check_cross_domain_edge(const NodeGraph& graph, const Source& from, NodeId to,
                                                       const Inlet& inlet);
// Argument and struct-argument rules of one node, against the graph's edges.
void check_leaf_args(const NodeGraph& graph, const Node& node, std::vector<GraphDiagnostic>& out);
// The resonance rule over every node, in node order.
void check_resonance(const NodeGraph& graph, std::vector<GraphDiagnostic>& out);
// The same two rules over leaf views (validation itself reads an edge index
// and gives the same diagnostics).
void check_leaf_args(const LeafView& view, std::vector<GraphDiagnostic>& out);
void check_resonance(std::span<const LeafView> views, std::vector<GraphDiagnostic>& out);
void check_host_zeroable_gates(const NodeGraph& graph, std::vector<GraphDiagnostic>& out);
void check_stereo_folding(const NodeGraph& graph, std::vector<GraphDiagnostic>& out);

// The domain a source delivers (none: unknown). The memo keeps each node's
// answer for one validation; the path is the passthrough chain being asked.
using DomainMemo = std::unordered_map<NodeId, std::optional<dsp_ir::SignalDomain>, NodeIdHash>;
std::optional<dsp_ir::SignalDomain> source_domain(const NodeGraph& graph, const Source& source, DomainMemo& memo,
                                                  std::vector<NodeId>& path);

}  // namespace kivel::node_graph
