#pragma once
// Whether a spec node's graph listens to a control binding's slot wire: through an argument of
// the target's name wired to it, or through an edge whose amount it drives. Both searches visit
// the graph's own items first, then each rack body in rack order, nested racks at any depth
// (depth first, with an explicit stack so that a deep nesting cannot exhaust the call stack).

#include <string_view>

#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/wire/slot_wire.hpp"

namespace kivel::frontier_builder {

// Some node has an argument `arg` bound to an equal wire (same slot, same target index).
[[nodiscard]] bool lint_binding_arg_search(const node_graph::NodeGraph& graph, std::string_view arg,
                                           const wire::SlotWire& wire);
// The first edge whose amount is driven by an equal wire, or null.
[[nodiscard]] const node_graph::Edge* lint_binding_wire_search(const node_graph::NodeGraph& graph,
                                                               const wire::SlotWire& wire);
// A target is reachable when some spec node of its `node_id` with a DSP graph answers either search.
[[nodiscard]] bool binding_target_reachable(const spec::KivelSpec& spec, const spec::ParamTarget& target);

}  // namespace kivel::frontier_builder
