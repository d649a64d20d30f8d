/*
 * Runs the spec inspection and macro unbinding tools against an in-memory spec store and compares
 * the answer texts. The fixture shares one store between both tools and the helpers: a test puts a
 * spec in, calls a tool with JSON arguments that carry the returned id, and then reads the answer
 * or the store itself. Specs with macros are made by applying a bind step through edit_spec(), so
 * they have to exist in the store before they are bound.
 */
#include <gtest/gtest.h>

#include "tool_calls.hpp"

#include <cmath>

#include "kivel/frontier_builder/inspect_tools.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/starting.hpp"

namespace kivel::frontier_builder {
namespace {

namespace ng = node_graph;

using testing::Answer;
using testing::call;

// graph input → lowpass → output.
spec::KivelSpec filter() {
  // The lowpass is the graph's sole node; bound_spec() addresses it as dsp_node 0 inside the spec
  // node "fx".
  ng::NodeGraph g;
  const ng::NodeId id = g.add_node("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {}).value();
  g.connect(ng::Source::graph_input(), id, ng::Inlet::audio());
  g.output = id;
  return spec::spec_from_dsp_graph("Filter", spec::KivelFamily::utility, std::move(g));
}

// The store is declared before the tools because members are initialised in declaration order and
// both tools are built from it. GoogleTest makes a new fixture for each test, so specs don't carry
// over.
class InspectTools : public ::testing::Test {
protected:
  SharedSpecStore store = new_shared_spec_store();
  std::unique_ptr<Tool> inspect = make_inspect_spec_tool(store);
  std::unique_ptr<Tool> unbind = make_unbind_macro_tool(store);
  // The lock is a temporary that lasts until the end of the statement, so it is released before a
  // tool is called.
  std::string put(spec::KivelSpec s) { return (*store->lock())->insert(std::move(s)); }
  std::string id_args(const std::string& id) { return R"({"spec_id":")" + id + "\"}"; }

  // A filter with its cutoff on macro_01 and its q on macro_02.
  std::string bound_spec() {
    const std::string id = put(filter());
    const auto plans = json::read_as<std::vector<spec::MacroPlan>>(*json::parse(
        R"([{"label":"Cut","slot":"macro_01","targets":[{"node_id":"fx","dsp_node":0,"arg":"cutoff_hz","min":100,"max":9000}]},)"
        R"({"label":"Res","slot":"macro_02","targets":[{"node_id":"fx","dsp_node":0,"arg":"q","min":0.5,"max":4}]}])"));
    EXPECT_TRUE(plans.has_value());
    // Both plans go through one edit, which leaves two bindings, one for each macro slot.
    const ToolOutcome o = edit_spec(store, id, [&](spec::KivelSpec& s) { return bind_macro_step(s, *plans); });
    EXPECT_EQ(o.text.find("errors"), std::string::npos) << o.text;
    return id;
  }
  // Counts bindings rather than their targets. The id must be one that put() returned, as the
  // lookup is dereferenced directly.
  std::size_t bindings(const std::string& id) { return (*store->lock())->get(id)->controls.bindings.size(); }
};

TEST_F(InspectTools, InspectSummarisesWithoutTheGraphs) {
  const std::string empty = put(spec::KivelSpec{});
  EXPECT_EQ(call(*inspect, id_args(empty)).text,
            R"({"spec_id":")" + empty +
                R"(","identity":{"name":"","description":"","family":"unknown"},"nodes":[],"connections":[],)"
                R"("control_connections":[],"bindings":[],"has_visual":false})");
  EXPECT_EQ(call(*inspect, R"({"spec_id":"spec_99"})").text, R"(unknown spec_id "spec_99")");
  spec::KivelSpec s = filter();
  spec::ParamTarget t;
  t.node_id.value = "fx";
  t.param = wire::SlotWire{*wire::HostSlot::from_name("macro_01"), 0};
  // JSON has no infinity, so this bound must come out as null in the summary, while the finite 2.0
  // stays a number. The binding is pushed into the spec by hand, without going through the bind
  // step.
  t.min = -INFINITY;
  t.max = 2.0;
  spec::ControlBinding b;
  b.slot = *wire::HostSlot::from_name("macro_01");
  b.label = "Odd";
  b.targets.push_back(t);
  s.controls.bindings.push_back(b);
  const std::string text = call(*inspect, id_args(put(std::move(s)))).text;
  EXPECT_NE(text.find(R"({"slot":"macro_01","label":"Odd","targets":[{"node_id":"fx","param":"macro_01__t0","min":null,"max":2.0}]})"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"({"id":"fx","type":"dsp_graph","params":{},"has_graph":true})"), std::string::npos);
  EXPECT_NE(text.find(R"("connections":[{"from":"in_node","from_output":0,"to":"fx","to_input":0})"), std::string::npos);
}

TEST_F(InspectTools, UnbindNamesAndCounts) {
  // The spec id is unknown too, yet the answer is about the slots: the empty list is reported
  // before the spec is looked up.
  EXPECT_EQ(call(*unbind, R"({"spec_id":"spec_99","slots":[]})").text,
            "unbind_macro `slots` is empty — nothing to unbind");
  EXPECT_EQ(call(*unbind, "null").text,
            "unbind_macro: invalid input — invalid type: null, expected struct UnbindMacroInput");
  const std::string id = bound_spec();
  // One valid name next to a bad one. The call is refused as a whole, and the count of two further
  // down shows that macro_01 kept its binding.
  EXPECT_EQ(call(*unbind, R"({"spec_id":")" + id + R"(","slots":["macro_01","macro_999"]})").text,
            R"(unknown macro slot "macro_999"; expected names like "macro_01".."macro_128")");
  EXPECT_EQ(call(*unbind, R"({"spec_id":")" + id + R"(","slots":["Macro_02"]})").text,
            R"(unknown macro slot "Macro_02"; expected names like "macro_01".."macro_128")");
  EXPECT_EQ(bindings(id), 2U);
  // Blanks around a name are ignored and a repeated slot counts once, so two entries remove one
  // binding and the count goes from 2 to 1.
  const Answer twice = call(*unbind, R"({"spec_id":")" + id + R"(","slots":[" macro_02 ","macro_02"]})");
  EXPECT_EQ(twice.text.rfind(R"({"diagnostics":)", 0) == 0 || twice.text.find(R"("removed":1)") != std::string::npos, true)
      << twice.text;
  EXPECT_NE(twice.text.find(R"("removed":1)"), std::string::npos) << twice.text;
  EXPECT_EQ(bindings(id), 1U);
  // These are accepted as slot names but nothing is bound to them, which gives a count of zero
  // instead of an error.
  const Answer other = call(*unbind, R"({"spec_id":")" + id + R"(","slots":["toggle_01","bypass"]})");
  EXPECT_NE(other.text.find(R"("removed":0)"), std::string::npos) << other.text;
  EXPECT_TRUE((*store->lock())->get(id)->visual.has_value());
  // All 1025 entries name the same slot, so the limit of 1024 applies to the entries as sent, not
  // to the distinct slots among them.
  std::string many = R"({"spec_id":")" + id + R"(","slots":[)";
  for (int i = 0; i < 1025; ++i) many += std::string(i ? "," : "") + "\"macro_01\"";
  EXPECT_EQ(call(*unbind, many + "]}").text, "`slots` has 1025 entries, above the limit of 1024");
}

}  // namespace
}  // namespace kivel::frontier_builder
