#pragma once
// Racks: grouping a selection of top-level nodes into a sub-graph whose
// arguments the level reaches through published ports, taking racks apart
// again, and inlining them into a flat graph for validation and compilation.

#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

// ---- editing (one level of a graph, in place) ----
// Every operation but the two port edits first fixes an unset next_id, so the
// id of a rack that disappears is never handed out again. A failed
// move_into_rack or move_out_of_rack leaves the graph exactly as it was.

std::expected<NodeId, RackSelectionError> create_rack(NodeGraph& graph, std::optional<std::string> name,
                                                      std::span<const NodeId> ids);
std::expected<void, RackSelectionError> unwrap_rack(NodeGraph& graph, NodeId rack);
std::expected<void, RackSelectionError> move_into_rack(NodeGraph& graph, NodeId rack, std::span<const NodeId> ids);
std::expected<void, RackSelectionError> move_out_of_rack(NodeGraph& graph, NodeId rack,
                                                         std::span<const NodeId> ids);
std::expected<void, RackSelectionError> publish_port(NodeGraph& graph, NodeId rack, PortName name,
                                                     std::optional<std::string> label,
                                                     std::span<const std::pair<NodeId, std::string>> targets);
std::expected<void, RackSelectionError> unpublish_port(NodeGraph& graph, NodeId rack, std::string_view name);

// ---- shared steps ----

// What detach_rack hands back after taking a rack apart.
struct DetachedRack {
    std::vector<ControlPort> ports;
    std::vector<Edge> port_edges;  // the level's param edges that fed the ports
    std::optional<std::string> name;
    std::set<NodeId> members;
    bool enabled = true;
};

// The boundary analysis and the move; appends the new rack to the level.
// Changes nothing when it fails.
std::expected<void, RackSelectionError> group_into_rack(NodeGraph& graph, NodeId rack_id,
                                                        std::optional<std::string> name,
                                                        std::vector<ControlPort> ports,
                                                        const std::set<NodeId>& members, bool enabled = true);
std::expected<DetachedRack, RackSelectionError> detach_rack(NodeGraph& graph, NodeId rack);
// Turns the ports of a detached rack back into direct wiring and values.
void restore_ports(NodeGraph& graph, const std::vector<ControlPort>& ports, const std::vector<Edge>& port_edges);

// The base when free, else the first of base_2, base_3, ... not in `taken`.
std::string unique_name(std::string_view base, const std::set<std::string, std::less<>>& taken);

// Ports whose targets all name nodes of the set (a port without targets
// counts as such), then the others; both in input order.
std::pair<std::vector<ControlPort>, std::vector<ControlPort>> partition_ports(const std::vector<ControlPort>& ports,
                                                                             const std::set<NodeId>& nodes);

// ---- checks and flattening ----

std::vector<GraphDiagnostic> check_racks(const NodeGraph& graph);
std::expected<NodeGraph, GraphDiagnostic> flatten_racks(const NodeGraph& graph);
std::expected<NodeId, GraphDiagnostic> rack_body_output(const std::vector<Rack>& racks, NodeId rack);

// Sources of a node's audio edges in edge order, a rack source replaced by
// its body output; a rack without body output ends it with that diagnostic.
std::expected<std::vector<Source>, GraphDiagnostic> audio_sources_through_racks(const NodeGraph& graph, NodeId node);

}  // namespace kivel::node_graph
