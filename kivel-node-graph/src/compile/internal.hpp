#pragma once
// Shared state of one compile: the resolver and scope, the modulation sources compiled so far
// (a source that feeds several parameters is compiled once and cloned), and the guards that keep
// modulation nesting finite.

#include <span>
#include <unordered_map>
#include <vector>

#include "kivel/node_graph/compile.hpp"
#include "validate/graph_index.hpp"

namespace kivel::node_graph::compile_detail {

// One compile's index of its graph: nodes by id and each node's incoming edges in edge order,
// built once so that finding a node or its inlets does not scan the whole graph per node.
class GraphLookup {
public:
  explicit GraphLookup(const NodeGraph& graph);
  const NodeGraph& graph() const { return *graph_; }
  // The first node with that id in node order, as NodeGraph::node finds it.
  const Node* node(NodeId id) const;
  std::span<const Edge* const> into(NodeId id) const;
  std::vector<Source> sources(NodeId id, const Inlet& inlet) const;

private:
  const NodeGraph* graph_;
  // Slots of the node ids and edge targets; per slot its node and its run of into_.
  detail::IdSlots slots_;
  std::vector<const Node*> nodes_;
  std::vector<std::uint32_t> into_off_;
  std::vector<const Edge*> into_;
};

struct CompileCtx {
  const LeafResolver& resolver;
  const CompileScope& scope;
  std::unordered_map<NodeId, UnitPtr, NodeIdHash> sources;
  NodeSet visiting;
  std::size_t depth = 0;
  // The index of the graph being compiled, when one was built; it answers only for that graph.
  const GraphLookup* lookup = nullptr;

  const GraphLookup* lookup_for(const NodeGraph& graph) const {
    return lookup != nullptr && &lookup->graph() == &graph ? lookup : nullptr;
  }
};

// Channel counts as channel_plan works them out, kept by dense slot of every id the steps name
// (their own and their sources'), so the compile reads them without hashing.
struct StepChannels {
  detail::IdSlots slots;
  std::vector<NodeId> ids;          // per slot
  std::vector<std::uint32_t> memo;  // per slot: 1 or 2, 0 when not worked out
  std::uint32_t input_channels = 0;
  std::uint32_t slot(NodeId id) const { return slots.find(id.value); }
  // 0 when the steps name no such id.
  std::uint32_t of(NodeId id) const {
    const std::uint32_t s = slot(id);
    return s == detail::kNone ? 0 : memo[s];
  }
};
StepChannels step_channels(const std::vector<NodeStep>& steps);
// assemble_plan with the steps' channel counts already worked out.
GraphCompiled<UnitPtr> assemble_plan_with(std::vector<NodeStep> steps, NodeId output, const StepChannels& channels);

GraphCompiled<UnitPtr> build_node_unit_in(const NodeGraph& graph, NodeId id, bool amplitude_switch, CompileCtx& ctx);
GraphCompiled<UnitPtr> compile_subgraph_in(const NodeGraph& graph, NodeId target, CompileCtx& ctx);
// One step per id, ids visited in ascending order; `head` (when given) reads the graph input.
GraphCompiled<std::vector<NodeStep>> collect_node_steps(const NodeGraph& graph, const std::vector<NodeId>& ids,
                                                         CompileCtx& ctx);
GraphCompiled<UnitPtr> compile_feedback_loops(const NodeGraph& graph, CompileCtx& ctx, const NodeSet& reachable,
                                              const std::vector<FeedbackLoop>& loops, NodeId output);

// The leaf factory's or the library's failure as a compile error.
GraphCompileError net_failure(std::string_view what, std::string_view detail);

}  // namespace kivel::node_graph::compile_detail
