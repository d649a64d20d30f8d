/*
 * Checks a whole spec and sorts the findings into errors and warnings. lint_spec validates the
 * first voice graph and the first fx graph, adds previewed repairs, then appends the builder's own
 * warnings about global effects, dead knobs and orphan binds. Those last two mirror each other:
 * one starts from control bindings and looks for a graph param, the other starts from graph params
 * and looks for a binding. lint_macro_ranges and port_target_wires are separate entry points that
 * lint_spec does not call.
 */
#include "kivel/frontier_builder/lint.hpp"

#include <cmath>

#include <fmt/format.h>

#include "kivel/control_surface/bound_values.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/frontier_builder/binding_search.hpp"
#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/validate.hpp"
#include "lint_texts.hpp"

namespace kivel::frontier_builder {
namespace ng = node_graph;
namespace {

// Rule numbers of the builder's own lints, after the graph kinds.
constexpr std::uint8_t kRuleGlobalFxInVoice = 42;
constexpr std::uint8_t kRuleDeadKnob = 43;
constexpr std::uint8_t kRuleOrphanBind = 44;
constexpr std::uint8_t kRuleMacroRangePastArg = 45;
// The builder's rules are 42 to 45, the last four of the 46 numbers. A change to the count stops
// the build here, so that these constants get renumbered with it.
static_assert(ng::kDiagnosticRuleCount == 46);

// With fx set, finds the first dsp_graph node whose role is fx; otherwise the first with any other
// role. The pointer refers into s and lives no longer than it.
const spec::NodeSpec* first_dsp_node(const spec::KivelSpec& s, bool fx) {
  for (const spec::NodeSpec& n : s.graph.nodes) {
    if (n.type == spec::NodeType::dsp_graph && (n.synth_role == spec::SynthRole::fx) == fx) return &n;
  }
  return nullptr;
}

void append(std::vector<ng::Diagnostic>& to, std::vector<ng::Diagnostic>&& from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

// Knob-bound resonance: a binding whose max on a filter's q reaches the self-oscillation point.
void knob_bound_resonance(const spec::KivelSpec& s, const ng::NodeGraph& voice, std::vector<ng::GraphDiagnostic>& out) {
  if (voice.nodes.empty()) return;
  for (const spec::ControlBinding& b : s.controls.bindings) {
    for (const spec::ParamTarget& t : b.targets) {
      const ng::Node* found = nullptr;
      // The node is found by the arg's name and wire, not by t.node_id; the first match in the
      // voice graph's own node list is taken.
      for (const ng::Node& node : voice.nodes) {
        const auto wire = node.arg_wire(t.arg);
        // Two levels of optional: the node may lack the arg, and the arg may have no wire.
        if (wire && wire->wire && *wire->wire == t.param) {
          found = &node;
          break;
        }
      }
      if (found == nullptr) continue;
      const std::optional<double> threshold = found->op->self_oscillation_threshold;
      // A max that is not a number never reaches the threshold.
      if (threshold && t.arg == "q" && t.max >= *threshold) {
        out.push_back(ng::GraphDiagnostic::resonant_self_oscillation(found->id, std::string(found->op.name()), t.arg,
                                                                     t.max, *threshold, true));
      }
    }
  }
}

// Node, arg and wire must all agree. A binding on the same wire but for another arg does not count
// as a claim.
bool claimed(const spec::KivelSpec& s, const spec::SpecNodeId& node, std::string_view arg, const wire::SlotWire& w) {
  for (const spec::ControlBinding& b : s.controls.bindings) {
    for (const spec::ParamTarget& t : b.targets) {
      if (t.node_id == node && t.arg == arg && t.param == w) return true;
    }
  }
  return false;
}

void orphans_of(const spec::KivelSpec& s, const spec::NodeSpec& owner, const ng::Node& node,
                std::vector<ng::Diagnostic>& out) {
  for (const auto& [key, state] : node.args) {
    if (!state.wire) continue;
    if (claimed(s, owner.id, key.name(), *state.wire)) continue;
    ng::Diagnostic d;
    d.rule = kRuleOrphanBind;
    d.severity = ng::Severity::warning;
    d.loc.kind = ng::Loc::Kind::arg;
    d.loc.id = node.id;
    d.loc.arg = std::string(key.name());
    // The template is defined in another source file, so fmt cannot check it at compile time. The
    // arguments must match its fields in number and order; too few would throw at run time.
    d.message = fmt::format(fmt::runtime(texts::kOrphanBind), node.op.name(), key.name(), state.wire->to_wire_string());
    out.push_back(std::move(d));
  }
}

}  // namespace

// The caller decides whether the voice count matters; here it only goes into the message.
std::vector<ng::Diagnostic> lint_global_fx_in_voice(std::span<const ng::Node> nodes, std::uint32_t voices) {
  std::vector<ng::Diagnostic> out;
  for (const ng::Node& node : nodes) {
    if (dsp_ir::op_placement(node.op.name()) != static_cast<std::uint8_t>(dsp_ir::Placement::master)) continue;
    ng::Diagnostic d;
    d.rule = kRuleGlobalFxInVoice;
    d.severity = ng::Severity::warning;
    d.loc.kind = ng::Loc::Kind::node;
    d.loc.id = node.id;
    d.hint.kind = ng::FixHint::Kind::move_to_master_fx;
    d.hint.text = std::string(node.op.name());
    d.message = fmt::format(fmt::runtime(texts::kGlobalFxInVoice), node.op.name(), voices, voices, voices);
    out.push_back(std::move(d));
  }
  return out;
}

std::vector<ng::Diagnostic> lint_macro_ranges(const spec::KivelSpec& s, const spec::MacroPlan& plan,
                                              const spec::ControlBinding& binding) {
  std::vector<ng::Diagnostic> out;
  // Entry i of the binding and entry i of the plan describe the same target. If the lists differ
  // in length, the surplus is not checked.
  for (std::size_t i = 0; i < binding.targets.size() && i < plan.targets.size(); ++i) {
    const spec::ParamTarget& t = binding.targets[i];
    const auto range = control_surface::target_play_range(s, t);
    if (!range) continue;
    // Each end is tested by itself, so an inverted binding is covered too. For a range of 0 to 1,
    // a target going from 1.2 down to 0 is reported because of its min.
    const auto past = [&](double end) { return end < range->lo || end > range->hi; };
    if (!past(t.min) && !past(t.max)) continue;
    const spec::MacroTarget& planned = plan.targets[i];
    ng::Diagnostic d;
    d.rule = kRuleMacroRangePastArg;
    d.severity = ng::Severity::warning;
    d.loc.kind = ng::Loc::Kind::arg;
    // The location uses the graph node and arg from the plan, while the range was looked up
    // through the binding's target.
    d.loc.id = planned.dsp_node;
    d.loc.arg = planned.arg;
    const std::string lo = ng::format_number(range->lo);
    const std::string hi = ng::format_number(range->hi);
    d.message = fmt::format(fmt::runtime(texts::kMacroRangePastArg), binding.label, planned.node_id.value,
                            planned.dsp_node.value, planned.arg, ng::format_number(t.min), ng::format_number(t.max), lo, hi,
                            lo, hi);
    out.push_back(std::move(d));
  }
  return out;
}

// Targets whose node is not found or whose arg has no wire are skipped, so the result can be
// shorter than targets and must not be matched to it by index. An unknown rack gives an empty
// list.
std::vector<wire::SlotWire> port_target_wires(const ng::NodeGraph& graph, ng::NodeId rack,
                                              std::span<const PortTargetRef> targets) {
  std::vector<wire::SlotWire> out;
  const ng::Rack* r = graph.rack(rack);
  if (r == nullptr) return out;
  for (const PortTargetRef& t : targets) {
    const ng::Node* node = r->body.node(t.node);
    if (node == nullptr) continue;
    const auto state = node->arg_wire(t.arg);
    if (state && state->wire) out.push_back(*state->wire);
  }
  return out;
}

LintResult lint_spec(const spec::KivelSpec& s) {
  LintResult result;
  static const ng::NodeGraph kEmpty;

  const spec::NodeSpec* voice_node = first_dsp_node(s, false);
  // Without a voice graph the checks run on an empty one, so validate_graph still gets to report
  // on it.
  const ng::NodeGraph& voice = voice_node != nullptr && voice_node->dsp ? *voice_node->dsp : kEmpty;
  std::vector<ng::GraphDiagnostic> collected = ng::validate_graph(voice);
  knob_bound_resonance(s, voice, collected);
  {
    // The repair notes join before the partition, so they are split into errors and warnings along
    // with the other findings.
    std::vector<ng::GraphDiagnostic> notes = ng::preview_repairs(voice, s.synth.has_value());
    collected.insert(collected.end(), notes.begin(), notes.end());
  }
  auto [errors, warnings] = ng::partition_graph_diagnostics(collected);
  result.errors = std::move(errors);
  result.warnings = std::move(warnings);

  if (const spec::NodeSpec* fx = first_dsp_node(s, true); fx != nullptr && fx->dsp) {
    std::vector<ng::GraphDiagnostic> fx_collected = ng::validate_graph(*fx->dsp);
    std::vector<ng::GraphDiagnostic> notes = ng::preview_repairs(*fx->dsp, false);
    fx_collected.insert(fx_collected.end(), notes.begin(), notes.end());
    auto [fx_errors, fx_warnings] = ng::partition_graph_diagnostics(fx_collected);
    append(result.errors, std::move(fx_errors));
    append(result.warnings, std::move(fx_warnings));
  }

  // With a single voice there are no copies of the effect to warn about.
  if (s.synth && s.synth->effective_voices() >= 2) {
    append(result.warnings, lint_global_fx_in_voice(voice.nodes, s.synth->effective_voices()));
  }

  for (const spec::ControlBinding& b : s.controls.bindings) {
    for (const spec::ParamTarget& t : b.targets) {
      // One warning per unreachable target: a knob with three of them yields three.
      if (binding_target_reachable(s, t)) continue;
      ng::Diagnostic d;
      d.rule = kRuleDeadKnob;
      d.severity = ng::Severity::warning;
      d.message = fmt::format(fmt::runtime(texts::kDeadKnob), b.label, t.node_id.value, t.arg, t.param.to_wire_string());
      result.warnings.push_back(std::move(d));
    }
  }

  // Unlike the validation above, this covers each dsp_graph node that has a graph, not just the
  // first voice and fx nodes. Rack members sit in r.body, apart from the graph's own nodes, and
  // need their own loop.
  for (const spec::NodeSpec& n : s.graph.nodes) {
    if (n.type != spec::NodeType::dsp_graph || !n.dsp) continue;
    for (const ng::Node& node : n.dsp->nodes) orphans_of(s, n, node, result.warnings);
    for (const ng::Rack& r : n.dsp->racks) {
      for (const ng::Node& node : r.body.nodes) orphans_of(s, n, node, result.warnings);
    }
  }
  return result;
}

}  // namespace kivel::frontier_builder
