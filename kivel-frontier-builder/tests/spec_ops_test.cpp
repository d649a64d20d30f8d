/*
 * Runs edits against a spec held in a shared store and reads the store again to see what landed.
 * edit_spec gives a callback a spec to change; the callback returns either a JSON output or an
 * error string. The first group uses small lambdas on a one-spec store, the second sends the macro
 * binding and unbinding steps down the same path. A refused edit is still an outcome of kind ok
 * with an errors list, while an unknown id or a poisoned store is of kind err. Answers are
 * compared as text, so member order and escaping count.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "fixtures.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;
using namespace kivel::frontier_builder::testing;

namespace {

// A new store with one spec, Base, holding the single node fx. It is the first insert, so its id
// is spec_01, which the inspection text further down spells out.
struct Stored {
  SharedSpecStore store = new_shared_spec_store();
  std::string id;
  Stored() {
    spec::KivelSpec s;
    s.identity.name = "Base";
    s.graph.nodes.push_back(dsp_node("fx"));
    id = (*store->lock())->insert(std::move(s));
  }
  // The guard is a temporary that ends with the statement, so a following edit_spec can take the
  // lock. The lock result is dereferenced unchecked, so this may be called only while the store is
  // not poisoned.
  spec::KivelSpec stored() { return (*store->lock())->get(id).value(); }
};

TEST(EditSpec, ARefusedEditAnswersOnlyErrorsAndChangesNothing) {
  Stored st;
  const spec::KivelSpec before = st.stored();
  // The callback changes the name and empties the node list before it refuses. Equality with the
  // earlier copy therefore shows that half-done work is dropped, not just that nothing was tried.
  const ToolOutcome out = edit_spec(st.store, st.id, [](spec::KivelSpec& s) -> EditResult {
    s.identity.name = "half-done";
    s.graph.nodes.clear();
    return std::unexpected(std::string("node n9 not \"found\""));
  });
  // A refusal by the step itself is an ordinary answer. Kind err is kept for an id or a store that
  // cannot be used.
  EXPECT_EQ(out.kind, ToolOutcome::Kind::ok);
  EXPECT_EQ(out.text, R"({"errors":["node n9 not \"found\""]})");
  EXPECT_EQ(st.stored(), before);
}

TEST(EditSpec, AStoredEditAnswersSortedMembersWithTheLint) {
  Stored st;
  const ToolOutcome out = edit_spec(st.store, st.id, [](spec::KivelSpec& s) -> EditResult {
    s.identity.name = "Edited";
    // Members are given out of order at both levels, z before a and d before c, so the sorted
    // answer cannot be mere insertion order.
    return json::Value(json::Object{{"z", json::Value(1)}, {"a", json::Value(json::Object{{"d", json::Value(1)}, {"c", json::Value(2)}})}});
  });
  ASSERT_EQ(out.kind, ToolOutcome::Kind::ok);
  EXPECT_EQ(st.stored().identity.name, "Edited");
  auto v = json::parse(out.text).value();
  std::vector<std::string> keys;
  for (const auto& m : v.if_object()->members()) keys.push_back(m.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "diagnostics", "warnings", "z"}));
  // Checked on the raw text, which also covers the nested object: c must come before d there too.
  EXPECT_TRUE(out.text.starts_with(R"({"a":{"c":2,"d":1},"diagnostics":[)")) << out.text;
  // The lint of the edited copy, not of the stored one before.
  EXPECT_EQ(json::to_text(*v.if_object()->find("diagnostics")),
            json::to_text(*attach_diagnostics(json::Value(), st.stored()).if_object()->find("diagnostics")));
  // An output that is not an object contributes nothing.
  EXPECT_TRUE(edit_spec(st.store, st.id, [](spec::KivelSpec&) -> EditResult { return json::Value(); })
                  .text.starts_with(R"({"diagnostics":[)"));
}

TEST(EditSpec, UnknownIdsAndAPoisonedStoreAreToolErrors) {
  Stored st;
  // An edit that would succeed on a healthy store, so the errors below come from the id or the
  // lock and not from the step.
  const auto noop = [](spec::KivelSpec&) -> EditResult { return json::Value(json::Object{}); };
  const ToolOutcome unknown = edit_spec(st.store, "spec_07", noop);
  EXPECT_EQ(unknown.kind, ToolOutcome::Kind::err);
  EXPECT_EQ(unknown.text, R"(unknown spec_id "spec_07")");
  EXPECT_EQ(with_spec_clone(st.store, "spec_07").error(), R"(unknown spec_id "spec_07")");

  // The exception passes through edit_spec to the caller instead of becoming an outcome, and it
  // leaves the store poisoned behind it.
  EXPECT_THROW((void)edit_spec(st.store, st.id,
                               [](spec::KivelSpec&) -> EditResult { throw std::runtime_error("step fault"); }),
               std::runtime_error);
  // Same id and a harmless edit, yet it now fails. The read routine below reports the same text,
  // so poisoning stops reads as well as edits.
  const ToolOutcome after = edit_spec(st.store, st.id, noop);
  EXPECT_EQ(after.kind, ToolOutcome::Kind::err);
  EXPECT_EQ(after.text, "internal: spec store poisoned");
  EXPECT_EQ(with_spec_inspect_spec(st.store, st.id).error(), "internal: spec store poisoned");
}

TEST(ReadRoutines, InspectionInDeclaredOrderAndIndependentClones) {
  Stored st;
  // Taken before the edit. The stored spec then grows to two nodes while this clone must still
  // have one.
  auto clone = with_spec_clone(st.store, st.id).value();
  (void)edit_spec(st.store, st.id, [](spec::KivelSpec& s) -> EditResult {
    spec::NodeSpec in;
    in.id.value = "in";
    in.type = spec::NodeType::graph_input;
    // Put in front of fx, so the declared order is in, fx. Sorting by id would give fx first, and
    // the inspection text would differ.
    s.graph.nodes.insert(s.graph.nodes.begin(), in);
    s.graph.connections.push_back(spec::ConnectionSpec{spec::SpecNodeId("in"), 0, spec::SpecNodeId("fx"), 1});
    // The 2 in slot_wire(0, 2) returns in the inspection as the suffix __t2 after the slot name,
    // and 5000.0 as the target's max.
    s.controls.bindings.push_back(binding("Cutoff", "fx", "cutoff_hz", slot_wire(0, 2), 5000.0));
    return json::Value(json::Object{});
  });
  EXPECT_EQ(clone.graph.nodes.size(), 1u);
  const SpecInspection inspection = with_spec_inspect_spec(st.store, st.id).value();
  const std::string slot(wire::HostSlot::from_index(0)->name());
  EXPECT_EQ(inspection.to_json_text(),
            R"({"spec_id":"spec_01","identity":{"name":"Base","description":"","family":"unknown"},)"
            R"("nodes":[{"id":"in","type":"graph_input","params":{},"has_graph":false},)"
            R"({"id":"fx","type":"dsp_graph","params":{},"has_graph":true}],)"
            R"("connections":[{"from":"in","from_output":0,"to":"fx","to_input":1}],"control_connections":[],)"
            R"("bindings":[{"slot":")" + slot + R"(","label":"Cutoff","targets":[{"node_id":"fx","param":")" + slot +
                R"(__t2","min":0.0,"max":5000.0}]}],"has_visual":false})");
}

}  // namespace

namespace {

// Builds one node fx whose inner graph runs from the graph input through a lowpass at 1000 Hz to
// the output. No visual is set, which the faceplate checks below rely on.
spec::KivelSpec filter_spec() {
  spec::KivelSpec s;
  s.identity.name = "Filter";
  spec::NodeSpec fx = dsp_node("fx");
  const node_graph::NodeId lp = fx.dsp->add_node("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {}).value();
  fx.dsp->connect(node_graph::Source::graph_input(), lp, node_graph::Inlet::audio());
  fx.dsp->output = lp;
  s.graph.nodes.push_back(std::move(fx));
  return s;
}

// A plan with one target and no slot of its own, so binding has to pick the slot. The range 200 to
// 5000 encloses the 1000 Hz that filter_spec sets.
spec::MacroPlan plan(std::string node, std::string label) {
  spec::MacroPlan p;
  p.label = std::move(label);
  spec::MacroTarget t;
  t.node_id.value = std::move(node);
  t.dsp_node = node_graph::NodeId{0};
  t.arg = "cutoff_hz";
  t.min = 200.0;
  t.max = 5000.0;
  p.targets.push_back(t);
  return p;
}

TEST(MacroSteps, BindRefusesAMissingNodeAndUnbindCountsRemovals) {
  SharedSpecStore store = new_shared_spec_store();
  const std::string id = (*store->lock())->insert(filter_spec());
  const spec::KivelSpec before = (*store->lock())->get(id).value();
  const spec::MacroPlan missing[] = {plan("nowhere", "Cutoff")};
  const ToolOutcome refused = edit_spec(store, id, [&](spec::KivelSpec& s) { return bind_macro_step(s, missing); });
  EXPECT_EQ(refused.text, R"({"errors":["node nowhere not found in spec"]})");
  EXPECT_EQ((*store->lock())->get(id).value(), before);

  // Both plans aim at the same node and argument. They still become two bindings on different
  // slots, as removing the first slot below leaves one binding.
  const spec::MacroPlan plans[] = {plan("fx", "Cutoff"), plan("fx", "Tone")};
  const ToolOutcome bound = edit_spec(store, id, [&](spec::KivelSpec& s) { return bind_macro_step(s, plans); });
  // A refusal holds nothing but errors, so an answer that opens with diagnostics shows the edit
  // was stored.
  ASSERT_TRUE(bound.text.starts_with(R"({"diagnostics":[)")) << bound.text;
  const spec::KivelSpec with = (*store->lock())->get(id).value();
  ASSERT_EQ(with.controls.bindings.size(), 2u);
  const wire::HostSlot first = with.controls.bindings[0].slot;

  // The slot is listed twice but has one binding. The count is of bindings removed, not slots
  // asked for, so the answer is 1 and not 2.
  const wire::HostSlot twice[] = {first, first};
  const ToolOutcome unbound = edit_spec(store, id, [&](spec::KivelSpec& s) { return unbind_macro_step(s, twice); });
  EXPECT_NE(unbound.text.find(R"("removed":1,"warnings":)"), std::string::npos) << unbound.text;
  const spec::KivelSpec after = (*store->lock())->get(id).value();
  ASSERT_EQ(after.controls.bindings.size(), 1u);
  EXPECT_TRUE(after.visual.has_value());

  // A slot without bindings removes nothing and still gives the spec a faceplate.
  SharedSpecStore plain = new_shared_spec_store();
  const std::string pid = (*plain->lock())->insert(filter_spec());
  // The slot was taken from the other store's spec. Nothing is bound in this one, so the edit
  // succeeds with a count of 0.
  const ToolOutcome none = edit_spec(plain, pid, [&](spec::KivelSpec& s) { return unbind_macro_step(s, twice); });
  EXPECT_NE(none.text.find(R"("removed":0)"), std::string::npos);
  // The new faceplate takes its title from the spec's identity name.
  EXPECT_EQ((*plain->lock())->get(pid)->visual->title, "Filter");
}

}  // namespace
