#pragma once
// Helpers shared by the surface derivation, the per-op passes and the host
// labels: the unit texts of display units, catalogue ranges and the index
// that finds the node a slot wire drives.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivel/control_surface/surface.hpp"

namespace kivel::control_surface::detail {

// The key of the argument's display unit ("hz", "s", "db", "cents" ...; "ms" for a time held in
// milliseconds); none for a plain number.
std::optional<std::string> unit_text(std::string_view arg_name);

// Half away from zero, saturated to the signed 64-bit range; NaN gives 0.
std::int64_t round_to_int(double value);

// Which nodes, edges and racks of one graph carry each slot wire, first
// occurrence kept, so that resolving all bindings walks the graph once.
class WireIndex {
public:
    explicit WireIndex(const NodeGraph& graph);
    std::optional<NodeId> resolve(const std::vector<spec::ParamTarget>& targets) const;
    // The top-level node argument that resolve() lands on, when it lands on one through a
    // node's own argument (not an edge amount or a rack body).
    std::optional<std::pair<NodeId, std::string_view>> resolve_arg(const std::vector<spec::ParamTarget>& targets) const;

private:
    std::map<wire::SlotWire, std::pair<NodeId, std::string_view>> node_by_wire_;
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

// Bindings that drive a top-level node's own argument, by (node, argument): their control takes
// the place of that argument's knob, so binding never moves a control. Arguments are views into
// the graph; the bindings are the spec's.
using BoundArgs = std::map<std::pair<std::uint32_t, std::string_view>, const spec::ControlBinding*>;
BoundArgs bound_node_args(const spec::KivelSpec& spec, const NodeGraph& graph);

// Appends what each DSP node of the graph contributes, pass by pass. A bound argument's binding
// shows where the argument's knob would stand and is added to `placed`.
void derive_op_controls(std::string_view spec_node, const NodeGraph& graph, const ModuleNameMap& modules,
                        const LayerMap& layers, const BoundArgs& bound, std::set<const spec::ControlBinding*>& placed,
                        std::vector<SurfaceControl>& controls);

// make_control with the node already found (null for a rack or an id that is no node).
SurfaceControl make_control_for(std::string_view spec_node, const node_graph::Node* node, const ModuleNameMap& modules,
                                const LayerMap& layers, NodeId dsp_node, std::string label, ControlKind kind);

}  // namespace kivel::control_surface::detail
