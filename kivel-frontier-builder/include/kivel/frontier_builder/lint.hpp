#pragma once
// What a model should know about a whole spec before it compiles: the diagnostics of the voice
// and master-effects graphs, warnings that depend on the instrument, and the cross-checks between
// control bindings and the host-slot wires inside the graphs. Changes nothing and never fails.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder {

struct LintResult {
  std::vector<node_graph::Diagnostic> errors;    // reported as `diagnostics`
  std::vector<node_graph::Diagnostic> warnings;  // reported as `warnings`
};

[[nodiscard]] LintResult lint_spec(const spec::KivelSpec& spec);

// One warning per node whose op is a global effect, in node order.
[[nodiscard]] std::vector<node_graph::Diagnostic> lint_global_fx_in_voice(std::span<const node_graph::Node> nodes,
                                                                         std::uint32_t voices);

// One warning per target of `binding`, the binding `plan` made, whose min or max lies past what
// its argument plays (its catalogue range): the engine holds the argument there, so the knob's
// travel past it changes nothing.
[[nodiscard]] std::vector<node_graph::Diagnostic> lint_macro_ranges(const spec::KivelSpec& spec,
                                                                    const spec::MacroPlan& plan,
                                                                    const spec::ControlBinding& binding);

struct PortTargetRef {
  node_graph::NodeId node;
  std::string arg;
};
// The host-slot wires that the targets' args in the rack's body are bound to, in target order;
// targets that do not resolve or are not wired give nothing.
[[nodiscard]] std::vector<wire::SlotWire> port_target_wires(const node_graph::NodeGraph& graph, node_graph::NodeId rack,
                                                      std::span<const PortTargetRef> targets);

}  // namespace kivel::frontier_builder
