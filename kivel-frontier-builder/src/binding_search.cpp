/*
 * Decides whether a parameter target has a matching wire in a spec. `binding_target_reachable`
 * takes the spec nodes with the target's id that hold a dsp graph and searches each for a matching
 * argument, then for a matching edge amount. Both searches share one walk through nested rack
 * bodies and end at the first match.
 */
#include "kivel/frontier_builder/binding_search.hpp"

#include <vector>

namespace kivel::frontier_builder {
namespace ng = node_graph;
namespace {

// Calls `visit` on every graph, the given one first, then its rack bodies depth first in rack
// order; stops at the first graph for which `visit` answers a match.
template <class Visit>
auto first_in_graphs(const ng::NodeGraph& root, Visit&& visit) -> decltype(visit(root)) {
  std::vector<const ng::NodeGraph*> pending{&root};
  while (!pending.empty()) {
    const ng::NodeGraph* g = pending.back();
    pending.pop_back();
    if (auto found = visit(*g)) return found;
    // Pushed in reverse because the stack pops its last entry first: racks A, B go on as B, A, so
    // A and the racks inside it are visited before B.
    for (auto r = g->racks.rbegin(); r != g->racks.rend(); ++r) pending.push_back(&r->body);
  }
  return {};
}

}  // namespace

bool lint_binding_arg_search(const ng::NodeGraph& graph, std::string_view arg, const wire::SlotWire& wire) {
  return first_in_graphs(graph, [&](const ng::NodeGraph& g) {
    for (const ng::Node& n : g.nodes) {
      const auto state = n.arg_wire(arg);
      if (state && state->wire && *state->wire == wire) return true;
    }
    return false;
  });
}

// The result points into `graph`, so it must not outlive that graph or a change to its edges; null
// means no match.
const ng::Edge* lint_binding_wire_search(const ng::NodeGraph& graph, const wire::SlotWire& wire) {
  return first_in_graphs(graph, [&](const ng::NodeGraph& g) -> const ng::Edge* {
    for (const ng::Edge& e : g.edges) {
      if (e.amount.wire() && *e.amount.wire() == wire) return &e;
    }
    return nullptr;
  });
}

bool binding_target_reachable(const spec::KivelSpec& spec, const spec::ParamTarget& target) {
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.id != target.node_id || !n.dsp) continue;
    if (lint_binding_arg_search(*n.dsp, target.arg, target.param)) return true;
    if (lint_binding_wire_search(*n.dsp, target.param) != nullptr) return true;
  }
  return false;
}

}  // namespace kivel::frontier_builder
