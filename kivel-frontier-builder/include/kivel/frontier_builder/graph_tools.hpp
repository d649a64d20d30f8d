#pragma once
// The graph tools: the node and wire edits, the rack edits and the three
// read-only views (list_node_ops, graph_inspect, graph_validate).
//
// An edit tool reads its input record, then runs through edit_spec: the
// target graph is resolved on the working copy (a synth's master graph is
// created on first use), the tool's graph step edits that graph, and only a
// successful step puts the graph back and the spec into the store. A refusal
// answers {"errors":[text]} and leaves the stored spec byte for byte as it was.
//
//   auto tool = make_graph_connect_tool(store);
//   tool->call(json::parse(R"({"spec_id":"spec_01","from":"input","to":1,"inlet":"audio"})").value());
//   // {"diagnostics":[...],"warnings":[...]}
//
// The graph steps are exposed for the tests and for tools that compose them.

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

using node_graph::NodeGraph;

// The index, in the spec's node list, of the node whose graph an edit of
// `target` works on. The master target appends the master node to a synth
// that has none and lets it take over the voice node's feeds of the output.
// "spec has no voice dsp_graph node"; "master FX is synth-only — …".
[[nodiscard]] std::expected<std::size_t, std::string> resolve_target_node(spec::KivelSpec& spec, GraphTarget target);

// The graph a read-only view shows: the voice node's, or an empty one.
[[nodiscard]] const NodeGraph& voice_graph_or_empty(const spec::KivelSpec& spec);
// The graph `target` names, for reading: the voice graph, or a synth's master graph (empty
// when it has none yet); an effect has no master graph ("master FX is synth-only — …").
[[nodiscard]] std::expected<const NodeGraph*, std::string> target_graph_or_empty(const spec::KivelSpec& spec,
                                                                               GraphTarget target);

// A tool's step on the resolved graph; `spec` is the working copy and `node`
// the index of the spec node that holds the graph (moved out while the step runs).
using GraphStep = std::function<EditResult(NodeGraph& graph, spec::KivelSpec& spec, std::size_t node)>;
// Resolve, take the node's graph (an empty one when it has none), run the
// step, and on success store the edited graph into the node.
[[nodiscard]] EditResult graph_edit_step(spec::KivelSpec& spec, GraphTarget target, const GraphStep& step);

// After a port is published with a label: every binding with a target on
// spec node `node` whose param is one of `wires` takes the label (once).
void relabel_port_bindings(spec::KivelSpec& spec, const spec::SpecNodeId& node, std::span<const wire::SlotWire> wires,
                           const std::string& label);

// ---- graph steps of the node and wire tools ----
using StepResult = std::expected<void, std::string>;
[[nodiscard]] std::expected<NodeId, std::string> add_node_step(NodeGraph& graph, const AddNodeInput& input);
[[nodiscard]] StepResult connect_step(NodeGraph& graph, const ConnectInput& input);
[[nodiscard]] StepResult set_mod_amount_step(NodeGraph& graph, const SetModAmountInput& input);
[[nodiscard]] StepResult disconnect_step(NodeGraph& graph, const DisconnectInput& input);
[[nodiscard]] StepResult remove_node_step(NodeGraph& graph, const NodeIdInput& input);
[[nodiscard]] StepResult set_param_step(NodeGraph& graph, const SetParamInput& input);
[[nodiscard]] StepResult set_enabled_step(NodeGraph& graph, const SetEnabledInput& input);
[[nodiscard]] StepResult set_output_step(NodeGraph& graph, const NodeIdInput& input);
[[nodiscard]] StepResult swap_op_step(NodeGraph& graph, const SwapOpInput& input);
[[nodiscard]] StepResult set_source_step(NodeGraph& graph, const SetSourceInput& input);

// ---- the tools ----
[[nodiscard]] std::unique_ptr<Tool> make_graph_add_node_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_connect_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_set_mod_amount_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_disconnect_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_remove_node_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_set_param_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_set_enabled_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_set_output_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_swap_op_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_set_source_tool(SharedSpecStore store);

[[nodiscard]] std::unique_ptr<Tool> make_graph_create_rack_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_publish_port_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_unpublish_port_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_move_into_rack_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_move_out_of_rack_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_unwrap_rack_tool(SharedSpecStore store);

[[nodiscard]] std::unique_ptr<Tool> make_list_node_ops_tool();
[[nodiscard]] std::unique_ptr<Tool> make_graph_inspect_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_graph_validate_tool(SharedSpecStore store);

// The answers of the views, as their tools write them.
[[nodiscard]] std::string list_node_ops_text();
// With `sample_data` false, each embedded sample's audio is left out and its frame count and rate
// named in its place.
[[nodiscard]] std::string graph_view_text(const NodeGraph& graph, bool sample_data = true);
[[nodiscard]] std::string graph_check_report_text(const NodeGraph& graph);

}  // namespace kivel::frontier_builder
