#pragma once
// Shared state of one compile: the resolver and scope, the modulation sources compiled so far
// (a source that feeds several parameters is compiled once and cloned), and the guards that keep
// modulation nesting finite.

#include <unordered_map>
#include <vector>

#include "kivel/node_graph/compile.hpp"

namespace kivel::node_graph::compile_detail {

struct CompileCtx {
  const LeafResolver& resolver;
  const CompileScope& scope;
  std::unordered_map<NodeId, UnitPtr, NodeIdHash> sources;
  NodeSet visiting;
  std::size_t depth = 0;
};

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
