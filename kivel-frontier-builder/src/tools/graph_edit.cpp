/*
 * Picks the node of a spec that holds the voice or master effect graph and runs one edit step on
 * that graph. graph_edit_step resolves the target to an index, lifts the NodeGraph out of that
 * node, hands it to the step together with the spec, and stores it again on success. Read-only
 * lookups go through target_graph_or_empty, which yields a shared empty graph where an edit would
 * add a master node. Nodes are passed around as indexes, because adding one can reallocate the
 * node vector.
 */
#include <utility>

#include "kivel/frontier_builder/graph_tools.hpp"

namespace kivel::frontier_builder {

namespace {

constexpr std::string_view kNoVoiceNode = "spec has no voice dsp_graph node";
constexpr std::string_view kMasterSynthOnly =
    "master FX is synth-only — an effect's graph is already a single insert; build FX into the voice graph directly";

bool is_dsp(const spec::NodeSpec& n, spec::SynthRole role) {
  return n.type == spec::NodeType::dsp_graph && n.synth_role == role;
}

std::optional<std::size_t> first_dsp(const spec::KivelSpec& s, spec::SynthRole role) {
  for (std::size_t i = 0; i < s.graph.nodes.size(); ++i) {
    if (is_dsp(s.graph.nodes[i], role)) return i;
  }
  return std::nullopt;
}

// The master node of a synth that had none; the voice graph now feeds it,
// and it takes over the voice node's direct feeds of the output.
std::size_t add_master_node(spec::KivelSpec& s) {
  // Copies of the ids, since the push_back below may move the nodes they come from. A dsp_graph
  // node whose role is anything but fx counts as the voice here.
  std::optional<spec::SpecNodeId> voice;
  std::optional<spec::SpecNodeId> output;
  for (const spec::NodeSpec& n : s.graph.nodes) {
    if (!voice && n.type == spec::NodeType::dsp_graph && n.synth_role != spec::SynthRole::fx) voice = n.id;
    if (!output && n.type == spec::NodeType::graph_output) output = n.id;
  }
  spec::NodeSpec master;
  master.id = spec::SpecNodeId("master");
  master.type = spec::NodeType::dsp_graph;
  master.synth_role = spec::SynthRole::fx;
  master.dsp = NodeGraph{};
  s.graph.nodes.push_back(std::move(master));
  if (voice && output) {
    // A voice wired straight to the output ends up as voice to master to output. The new wire is
    // added after the loop, as a push_back inside it could invalidate the iteration. If either end
    // is missing, the master node stays unconnected.
    for (spec::ConnectionSpec& c : s.graph.connections) {
      if (c.from_node == *voice && c.to_node == *output) c.from_node = spec::SpecNodeId("master");
    }
    s.graph.connections.push_back(spec::ConnectionSpec{*voice, 0, spec::SpecNodeId("master"), 0});
  }
  return s.graph.nodes.size() - 1;
}

}  // namespace

std::expected<std::size_t, std::string> resolve_target_node(spec::KivelSpec& spec, GraphTarget target) {
  if (target == GraphTarget::voice) {
    if (auto i = first_dsp(spec, spec::SynthRole::voice)) return *i;
    return std::unexpected(std::string(kNoVoiceNode));
  }
  if (auto i = first_dsp(spec, spec::SynthRole::fx)) return *i;
  if (!spec.synth) return std::unexpected(std::string(kMasterSynthOnly));
  return add_master_node(spec);
}

const NodeGraph& voice_graph_or_empty(const spec::KivelSpec& spec) {
  // Static, so the returned reference outlives the call. A voice node without a dsp value reads
  // the same as a spec with no voice node.
  static const NodeGraph empty;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (is_dsp(n, spec::SynthRole::voice)) return n.dsp ? *n.dsp : empty;
  }
  return empty;
}

// Leaves the spec unchanged: a missing voice node reads as an empty graph, though
// resolve_target_node refuses it. The pointer may lead into the spec, so it lasts only while that
// node stays in place.
std::expected<const NodeGraph*, std::string> target_graph_or_empty(const spec::KivelSpec& spec,
                                                                   GraphTarget target) {
  static const NodeGraph empty;
  if (target == GraphTarget::voice) return &voice_graph_or_empty(spec);
  if (auto i = first_dsp(spec, spec::SynthRole::fx)) {
    const std::optional<NodeGraph>& g = spec.graph.nodes[*i].dsp;
    return g ? &*g : &empty;
  }
  if (!spec.synth) return std::unexpected(std::string(kMasterSynthOnly));
  return &empty;
}

EditResult graph_edit_step(spec::KivelSpec& spec, GraphTarget target, const GraphStep& step) {
  auto index = resolve_target_node(spec, target);
  if (!index) return std::unexpected(std::move(index.error()));
  // The working copy is dropped on a refusal, so the graph is moved out
  // rather than copied and put back only on success.
  std::optional<NodeGraph>& slot = spec.graph.nodes[*index].dsp;
  NodeGraph graph = slot ? std::move(*slot) : NodeGraph{};
  // While the step runs, this node's dsp in the spec is moved-from, so a step must read and edit
  // the graph argument instead.
  EditResult result = step(graph, spec, *index);
  // Indexes again instead of using slot, which would dangle if the step had reallocated the nodes.
  // A node that had no dsp gets one here.
  if (result) spec.graph.nodes[*index].dsp = std::move(graph);
  return result;
}

// One matching target is enough to relabel a binding, and the same wire on another node does not
// count. With no wires nothing changes.
void relabel_port_bindings(spec::KivelSpec& spec, const spec::SpecNodeId& node, std::span<const wire::SlotWire> wires,
                           const std::string& label) {
  for (spec::ControlBinding& b : spec.controls.bindings) {
    for (const spec::ParamTarget& t : b.targets) {
      if (t.node_id != node) continue;
      bool on_port = false;
      for (const wire::SlotWire& w : wires) on_port = on_port || w == t.param;
      if (on_port) {
        b.label = label;
        break;
      }
    }
  }
}

}  // namespace kivel::frontier_builder
