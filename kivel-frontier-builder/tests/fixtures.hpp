/*
 * Builds a DSP node, a slot wire and a control binding from a few arguments, leaving the other
 * fields at their defaults.
 */
#pragma once
// Small specs for the lint and edit-routine tests.

#include <string>
#include <vector>

#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder::testing {

inline spec::NodeSpec dsp_node(std::string id, spec::SynthRole role = spec::SynthRole::voice) {
  spec::NodeSpec n;
  n.id.value = std::move(id);
  n.type = spec::NodeType::dsp_graph;
  n.synth_role = role;
  n.dsp = node_graph::NodeGraph{};
  return n;
}

inline wire::SlotWire slot_wire(std::uint8_t slot, std::uint8_t target) {
  // The slot must be a valid host index, as the lookup result is dereferenced unchecked.
  return wire::SlotWire{*wire::HostSlot::from_index(slot), target};
}

inline spec::ControlBinding binding(std::string label, std::string node, std::string arg, wire::SlotWire w,
                                    double max) {
  spec::ControlBinding b;
  // Binding and target share one wire, so their slots agree.
  b.slot = w.slot;
  b.label = std::move(label);
  spec::ParamTarget t;
  t.node_id.value = std::move(node);
  t.arg = std::move(arg);
  t.param = w;
  t.max = max;
  b.targets.push_back(t);
  return b;
}

}  // namespace kivel::frontier_builder::testing
