// Feedback loop compilation: a loop with a plain delay becomes a chunked feedback unit whose ring
// stands in for the delay; any other loop runs one sample at a time inside the library's
// feedback unit.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "internal.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_exec/chunked_feedback.hpp"
#include "kivel/dsp_exec/plan.hpp"

namespace kivel::node_graph {

namespace an = audio_node;

namespace compile_detail {

namespace {

// The loop member whose place the ring takes, with the time handed to ChunkedFeedback::create. The
// time is clamped already, but it may still be NaN.
struct DelayChoice {
  NodeId id;
  double seconds;
};

// The delay argument of a node when it can become the loop's ring: a plain stored number, no
// modulation edge into it, not synced to a note division.
std::optional<double> ring_delay(const NodeGraph& graph, const Node& node) {
  const dsp_ir::ArgSpec* spec = nullptr;
  for (const auto& a : node.op->args) {
    if (a.role == dsp_ir::ArgRole::delay_time) {
      spec = &a;
      break;
    }
  }
  if (!spec) return std::nullopt;
  const ArgState* state = node.find_arg(spec->name);
  if (!state || state->wire) return std::nullopt;
  // The ring gets its length once, when the unit is created, so a time that an edge could move
  // while running can't be served by it. Edges into other parameters of the node don't matter
  // here.
  for (const Edge& e : graph.edges) {
    if (e.to == node.id && e.inlet.is_param(spec->name)) return std::nullopt;
  }
  if (const StructArg* sync = node.find_struct("sync")) {
    if (const auto* mode = std::get_if<dsp_ir::SyncMode>(&sync->value); mode && mode->is_locked()) return std::nullopt;
  }
  // The ring never grows past the op's own maximum nor the loop unit's limit, whatever the
  // stored number says.
  const double cap = std::min(spec->kind.max, dsp_exec::kMaxLoopDelaySeconds);
  double seconds = state->value;
  // NaN skips the clamp and goes back as a real answer, not as nullopt, so the node still counts
  // as a candidate in choose_delay. With a cap of 2.0, a stored 5.0 becomes 2.0 and -1.0 becomes
  // 0.0.
  if (std::isnan(seconds)) return seconds;
  return std::clamp(seconds, 0.0, cap);
}

// Picks the member with the longest usable delay, or nothing when no member qualifies, which sends
// the loop to fallback_loop. The comparison is strict, so a tie keeps the earlier member: times
// 0.2, 0.5, 0.5 choose the second.
std::optional<DelayChoice> choose_delay(const NodeGraph& graph, const std::vector<NodeId>& members) {
  std::optional<DelayChoice> best;
  for (NodeId id : members) {
    const Node* node = graph.node(id);
    if (!node) continue;
    auto d = ring_delay(graph, *node);
    if (!d) continue;
    // Total order of doubles: a NaN time sorts above every number (the loop unit then runs a
    // one-sample ring).
    auto key = [](double v) { return std::isnan(v) ? std::numeric_limits<double>::infinity() : v; };
    if (!best || key(*d) > key(best->seconds)) best = DelayChoice{id, *d};
  }
  return best;
}

bool edge_from(const NodeGraph& graph, NodeId from, NodeId to) {
  for (const Edge& e : graph.edges) {
    if (e.to == to && e.inlet.is_audio() && e.from.node == from) return true;
  }
  return false;
}

// What is known while chunked_loop lays out its plan. step_of and tail_step fill up as steps are
// added, so taps() can name just the steps recorded before the call. The graph and loop are held
// by reference and must outlive it.
struct LoopPlan {
  const NodeGraph& graph;
  const FeedbackLoop& loop;
  NodeId delay;
  std::unordered_map<NodeId, std::size_t, NodeIdHash> step_of;
  std::optional<std::size_t> tail_step;

