/*
 * Checks the searches that tell whether a control binding's wire really drives something in a
 * spec. The helpers build a one-filter graph with or without a wired q and wrap it in racks, so
 * the same wire can be looked for at any depth. The tests go from a single argument, to modulation
 * edges, to a whole spec.
 */
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "kivel/frontier_builder/binding_search.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;
using namespace kivel::frontier_builder::testing;
namespace ng = kivel::node_graph;

namespace {

// A lowpass whose q is wired to `w` (or a plain value when `w` is none), in a graph of its own.
ng::NodeGraph filter_graph(std::optional<wire::SlotWire> w) {
  ng::NodeGraph g;
  const ng::NodeId lp = g.add_node("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.7}}, {}).value();
  if (w) g.wire_arg(lp, "q", w->slot, w->target);
  return g;
}

// `inner` wrapped in `depth` nested racks.
ng::NodeGraph nest(ng::NodeGraph inner, int depth) {
  // Each round makes the graph so far the body of a rack in a new, otherwise empty graph. A depth
  // of 0 gives the graph back unwrapped.
  for (int i = 0; i < depth; ++i) {
    ng::NodeGraph outer;
    ng::Rack r;
    // The ids run from 100 upwards, so no two levels share one.
    r.id = ng::NodeId{100U + static_cast<std::uint32_t>(i)};
    r.body = std::move(inner);
    outer.racks.push_back(std::move(r));
    inner = std::move(outer);
  }
  return inner;
}

TEST(BindingSearch, ArgumentSearchMatchesSlotAndTargetIndexAtAnyRackDepth) {
  const wire::SlotWire w = slot_wire(0, 0);
  EXPECT_TRUE(lint_binding_arg_search(filter_graph(w), "q", w));
  EXPECT_FALSE(lint_binding_arg_search(filter_graph(std::nullopt), "q", w));      // a plain value
  EXPECT_FALSE(lint_binding_arg_search(filter_graph(slot_wire(0, 1)), "q", w));   // another target index
  EXPECT_FALSE(lint_binding_arg_search(filter_graph(w), "cutoff_hz", w));         // another argument
  for (int depth : {1, 2, 5, 300}) {
    EXPECT_TRUE(lint_binding_arg_search(nest(filter_graph(w), depth), "q", w)) << depth;
  }
}

TEST(BindingSearch, WireSearchGivesTheFirstDrivenEdgeInVisitingOrder) {
  const wire::SlotWire w = slot_wire(1, 2);
  ng::NodeGraph body = filter_graph(std::nullopt);
  const ng::NodeId lfo = body.add_node("lfo", {{"rate_hz", 1.0}}, {}).value();
  // This edge must be passed over: its slot matches, but its index is 3 where the wire has 2.
  body.connect_with_amount(ng::Source::from(lfo), body.nodes[0].id, "cutoff_hz",
                           ng::ModAmount::new_bound(w.slot, 3, 0.5));  // same slot, another index
  EXPECT_EQ(lint_binding_wire_search(body, w), nullptr);
  body.connect_with_amount(ng::Source::from(lfo), body.nodes[0].id, "q", ng::ModAmount::new_bound(w.slot, 2, 0.25));
  const ng::NodeGraph nested = nest(body, 3);
  // The result points into `nested`, so that graph has to outlive it. The amount 0.25 below tells
  // the right edge from the 0.5 one.
  const ng::Edge* found = lint_binding_wire_search(nested, w);
  ASSERT_NE(found, nullptr);
  EXPECT_DOUBLE_EQ(found->amount.stored(), 0.25);
}

TEST(BindingSearch, OnlyGraphsOfTheTargetsSpecNodeCount) {
  const wire::SlotWire w = slot_wire(0, 0);
  spec::KivelSpec s;
  // Holds the matching wire, but in a node the binding does not target.
  spec::NodeSpec other = dsp_node("other");
  *other.dsp = nest(filter_graph(w), 2);
  s.graph.nodes.push_back(std::move(other));
  spec::NodeSpec fx = dsp_node("fx");
  fx.dsp.reset();  // a node of the right id but without a graph
  s.graph.nodes.push_back(std::move(fx));
  const spec::ControlBinding b = binding("Q", "fx", "q", w, 1.0);
  EXPECT_FALSE(binding_target_reachable(s, b.targets[0]));
  spec::NodeSpec fx2 = dsp_node("fx");
  *fx2.dsp = nest(filter_graph(w), 2);
  // A second node with the same id, this time with a graph: the search must go on past the first
  // `fx`, which has none.
  s.graph.nodes.push_back(std::move(fx2));
  EXPECT_TRUE(binding_target_reachable(s, b.targets[0]));
}

}  // namespace
