/*
 * Tests the tools that check a spec, propose it and bind macros to it, from the JSON arguments to
 * the exact answer text. Each test puts a spec into the fixture's store, calls a tool with the id
 * it got, and then looks at the answer and often at the stored spec again. A refusal by the checks
 * is still an ok outcome whose JSON carries the errors, so the tests look at the text as well as
 * the kind. Several of them also pin that a refused edit leaves the store as it was.
 */
#include <gtest/gtest.h>

#include "tool_calls.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/control_surface/host_value.hpp"
#include "kivel/control_surface/surface.hpp"
#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/inspect_tools.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/node_graph/rack.hpp"
#include "kivel/spec/macro_plan.hpp"

#include <fmt/format.h>
#include "kivel/spec/starting.hpp"

namespace kivel::frontier_builder {
namespace {

namespace ng = node_graph;

using testing::Answer;
using testing::call;

// graph input → n lowpass filters in a chain → output, the first `in_rack` of them in one rack.
spec::KivelSpec filters(std::size_t n, std::size_t in_rack = 0, std::optional<std::string> rack_name = std::nullopt) {
  ng::NodeGraph g;
  std::vector<ng::NodeId> ids;
  ng::Source from = ng::Source::graph_input();
  for (std::size_t i = 0; i < n; ++i) {
    const ng::NodeId id = g.add_node("lowpass_hz", {{"cutoff_hz", 1000.0 + 100.0 * i}, {"q", 0.7}}, {}).value();
    g.connect(from, id, ng::Inlet::audio());
    // The next filter is fed from this one, which makes the chain. Cutoffs go 1000, 1100, 1200 Hz
    // and so on, so no two filters are alike.
    from = ng::Source::from(id);
    ids.push_back(id);
  }
  if (!ids.empty()) g.output = ids.back();
  if (in_rack > 0) {
    // `in_rack` must not exceed `n`, as `first` may not reach past the ids collected.
    auto rack = ng::create_rack(g, std::move(rack_name), std::span(ids).first(in_rack));
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros need a function that returns
    // void.
    EXPECT_TRUE(rack.has_value());
  }
  return spec::spec_from_dsp_graph("Filters", spec::KivelFamily::utility, std::move(g));
}

// The store is declared before the tools because members are initialised in order and both tools
// are built on it. gtest makes a new fixture for each test, so no spec carries over.
class CheckTools : public ::testing::Test {
protected:
  SharedSpecStore store = new_shared_spec_store();
  // Gives back the id under which the tools find the spec. What lock() returns is a temporary that
  // ends with this statement, so it is gone before a tool is called.
  std::string put(spec::KivelSpec s) { return (*store->lock())->insert(std::move(s)); }
  // The id is pasted in without escaping, which is enough for the plain ids the store gives out.
  std::string id_args(const std::string& id) { return R"({"spec_id":")" + id + "\"}"; }
  std::unique_ptr<Tool> compile = make_compile_check_tool(store);
  std::unique_ptr<Tool> validate = make_validate_spec_tool(store);
};

// The search goes on one character after each hit, so overlapping hits count too: "aa" is found
// twice in "aaa".
std::size_t count(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(CheckTools, ACleanSpecCompilesWithItsLatency) {
  const std::string id = put(filters(2));
  const Answer c = call(*compile, id_args(id));
  ASSERT_EQ(c.kind, ToolOutcome::Kind::ok) << c.text;
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // this. It also pins the order of the first fields.
  EXPECT_EQ(c.text.rfind(R"({"ok":true,"latency_samples":0,"diagnostics":[)", 0), 0U) << c.text;
  EXPECT_EQ(c.text.find("\"errors\""), std::string::npos);
  const Answer v = call(*validate, id_args(id));
  EXPECT_EQ(v.text.rfind(R"({"ok":true,"diagnostics":)", 0), 0U) << v.text;
  // Validation does not build the graph's latency into its answer; that field belongs to the
  // compile check.
  EXPECT_EQ(v.text.find("latency_samples"), std::string::npos);
}

TEST_F(CheckTools, AFailedBuildPutsItsTextFirst) {
  ng::NodeGraph g;
  // The node is added without complaint though an argument is missing; the gap shows when the spec
  // is compiled.
  const ng::NodeId lp = g.add_node("lowpass_hz", {{"cutoff_hz", 1000.0}}, {}).value();  // q missing
  g.connect(ng::Source::graph_input(), lp, ng::Inlet::audio());
  g.output = lp;
  const std::string id = put(spec::spec_from_dsp_graph("Broken", spec::KivelFamily::utility, std::move(g)));
  const Answer c = call(*compile, id_args(id));
  // The tool itself succeeded in checking, so the kind is ok while the JSON says false.
  ASSERT_EQ(c.kind, ToolOutcome::Kind::ok) << c.text;
  EXPECT_EQ(c.text.rfind(R"({"ok":false,"errors":["dsp_graph node fx: )", 0), 0U) << c.text;
  EXPECT_EQ(c.text.find("latency_samples"), std::string::npos);
}

// A filter whose cutoff and q are bound to host knobs, `labels` one per knob in order; knobs
// over one node sit in that node's module.
spec::KivelSpec knobs_on_one_filter(std::vector<std::string> labels, std::size_t filters_count = 1) {
  // Up to two knobs are bound through bind_macro_step, one to each argument of node 0, under names
  // that differ. The wanted labels are set at the very end, because binding two controls under one
  // name could be refused and the point is to get such a spec into the store.
  spec::KivelSpec s = filters(filters_count);
  const char* args[] = {"cutoff_hz", "q"};
  for (std::size_t i = 0; i < std::min<std::size_t>(labels.size(), 2); ++i) {
    spec::MacroPlan plan;
    plan.label = "knob " + std::to_string(i);
    plan.targets.push_back(spec::MacroTarget{spec::SpecNodeId("fx"), ng::NodeId{0}, args[i], 0.1, 4.0, {}});
    EXPECT_TRUE(bind_macro_step(s, std::span(&plan, 1)).has_value());
  }
  // A third knob over the same node: a copy of the first on a slot of its own.
  if (labels.size() > 2) {
    spec::ControlBinding third = s.controls.bindings[0];
    third.slot = *wire::HostSlot::from_name("macro_09");
    s.controls.bindings.push_back(std::move(third));
  }
  // Counts on one binding per label, in the order they were made.
  for (std::size_t i = 0; i < labels.size(); ++i) s.controls.bindings[i].label = labels[i];
  return s;
}

TEST_F(CheckTools, DuplicateNamesInOneModuleBlockBothChecks) {
  // The number paired with the labels is what the message must give as its count of controls.
  for (const auto& [labels, n] : {std::pair{std::vector<std::string>{"Tone", "Tone"}, 2},
                                  std::pair{std::vector<std::string>{"Tone", "Tone", "Tone"}, 3}}) {
    const std::string id = put(knobs_on_one_filter(labels));
    for (Tool* tool : {compile.get(), validate.get()}) {
      const Answer a = call(*tool, id_args(id));
      SCOPED_TRACE(a.text);
      EXPECT_EQ(a.text.rfind(R"({"ok":false)", 0), 0U);
      // In a raw string the backslashes are real characters. The answer is JSON text, where quotes
      // inside a message are escaped, so they have to be searched for in that form.
      const std::string msg = fmt::format(R"(Module fx#0 has {} controls all named \"Tone\" — the user can't tell them apart.)", n);
      // Three controls of one name still give one diagnostic, not one per control or per pair.
      EXPECT_EQ(count(a.text, R"({"rule":"duplicate_control_name","loc":{"module":{"node":"fx","module":0}},"severity":"error","hint":"none","message":")" + msg),
                1U);
      EXPECT_EQ(count(a.text, msg), 2U) << msg;  // the diagnostic and its entry in `errors`
    }
  }
  // Empty labels never count, and distinct ones are fine.
  for (const auto& labels : {std::vector<std::string>{"", ""}, std::vector<std::string>{"Tone", "Body"}}) {
    const Answer a = call(*compile, id_args(put(knobs_on_one_filter(labels))));
    EXPECT_EQ(a.text.find("duplicate_control_name"), std::string::npos) << a.text;
  }
  // The same label in two modules is no duplicate.
  spec::KivelSpec apart = knobs_on_one_filter({"Tone"}, 2);
  // This knob sits on node 1, so it belongs to module fx#1, while the helper's knob belongs to
  // fx#0.
  spec::MacroPlan second{"other", std::nullopt, {spec::MacroTarget{spec::SpecNodeId("fx"), ng::NodeId{1}, "q", 0.1, 4.0, {}}}};
  ASSERT_TRUE(bind_macro_step(apart, std::span(&second, 1)).has_value());
  apart.controls.bindings.back().label = "Tone";
  EXPECT_EQ(call(*validate, id_args(put(std::move(apart)))).text.find("duplicate_control_name"), std::string::npos);

  // Two modules with a duplicate each: reported module by module, whatever the labels' order.
  spec::KivelSpec both = knobs_on_one_filter({"Tone", "Tone"}, 2);
  // Both arguments of node 1 get a knob, bound under separate names and then relabelled alike, as
  // in knobs_on_one_filter.
  for (const char* arg : {"cutoff_hz", "q"}) {
    spec::MacroPlan plan{std::string("body ") + arg, std::nullopt,
                         {spec::MacroTarget{spec::SpecNodeId("fx"), ng::NodeId{1}, arg, 0.1, 4.0, {}}}};
    ASSERT_TRUE(bind_macro_step(both, std::span(&plan, 1)).has_value());
    both.controls.bindings.back().label = "Body";
  }
  const std::string both_id = put(std::move(both));
  for (Tool* tool : {compile.get(), validate.get()}) {
    const Answer a = call(*tool, id_args(both_id));
    const std::size_t tone = a.text.find(R"(Module fx#0 has 2 controls all named \"Tone\")");
    const std::size_t body = a.text.find(R"(Module fx#1 has 2 controls all named \"Body\")");
    // A missing text gives npos, the largest value, which could make the order test below pass or
    // fail for the wrong reason. Both finds are therefore asserted first.
    ASSERT_NE(tone, std::string::npos) << a.text;
    ASSERT_NE(body, std::string::npos) << a.text;
    // "Body" sorts before "Tone", so an answer ordered by label would fail here; only the order of
    // the modules puts Tone first.
    EXPECT_LT(tone, body) << a.text;
  }
}

TEST_F(CheckTools, UnnamedModulesAndUngroupedNodesOnlyWarn) {
  const Answer u = call(*validate, id_args(put(filters(2))));
  // One warning per module, however many controls it has.
  EXPECT_EQ(count(u.text, R"({"rule":"unnamed_module","loc":{"module":{"node":"fx","module":)"), 2U) << u.text;
  // The hint carries what a caller needs to act on the warning: the node, the module and the name
  // shown at present, here one made from the kind of filter.
  EXPECT_NE(u.text.find(R"("hint":{"set_module_name":{"node":"fx","module":0,"current":"Lowpass 1"}},"message":"Module fx#0 (\"Lowpass 1\") has no name)"),
            std::string::npos)
      << u.text;
  EXPECT_EQ(u.text.rfind(R"({"ok":true,)", 0), 0U);
  spec::KivelSpec named = filters(2);
  // With one of the two filters named, one warning must remain.
  named.graph.nodes[1].dsp->nodes[0].name = "Body";
  EXPECT_EQ(count(call(*validate, id_args(put(std::move(named)))).text, "\"unnamed_module\""), 1U);

  // Nine loose filters are warned about and eight are not, which pins the limit from both sides.
  const std::string nine = put(filters(9));
  const Answer v9 = call(*validate, id_args(nine));
  EXPECT_EQ(count(v9.text, R"({"rule":"ungrouped_nodes","loc":"graph","severity":"warning","hint":"none","message":"9 ungrouped processing nodes in this graph)"),
            1U)
      << v9.text;
  EXPECT_EQ(v9.text.rfind(R"({"ok":true,)", 0), 0U);
  EXPECT_EQ(count(call(*validate, id_args(put(filters(8)))).text, "ungrouped_nodes"), 0U);
  // Ten filters with two in a rack leave eight loose ones, so the count is of ungrouped nodes and
  // not of all nodes.
  EXPECT_EQ(count(call(*validate, id_args(put(filters(10, 2, "Pair")))).text, "ungrouped_nodes"), 0U);
  // The same nine filters again: this warning comes from validation and is absent from the compile
  // check.
  EXPECT_EQ(count(call(*compile, id_args(nine)).text, "ungrouped_nodes"), 0U);
}

TEST_F(CheckTools, RefusalsAndTheProposal) {
  EXPECT_EQ(call(*compile, R"({"spec_id":"spec_77"})").text, R"(unknown spec_id "spec_77")");
  // Null arguments are read as an empty object here, so the complaint is about the missing field.
  // propose_spec, at the end of this test, keeps the null and complains about its type.
  EXPECT_EQ(call(*validate, "null").text, "validate_spec: invalid input — missing field `spec_id`");
  auto propose = make_propose_spec_tool(store);
  const std::string id = put(filters(1));
  // The tool is called directly because the test needs the outcome's `proposal`, not just its kind
  // and text.
  const ToolOutcome p = propose->call(*json::parse(id_args(id)));
  ASSERT_EQ(p.kind, ToolOutcome::Kind::proposed);
  // Compared with a freshly built spec, so neither storing nor proposing may have altered it.
  EXPECT_EQ(*p.proposal, filters(1));
  EXPECT_EQ(call(*propose, R"({"spec_id":"x"})").text, R"(propose_spec: unknown spec_id "x")");
  EXPECT_EQ(call(*propose, "null").text, "propose_spec: invalid input — invalid type: null, expected struct SpecIdInput");
}

TEST_F(CheckTools, BindMacroRefusesWithoutChangingTheSpec) {
  auto bind = make_bind_macro_tool(store);
  const std::string id = put(filters(1));
  // A copy, not a reference into the store; otherwise the comparison after the refusal would set
  // the spec against itself.
  const spec::KivelSpec before = *(*store->lock())->get(id);
  EXPECT_EQ(call(*bind, R"({"spec_id":")" + id + R"(","macros":[]})").text,
            "bind_macro `macros` is empty — nothing to bind");
  // The target names a node the spec does not have. The refusal comes as an `errors` list in an ok
  // outcome.
  const Answer refused = call(*bind, R"({"spec_id":")" + id +
                                         R"(","macros":[{"label":"Tone","targets":[{"node_id":"nope","dsp_node":0,"arg":"q","min":0,"max":1}]}]})");
  ASSERT_EQ(refused.kind, ToolOutcome::Kind::ok);
  EXPECT_EQ(refused.text.rfind(R"({"errors":[")", 0), 0U) << refused.text;
  EXPECT_EQ(*(*store->lock())->get(id), before);
  std::string many = R"({"spec_id":")" + id + R"(","macros":[)";
  // Builds 1025 entries, one over the limit, with a comma before each but the first. Their empty
  // targets do not matter, as the answer is about the length of the list.
  for (int i = 0; i < 1025; ++i) many += std::string(i ? "," : "") + R"({"label":"x","targets":[]})";
  EXPECT_EQ(call(*bind, many + "]}").text, "`macros` has 1025 entries, above the limit of 1024");
  const Answer bound = call(*bind, R"({"spec_id":")" + id +
                                       R"(","macros":[{"label":"Tone","targets":[{"node_id":"fx","dsp_node":0,"arg":"q","min":0.5,"max":4}]}]})");
  EXPECT_EQ(bound.kind, ToolOutcome::Kind::ok);
  EXPECT_NE(bound.text.find("\"diagnostics\""), std::string::npos) << bound.text;
  // One binding in total shows that the refused calls before it added none.
  EXPECT_EQ((*store->lock())->get(id)->controls.bindings.size(), 1U);
}

// A gain macro to +800 dB binds as asked, with a warning naming the range the gain plays in; the
// host then shows the +48 dB that plays. A plan inside the range gets no such warning.
TEST_F(CheckTools, BindMacroWarnsOfARangePastItsArgument) {
  ng::NodeGraph g;
  const ng::NodeId gain = g.add_node("gain_db", {{"gain_db", 0.0}}, {}).value();
  g.connect(ng::Source::graph_input(), gain, ng::Inlet::audio());
  g.output = gain;
  const std::string id = put(spec::spec_from_dsp_graph("Gain", spec::KivelFamily::utility, std::move(g)));
  auto bind = make_bind_macro_tool(store);
  // Doubled braces are fmt's way to write a literal brace, so the text comes out as plain JSON
  // with the id, label, node and range filled in.
  const auto plan = [&](const char* label, double min, double max) {
    return fmt::format(R"({{"spec_id":"{}","macros":[{{"label":"{}","targets":[{{"node_id":"fx","dsp_node":{},)"
                       R"("arg":"gain_db","min":{},"max":{}}}]}}]}})",
                       id, label, gain.value, min, max);
  };
  // Picks the warnings of the one rule out of an answer, each as JSON text. An answer that does
  // not parse, is no object or has no `warnings` array gives an empty list.
  const auto range_warnings = [](const Answer& a) {
    std::vector<std::string> out;
    const auto v = json::parse(a.text);
    if (!v || !v->if_object()) return out;
    const json::Value* w = v->if_object()->find("warnings");
    // Both arms of the conditional yield an array by value, which the range-for keeps alive for
    // the whole loop.
    for (const json::Value& d : w && w->if_array() ? *w->if_array() : json::Array{}) {
      // to_text writes the value as JSON, so the rule's name has to be compared with its quotes
      // on.
      if (json::to_text(*d.if_object()->find("rule")) == R"("macro_range_past_arg")") out.push_back(json::to_text(d));
    }
    return out;
  };

  const Answer loud = call(*bind, plan("Level", -6, 800));
  ASSERT_EQ(loud.kind, ToolOutcome::Kind::ok) << loud.text;
  EXPECT_EQ(loud.text.find("\"errors\""), std::string::npos) << loud.text;
  const auto warned = range_warnings(loud);
  ASSERT_EQ(warned.size(), 1U) << loud.text;
  // The keys stand in alphabetical order because the warning was parsed and written again; the raw
  // answers matched elsewhere put `rule` first.
  EXPECT_EQ(warned[0],
            fmt::format(R"({{"hint":"none","loc":{{"arg":{{"arg":"gain_db","id":{}}}}},"message":"macro 'Level' drives (fx, {}, )"
                        R"(gain_db) from -6 to 800, past the arg's range [-48, 48] — the engine holds the arg inside that )"
                        R"(range, so the knob's travel beyond it changes nothing and the host shows the held value. Keep min )"
                        R"(and max within [-48, 48].","rule":"macro_range_past_arg","severity":"warning"}})",
                        gain.value, gain.value));
  const spec::KivelSpec bound = *(*store->lock())->get(id);
  ASSERT_EQ(bound.controls.bindings.size(), 1U);
  EXPECT_EQ(bound.controls.bindings[0].targets[0].max, 800.0);  // kept as asked
  const auto map = control_surface::host_value_display_map(bound);
  const auto policy = control_surface::host_value_display_lookup(map, bound.controls.bindings[0].slot);
  EXPECT_EQ(control_surface::host_value_text(policy, 1.0f), "+48.0 dB");
  // Halfway on a straight line from -6 to 800 is 397, far above 48, so the text is the same as at
  // full travel.
  EXPECT_EQ(control_surface::host_value_text(policy, 0.5f), "+48.0 dB");
  EXPECT_EQ(control_surface::host_value_text(policy, 0.0f), "-6.0 dB");

  // From -12 to 12 lies wholly inside [-48, 48], so nothing is held back and no warning is due.
  const Answer inside = call(*bind, plan("Level", -12, 12));
  ASSERT_EQ(inside.kind, ToolOutcome::Kind::ok) << inside.text;
  EXPECT_TRUE(range_warnings(inside).empty()) << inside.text;
}

