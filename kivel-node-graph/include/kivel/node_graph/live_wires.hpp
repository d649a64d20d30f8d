#pragma once
// The host-slot wires a compiled graph will read: one entry per wire of a
// bound argument or a bound modulation depth of a node whose signal reaches
// the output, with the number the shared value starts from. The runtime
// creates and registers one shared value per entry before it compiles.

#include <cstddef>
#include <unordered_map>

#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

struct SlotWireHash {
    std::size_t operator()(const SlotWire& wire) const noexcept;
};
using LiveSlotWires = std::unordered_map<SlotWire, double, SlotWireHash>;

// Empty without an output or when the racks fail to flatten. When one wire
// is used twice, the first node by ascending id gives its start value.
LiveSlotWires live_slot_wires(const NodeGraph& graph);

}  // namespace kivel::node_graph
