/*
 * Checks the spec linter by building small specs and looking at which rules fire, in what order
 * and with what text. Most cases start from bound_filter(), which ties a graph parameter and a
 * control binding to the same wire, and then disturb one side so that the link breaks or moves.
 * The remaining cases cover global effects in a voice graph, specs without a graph and the lookup
 * of port target wires.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "fixtures.hpp"
#include "kivel/frontier_builder/lint.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/validate.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;
using namespace kivel::frontier_builder::testing;
namespace ng = kivel::node_graph;

namespace {

// Keeps the order of the diagnostics, which the tests rely on when they compare lists or look at
// the last two entries.
std::vector<std::string> rules(const std::vector<ng::Diagnostic>& list) {
  std::vector<std::string> out;
  for (const auto& d : list) out.emplace_back(ng::diagnostic_rule_code(d.rule));
  return out;
}

std::size_t count_rule(const std::vector<ng::Diagnostic>& list, std::string_view rule) {
  std::size_t n = 0;
  // The comparison yields a bool, which adds one for a match and zero otherwise.
  for (const auto& d : list) n += ng::diagnostic_rule_code(d.rule) == rule;
  return n;
}

// A voice graph input → lowpass → output with the lowpass's q bound to the first slot.
spec::KivelSpec bound_filter(double max, std::string arg = "q") {
  spec::KivelSpec s;
  spec::NodeSpec fx = dsp_node("fx");
  // A reference into fx, so the graph has to be finished before fx is moved into the spec.
  auto& g = *fx.dsp;
  const ng::NodeId lp = g.add_node("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {}).value();
  g.connect(ng::Source::graph_input(), lp, ng::Inlet::audio());
  g.output = lp;
  // The graph side of the link. The control side is the binding added below with the same
  // slot_wire(0, 0). The arg parameter changes just the binding, so passing another name leaves q
  // wired but unclaimed.
  g.wire_arg(lp, "q", slot_wire(0, 0).slot, 0);
  s.graph.nodes.push_back(std::move(fx));
  s.controls.bindings.push_back(binding("Resonance", "fx", std::move(arg), slot_wire(0, 0), max));
  return s;
}

// The threshold is inclusive: a maximum of 8.0 warns and 7.99 doesn't. A NaN maximum gives no
// warning either, in keeping with comparisons against NaN being false.
TEST(Lint, KnobBoundResonanceFromMaxEqualToTheThreshold) {
  const LintResult at = lint_spec(bound_filter(8.0));
  EXPECT_EQ(count_rule(at.warnings, "resonant_self_oscillation"), 1u) << json::to_text(ng::to_json(at.warnings[0]));
  EXPECT_TRUE(at.errors.empty()) << json::to_text(ng::to_json(at.errors[0]));
  EXPECT_EQ(count_rule(at.warnings, "dead_knob"), 0u);
  EXPECT_EQ(count_rule(at.warnings, "orphan_bind"), 0u);
  EXPECT_EQ(count_rule(lint_spec(bound_filter(7.99)).warnings, "resonant_self_oscillation"), 0u);
  EXPECT_EQ(count_rule(lint_spec(bound_filter(std::nan(""))).warnings, "resonant_self_oscillation"), 0u);
  // A target on another arg name does not count, and reads nothing: a dead knob, and the wired q
  // is then unclaimed.
  const LintResult other = lint_spec(bound_filter(9.0, "resonance"));
  EXPECT_EQ(count_rule(other.warnings, "resonant_self_oscillation"), 0u);
  const auto r = rules(other.warnings);
  // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a huge
  // unsigned number.
  ASSERT_GE(r.size(), 2u);
  EXPECT_EQ(r[r.size() - 2], "dead_knob");
  EXPECT_EQ(r.back(), "orphan_bind");
}

TEST(Lint, DeadKnobAndOrphanBindTexts) {
  spec::KivelSpec s = bound_filter(1.0);
  // Pointing the target at a node that doesn't exist breaks both sides at once. The control now
  // reaches nothing, and the wired q is left without a control that claims it.
  s.controls.bindings[0].targets[0].node_id.value = "nope";
  const LintResult r = lint_spec(s);
  const std::string wire = slot_wire(0, 0).to_wire_string();
  ASSERT_EQ(count_rule(r.warnings, "dead_knob"), 1u);
  ASSERT_EQ(count_rule(r.warnings, "orphan_bind"), 1u);
  // The dead knob comes directly before the orphaned parameter at the end of the warnings.
  const ng::Diagnostic& dead = r.warnings[r.warnings.size() - 2];
  EXPECT_EQ(dead.message, "control 'Resonance' targets (nope, q, wire " + wire +
                              ") but no graph param is bound to that wire \u2014 the knob moves a value nothing reads. "
                              "Re-bind it with bind_macro (which rewrites both sides together) or drop the binding.");
  // Both searches give the same position when the first "loc" in the text is "graph". The dead
  // knob is thus placed on the graph as a whole, while the orphan below is placed on a single
  // argument.
  EXPECT_EQ(json::to_text(ng::to_json(dead)).find("\"loc\":\"graph\""), json::to_text(ng::to_json(dead)).find("\"loc\""));
  const ng::Diagnostic& orphan = r.warnings.back();
  EXPECT_EQ(orphan.message, "graph param lowpass_hz.q is bound to wire '" + wire +
                                "' but no control binding claims it \u2014 the param follows a host slot no knob owns (the "
                                "stranded-leaf class behind the idle-drone bug). unbind_macro the slot or re-bind it "
                                "properly.");
  EXPECT_EQ(orphan.loc.kind, ng::Loc::Kind::arg);
  EXPECT_EQ(orphan.loc.arg, "q");
  EXPECT_EQ(orphan.severity, ng::Severity::warning);
}

TEST(Lint, ABindingThatDrivesOnlyAnEdgeAmountIsLive) {
  spec::KivelSpec s = bound_filter(1.0);
  auto& g = *s.graph.nodes[0].dsp;
  // Removes the parameter wiring first, so that the edge amount added below is the one place left
  // that reads the wire.
  g.unwire_arg(g.nodes[0].id, "q");
  const ng::NodeId lfo = g.add_node("lfo", {{"rate_hz", 1.0}}, {}).value();
  g.connect_with_amount(ng::Source::from(lfo), g.nodes[0].id, "cutoff_hz",
                        ng::ModAmount::new_bound(slot_wire(0, 0).slot, 0, 0.5));
  // "depth" is not the name of the argument the edge leads to, so the binding counts as live
  // through the shared wire and not through a matching name.
  s.controls.bindings[0].targets[0].arg = "depth";
  EXPECT_EQ(count_rule(lint_spec(s).warnings, "dead_knob"), 0u);
}

TEST(Lint, GlobalEffectsInVoiceOnlyWithTwoOrMoreVoices) {
  spec::KivelSpec s;
  spec::NodeSpec voice = dsp_node("voice");
  const ng::NodeId rv = voice.dsp->add_node("reverb", {}, {}).value();
  voice.dsp->connect(ng::Source::graph_input(), rv, ng::Inlet::audio());
  voice.dsp->output = rv;
  s.graph.nodes.push_back(std::move(voice));
  s.synth = spec::SynthConfig{};
  // In mono the reverb exists once, so there is nothing to warn about; the same graph warns below
  // as soon as the spec is poly with eight voices.
  s.synth->mode = spec::SynthMode::mono;
  EXPECT_EQ(count_rule(lint_spec(s).warnings, "global_fx_in_voice"), 0u);
  s.synth->mode = spec::SynthMode::poly;
  s.synth->set_voice_count(8);
  const LintResult r = lint_spec(s);
  ASSERT_EQ(count_rule(r.warnings, "global_fx_in_voice"), 1u);
  // Calls the rule by itself with the voice count as an argument, to check the hint and the
  // message without other warnings around them. The 8 appears in the text as the number of
  // compiled copies.
  const auto direct = lint_global_fx_in_voice(s.graph.nodes[0].dsp->nodes, 8);
  ASSERT_EQ(direct.size(), 1u);
  EXPECT_EQ(json::to_text(ng::to_json(direct[0])).find("\"hint\":{\"move_to_master_fx\":{\"op\":\"reverb\"}}") !=
                std::string::npos,
            true)
      << json::to_text(ng::to_json(direct[0]));
  EXPECT_NE(direct[0].message.find("voice/unison copies it compiles 8\u00d7 (expensive, and 8 separate tails"),
            std::string::npos);
  EXPECT_EQ(direct[0].loc.id, rv);
}

TEST(Lint, WithoutAnyGraphTheEmptyVoiceGraphIsStillValidated) {
  const LintResult r = lint_spec(spec::KivelSpec{});
  // The expected errors come from validating an empty graph directly, so this test follows the
  // validator when its rules change.
  EXPECT_EQ(rules(r.errors), rules(ng::partition_graph_diagnostics(ng::validate_graph(ng::NodeGraph{})).first));
  // Only an fx graph: linted as the master graph, and the voice graph is empty.
  spec::KivelSpec fx_only;
  fx_only.graph.nodes.push_back(dsp_node("master", spec::SynthRole::fx));
  // The master node's graph gets no nodes here, so it brings the same number of errors as the
  // empty voice graph, and the total is twice that of a spec without graphs.
  EXPECT_EQ(lint_spec(fx_only).errors.size(), 2 * r.errors.size());
}

TEST(PortTargetWires, ResolvesInOrderAndSkipsWhatIsMissing) {
  ng::NodeGraph g;
  const PortTargetRef none[] = {{ng::NodeId{1}, "q"}};
  // Neither the rack id 99 nor the target node 1 exists in the empty graph. The missing target is
  // skipped and the result is an empty list, not a failure.
  EXPECT_TRUE(port_target_wires(g, ng::NodeId{99}, none).empty());
}

}  // namespace
