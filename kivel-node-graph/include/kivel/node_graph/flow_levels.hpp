#pragma once
// Depth of every top-level node and rack in the signal flow, counted along
// the edges from the elements nothing feeds. Any graph is accepted, cycles
// included; rack bodies are not entered (a rack counts as one element).

#include <cstdint>
#include <map>

#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

std::map<NodeId, std::uint32_t> flow_levels(const NodeGraph& graph);

}  // namespace kivel::node_graph