  // Taps of one body node's audio input.
  GraphCompiled<std::vector<dsp_exec::Tap>> taps(NodeId b) const {
    std::vector<dsp_exec::Tap> out;
    bool outside_taken = false;
    for (const Edge& e : graph.edges) {
      if (e.to != b || !e.inlet.is_audio()) continue;
      const bool member = e.from.node && loop.members.contains(*e.from.node);
      // This test has to come before the one for the delay. When the tail is the delay itself, the
      // edge back to the head must read the tick step; the next branch would give it plain input
      // 1, without the one-sample delay.
      if (member && *e.from.node == loop.tail && (b == loop.head || b == delay)) {
        if (!tail_step) return std::unexpected(net_failure("feedback loop", "the tail step must precede the head"));
        out.push_back(dsp_exec::Tap::step(*tail_step, 0));
      } else if (member && *e.from.node == delay) {
        out.push_back(dsp_exec::Tap::input(1));
      } else if (member) {
        auto it = step_of.find(*e.from.node);
        if (it == step_of.end()) return std::unexpected(net_failure("feedback loop", "a loop member has no step"));
        out.push_back(dsp_exec::Tap::step(it->second, 0));
      } else if (!outside_taken) {
        // compile_feedback_loops gives the finished unit loop.head_sources as its sources, so
        // input 0 already stands for all of them. With two outside edges into the head, a second
        // tap would list that same input twice.
        outside_taken = true;
        out.push_back(dsp_exec::Tap::input(0));
      }
    }
    return out;
  }
};

// The chunked unit of a loop with a delay member, or none when a member is not one-in, one-out.
GraphCompiled<UnitPtr> chunked_loop(const NodeGraph& graph, CompileCtx& ctx, const FeedbackLoop& loop,
                                    const std::vector<NodeId>& members, DelayChoice delay, bool& fall_back) {
  // Body order: from the member the delay feeds, around to the delay.
  std::vector<NodeId> body;
  // Follows one audio successor, the first in the order of members. A delay that feeds itself
  // returns itself at once, which leaves the body empty.
  auto next_after = [&](NodeId from) -> std::optional<NodeId> {
    for (NodeId m : members) {
      if (edge_from(graph, from, m)) return m;
    }
    return std::nullopt;
  };
  std::optional<NodeId> current = next_after(delay.id);
  while (true) {
    if (!current) return std::unexpected(GraphCompileError::unresolved_cycle());
    if (*current == delay.id) break;
    // Stops a walk that circles without meeting the delay. With delay 3 and edges 3→1, 1→2, 2→1,
    // 2→3, the walk goes 1, 2, 1 and then ends here with three entries, since 1 is found before 3.
    if (body.size() >= members.size()) return std::unexpected(GraphCompileError::unresolved_cycle());
    body.push_back(*current);
    current = next_after(*current);
  }
  // Input 0 is the signal from outside and input 1 the ring's output. Output 0 is what the loop
  // delivers and output 1 what is written into the ring.
  dsp_exec::Plan plan(2, 2);
  LoopPlan lp{graph, loop, delay.id, {}, std::nullopt};
  // The delay never appears in the body, so when it is the tail its tick step must be added up
  // front, before the head asks for it.
  if (loop.tail == delay.id) {
    const std::size_t s = plan.add_step(std::make_unique<an::TickDelay>());
    (void)plan.set_input_taps(s, 0, {dsp_exec::Tap::input(1)});
    lp.tail_step = s;
  }
  for (NodeId m : body) {
    auto unit = build_node_unit_in(graph, m, false, ctx);
    if (!unit) return std::unexpected(std::move(unit.error()));
    // An empty unit is not an error: the caller tests for it and builds the loop with
    // fallback_loop instead.
    if ((*unit)->inputs() != 1 || (*unit)->outputs() != 1) {
      fall_back = true;
      return UnitPtr{};
    }
    // Taps are resolved before this member's own step is recorded. In a loop head→delay→tail→head
    // the walk starts after the delay, so the tail and its tick exist by the time the head needs
    // them.
    auto taps = lp.taps(m);
    if (!taps) return std::unexpected(std::move(taps.error()));
    const std::size_t s = plan.add_step(std::move(*unit));
    (void)plan.set_input_taps(s, 0, std::move(*taps));
    lp.step_of.emplace(m, s);
    if (m == loop.tail) {
      const std::size_t t = plan.add_step(std::make_unique<an::TickDelay>());
      (void)plan.set_input_taps(t, 0, {dsp_exec::Tap::step(s, 0)});
      lp.tail_step = t;
    }
  }
  if (loop.tail == delay.id) {
    (void)plan.set_output_taps(0, {dsp_exec::Tap::input(1)});
  } else {
    // Output 0 takes the tail's own step, not its tick, so the extra sample of delay stays inside
    // the loop.
    auto it = lp.step_of.find(loop.tail);
    if (it == lp.step_of.end()) return std::unexpected(GraphCompileError::unresolved_cycle());
    (void)plan.set_output_taps(0, {dsp_exec::Tap::step(it->second, 0)});
  }
  // The delay's unit is never built. Its audio inputs become output 1, which feeds the ring that
  // replaces it.
  auto ring_in = lp.taps(delay.id);
  if (!ring_in) return std::unexpected(std::move(ring_in.error()));
  (void)plan.set_output_taps(1, std::move(*ring_in));
  auto built = dsp_exec::Plan::build(std::move(plan));
  if (!built) return std::unexpected(net_failure("feedback loop body", built.error().message()));
  auto unit = dsp_exec::ChunkedFeedback::create(std::move(*built), delay.seconds);
  if (!unit) return std::unexpected(net_failure("feedback loop", unit.error().message()));
  return UnitPtr(std::move(*unit));
}

GraphCompiled<UnitPtr> fallback_loop(const NodeGraph& graph, CompileCtx& ctx, const FeedbackLoop& loop,
                                     const std::vector<NodeId>& members) {
  std::vector<NodeStep> records;
  for (NodeId m : members) {
    auto unit = build_node_unit_in(graph, m, false, ctx);
    if (!unit) return std::unexpected(std::move(unit.error()));
    // The head reads just the graph input: its edge from the tail is left out because an::Feedback
    // closes the loop around the assembled body. The other members keep their real sources.
    std::vector<Source> sources =
        m == loop.head ? std::vector<Source>{Source::graph_input()} : graph.audio_sources(m);
    records.push_back({m, std::move(sources), std::move(*unit)});
  }
  auto body = assemble_net(std::move(records), loop.tail);
  if (!body) return body;
  if ((*body)->inputs() != 1 || (*body)->outputs() != 1) {
    return std::unexpected(GraphCompileError::feedback_body_arity(static_cast<std::uint32_t>((*body)->inputs()),
                                                                  static_cast<std::uint32_t>((*body)->outputs())));
  }
  return UnitPtr(std::make_unique<an::Feedback>(std::move(*body)));
}

}  // namespace

// Turns each loop into a single step beside the steps of the nodes outside, then assembles them
// all. Loop members must be kept out of the outside list, or they would be built a second time as
// ordinary nodes.
GraphCompiled<UnitPtr> compile_feedback_loops(const NodeGraph& graph, CompileCtx& ctx, const NodeSet& reachable,
                                              const std::vector<FeedbackLoop>& loops, NodeId output) {
  NodeSet in_loops;
  for (const auto& loop : loops) in_loops.insert(loop.members.begin(), loop.members.end());
  std::vector<NodeId> outside;
  for (NodeId id : sorted_ids(reachable)) {
    if (!in_loops.contains(id)) outside.push_back(id);
  }
  auto steps = collect_node_steps(graph, outside, ctx);
  if (!steps) return std::unexpected(std::move(steps.error()));
  for (const auto& loop : loops) {
    const std::vector<NodeId> members = sorted_ids(loop.members);
    UnitPtr unit;
    if (auto delay = choose_delay(graph, members)) {
      bool fall_back = false;
      auto chunked = chunked_loop(graph, ctx, loop, members, *delay, fall_back);
      if (!chunked) return std::unexpected(std::move(chunked.error()));
      unit = std::move(*chunked);
    }
    // Covers both ways to get here without a unit: no member had a usable delay, or a body member
    // was not one-in, one-out.
    if (!unit) {
      auto fb = fallback_loop(graph, ctx, loop, members);
      if (!fb) return std::unexpected(std::move(fb.error()));
      unit = std::move(*fb);
    }
    // The step carries the tail's id, so a node that reads the tail gets the loop's output.
    steps->push_back({loop.tail, loop.head_sources, std::move(unit)});
  }
  return assemble_plan(std::move(*steps), output);
}

}  // namespace compile_detail

}  // namespace kivel::node_graph
