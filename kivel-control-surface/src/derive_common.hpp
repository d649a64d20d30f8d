#pragma once
// Helpers shared by the surface derivation, the per-op passes and the host
// labels: the unit texts of display units, catalogue ranges and the index
// that finds the node a slot wire drives.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kivel/control_surface/surface.hpp"

namespace kivel::control_surface::detail {

// "hz", "s", "db" for the argument's display unit; none for the others.
std::optional<std::string> unit_text(std::string_view arg_name);

// Half away from zero, saturated to the signed 64-bit range; NaN gives 0.
std::int64_t round_to_int(double value);

// Which nodes, edges and racks of one graph carry each slot wire, first
// occurrence kept, so that resolving all bindings walks the graph once.
class WireIndex {
public:
    explicit WireIndex(const NodeGraph& graph);
    std::optional<NodeId> resolve(const std::vector<spec::ParamTarget>& targets) const;

private:
    std::map<wire::SlotWire, NodeId> node_by_wire_;
    std::map<wire::SlotWire, NodeId> edge_target_by_wire_;
    std::map<wire::SlotWire, NodeId> rack_by_wire_;
};

// The top-level nodes of one graph by id (the first of an id, as NodeGraph::node finds it), so
// that passes looking a node up per control or per edge stay linear in the graph's size.
class NodeIndex {
public:
    explicit NodeIndex(const NodeGraph& graph);
    const node_graph::Node* find(NodeId id) const;

private:
    std::unordered_map<std::uint32_t, const node_graph::Node*> by_id_;
};

// make_control with the node already found (null for a rack or an id that is no node).
SurfaceControl make_control_for(std::string_view spec_node, const node_graph::Node* node, const ModuleNameMap& modules,
                                const LayerMap& layers, NodeId dsp_node, std::string label, ControlKind kind);

}  // namespace kivel::control_surface::detail
