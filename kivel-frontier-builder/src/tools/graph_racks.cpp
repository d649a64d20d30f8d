// The rack editing tools: create, publish and unpublish a port, move nodes in
// and out, unwrap. The rack mechanics are the node graph's; a refusal is the
// rack selection error's text.

#include <utility>

#include "graph_tool_base.hpp"
#include "kivel/frontier_builder/lint.hpp"
#include "kivel/node_graph/rack.hpp"

namespace kivel::frontier_builder {

namespace {

// Drops the success value, whatever its type, and turns the error into its message. That lets rack
// operations with different result types end in the same StepResult.
template <class T>
StepResult from_rack(std::expected<T, node_graph::RackSelectionError> r) {
  if (!r) return std::unexpected(r.error().message());
  return {};
}

// Keeps the order and any repeats of the ids it is given, writing each as its bare number.
json::Value id_list(const std::vector<NodeId>& ids) {
  json::Array a;
  a.reserve(ids.size());
  for (NodeId id : ids) a.push_back(json::Value(id.value));
  return json::Value(std::move(a));
}

// The moved list echoes the request's nodes and is not read back from the graph. It is built only
// after create_rack has accepted them.
EditResult create_rack_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const CreateRackInput& in) {
  auto rack = node_graph::create_rack(g, in.name, in.nodes);
  if (!rack) return std::unexpected(rack.error().message());
  return json::Value(json::Object{{"moved", id_list(in.nodes)}, {"rack_id", json::Value(rack->value)}});
}

// Unlike the other rack edits, this one also writes to the spec outside the graph, so it needs the
// spec and the node index.
EditResult publish_port_edit(NodeGraph& g, spec::KivelSpec& s, std::size_t node, const PublishPortInput& in) {
  std::vector<std::pair<NodeId, std::string>> targets;
  targets.reserve(in.targets.size());
  for (const PortTargetInput& t : in.targets) targets.emplace_back(t.node, t.arg);
  // Publishing comes first, so a refusal returns before any binding label has been touched.
  if (auto r = node_graph::publish_port(g, in.rack_id, node_graph::PortName{in.port}, in.label, targets); !r) {
    return std::unexpected(r.error().message());
  }
  // Without a label in the request, the bindings keep the labels they have.
  if (in.label) {
    std::vector<PortTargetRef> refs;
    refs.reserve(in.targets.size());
    for (const PortTargetInput& t : in.targets) refs.push_back(PortTargetRef{t.node, t.arg});
    // Collected from g after the port is published. The spec's own copy of this graph cannot
    // serve, as it is moved out while the edit runs.
    const std::vector<wire::SlotWire> wires = port_target_wires(g, in.rack_id, refs);
    // Passing this node's id limits the new label to bindings that target this graph; the same
    // wire under another node keeps its label.
    relabel_port_bindings(s, s.graph.nodes[node].id, wires, *in.label);
  }
  return json::Value(json::Object{});
}

// Touches the graph only, so a binding label set while publishing stays as it is.
EditResult unpublish_port_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const UnpublishPortInput& in) {
  return graph_tool::no_members(from_rack(node_graph::unpublish_port(g, in.rack_id, in.port)));
}

// Takes the same input struct as move_out_of_rack_edit; the direction lies only in which node
// graph function is called.
EditResult move_into_rack_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const RackMembersInput& in) {
  return graph_tool::no_members(from_rack(node_graph::move_into_rack(g, in.rack_id, in.nodes)));
}

EditResult move_out_of_rack_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const RackMembersInput& in) {
  return graph_tool::no_members(from_rack(node_graph::move_out_of_rack(g, in.rack_id, in.nodes)));
}

// Needs nothing but the rack's id, and answers with no members on success.
EditResult unwrap_rack_edit(NodeGraph& g, spec::KivelSpec&, std::size_t, const UnwrapRackInput& in) {
  return graph_tool::no_members(from_rack(node_graph::unwrap_rack(g, in.rack_id)));
}

}  // namespace

std::unique_ptr<Tool> make_graph_create_rack_tool(SharedSpecStore store) {
  return graph_tool::make<CreateRackInput>("graph_create_rack", kCreateRackInputType, parse_create_rack_input,
                                           create_rack_edit, std::move(store));
}
// Its edit may relabel bindings in the spec as well as change the graph.
std::unique_ptr<Tool> make_graph_publish_port_tool(SharedSpecStore store) {
  return graph_tool::make<PublishPortInput>("graph_publish_port", kPublishPortInputType, parse_publish_port_input,
                                            publish_port_edit, std::move(store));
}
std::unique_ptr<Tool> make_graph_unpublish_port_tool(SharedSpecStore store) {
  return graph_tool::make<UnpublishPortInput>("graph_unpublish_port", kUnpublishPortInputType,
                                              parse_unpublish_port_input, unpublish_port_edit, std::move(store));
}
// This tool and graph_move_out_of_rack share one input type and parser, so a change to
// RackMembersInput affects both.
std::unique_ptr<Tool> make_graph_move_into_rack_tool(SharedSpecStore store) {
  return graph_tool::make<RackMembersInput>("graph_move_into_rack", kRackMembersInputType, parse_rack_members_input,
                                            move_into_rack_edit, std::move(store));
}
std::unique_ptr<Tool> make_graph_move_out_of_rack_tool(SharedSpecStore store) {
  return graph_tool::make<RackMembersInput>("graph_move_out_of_rack", kRackMembersInputType,
                                            parse_rack_members_input, move_out_of_rack_edit, std::move(store));
}
// The store is taken by value and moved on, so the tool receives the caller's handle without
// another copy.
std::unique_ptr<Tool> make_graph_unwrap_rack_tool(SharedSpecStore store) {
  return graph_tool::make<UnwrapRackInput>("graph_unwrap_rack", kUnwrapRackInputType, parse_unwrap_rack_input,
                                           unwrap_rack_edit, std::move(store));
}

}  // namespace kivel::frontier_builder