// The macro-bound cutoff of an exemplar: an LFO routed into it gets a knob named apart from the
// macro's, so the edit and the checks agree; an edit that names two controls of a module alike
// is refused where it is made, the store left as it was.
TEST_F(CheckTools, EditsThatWouldNameTwoControlsAlikeAreMadeApartOrRefused) {
  auto pad = find_exemplar("Soul Pad");
  ASSERT_TRUE(pad.has_value());
  const std::string id = put(decode_exemplar_spec(**pad).value());
  auto connect = make_graph_connect_tool(store);
  // Nodes 2 and 5 are the LFO and the filter in this exemplar's own graph. If the exemplar is
  // renumbered, the ids here and in the checks below must follow.
  const Answer routed =
      call(*connect, R"({"spec_id":")" + id + R"(","from":2,"to":5,"inlet":"cutoff_hz","amount":0.3})");
  ASSERT_EQ(routed.kind, ToolOutcome::Kind::ok);
  EXPECT_EQ(routed.text.find("\"errors\""), std::string::npos) << routed.text;
  EXPECT_EQ(call(*compile, id_args(id)).text.rfind(R"({"ok":true)", 0), 0U) << call(*compile, id_args(id)).text;
  std::vector<std::string> labels;
  // Collects the labels the host would see for module fx#5, derived from the stored spec after the
  // edit.
  for (const auto& c : control_surface::derive_control_surface(*(*store->lock())->get(id)).controls)
    if (c.spec_node == "fx" && c.dsp_node == 5) labels.push_back(c.label);
  // std::count compares whole labels, so "Cutoff Mod" does not count as a "Cutoff". Each name must
  // occur exactly once.
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Cutoff"), 1) << ::testing::PrintToString(labels);
  EXPECT_EQ(std::count(labels.begin(), labels.end(), "Cutoff Mod"), 1) << ::testing::PrintToString(labels);

  auto bind = make_bind_macro_tool(store);
  // Taken after the connect, so the comparison at the end covers the refused bind alone and keeps
  // the new route.
  const spec::KivelSpec before = *(*store->lock())->get(id);
  // The label repeats the name that the routing above gave its own knob, on the same node.
  const Answer refused = call(*bind, R"({"spec_id":")" + id +
                                         R"(","macros":[{"label":"Cutoff Mod","targets":[{"node_id":"fx","dsp_node":5,"arg":"q","min":0,"max":0.8}]}]})");
  ASSERT_EQ(refused.kind, ToolOutcome::Kind::ok);
  // The whole answer is compared, so a refusal must carry nothing besides its errors.
  EXPECT_EQ(refused.text,
            R"({"errors":["Module fx#5 has 2 controls all named \"Cutoff Mod\" — the user can't tell them apart. Give each a )"
            R"(distinct name (graph_publish_port `label`, or bind_macro `label`)."]})");
  EXPECT_EQ(*(*store->lock())->get(id), before);
}

}  // namespace
}  // namespace kivel::frontier_builder
