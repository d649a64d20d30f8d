// Network assembly: one unit per leaf node with its modulation parameter networks, and the
// wiring of node steps into an execution plan or a library network.
#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "internal.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_exec/plan.hpp"
#include "kivel/node_graph/leaf_view.hpp"
#include "kivel/node_graph/routes.hpp"

namespace kivel::node_graph {

namespace an = audio_node;
using compile_detail::CompileCtx;
using audio_node::SharedValue;

namespace compile_detail {

GraphCompileError net_failure(std::string_view what, std::string_view detail) {
  return GraphCompileError::of_leaf(DspCompileError::net_composition({}, fmt::format("{}: {}", what, detail)));
}

}  // namespace compile_detail

namespace {

using compile_detail::net_failure;

GraphCompiled<an::NetPtr> net_of(an::NetResult result) {
  if (!result) return std::unexpected(net_failure("network", result.error().message()));
  return std::move(*result);
}

// One output: a two-output unit is averaged.
GraphCompiled<an::NetPtr> mono_network(UnitPtr unit) {
  if (unit->outputs() == 2) return net_of(an::series(std::move(unit), std::make_unique<an::Average>()));
  return net_of(an::Net::wrap(std::move(unit)));
}

bool is_amplitude_look_through(const Op& op) {
  return op->category == dsp_ir::OpCategory::amp && op->emits == dsp_ir::SignalDomain::passthrough;
}

bool uses_live_cell(std::string_view op) { return op == "phasor" || op == "lfo" || op == "curve"; }

GraphCompiled<UnitPtr> metered(const CompileScope& scope, NodeId id, UnitPtr unit) {
  if (!scope.meter) return unit;
  auto wrapped = scope.meter->wrap(id.value, std::move(unit));
  if (!wrapped) return std::unexpected(net_failure("node meter", wrapped.error().message()));
  return UnitPtr(std::move(*wrapped));
}

struct Term {
  UnitPtr unit;
  bool scaled = false;
};

// The network of one modulation source: compiled once per compile, cloned for later uses.
GraphCompiled<UnitPtr> source_network(const NodeGraph& graph, NodeId source, CompileCtx& ctx) {
  if (auto it = ctx.sources.find(source); it != ctx.sources.end()) return it->second->clone();
  if (ctx.visiting.contains(source)) {
    return std::unexpected(GraphCompileError::modulator(
        fmt::format("node {} modulates itself through a cycle of modulation edges", to_string(source))));
  }
  if (ctx.depth >= kMaxModulationDepth) {
    return std::unexpected(GraphCompileError::modulator(
        fmt::format("modulation nests deeper than {} levels at node {}", kMaxModulationDepth, to_string(source))));
  }
  ctx.visiting.insert(source);
  ++ctx.depth;
  auto unit = compile_detail::compile_subgraph_in(graph, source, ctx);
  --ctx.depth;
  ctx.visiting.erase(source);
  if (!unit) return unit;
  ctx.sources.emplace(source, (*unit)->clone());
  return unit;
}

// The param unit of one modulated argument: raw terms summed, or base + scaled terms clamped.
GraphCompiled<UnitPtr> param_unit(const NodeGraph& graph, const Node& node, std::string_view name,
                                  const std::vector<std::pair<Source, ModAmount>>& edges, CompileCtx& ctx,
                                  SourceClassMemo& memo) {
  const dsp_ir::ArgSpec* spec = node.op->arg(name);
  if (!spec) {
    return std::unexpected(GraphCompileError::modulator(
        fmt::format("node {} ({}) has no param {} to modulate", to_string(node.id), node.op.name(), name)));
  }
  const auto range = spec->kind.range();
  if (!range) {
    return std::unexpected(GraphCompileError::modulator(fmt::format(
        "node {} ({}): param {} is an enum \u2014 not a modulatable range", to_string(node.id), node.op.name(), name)));
  }
  const double span = range->second - range->first;
  const float span32 = static_cast<float>(span);
  const float lo = static_cast<float>(range->first);
  const float hi = static_cast<float>(range->second);
  const bool signal_input = spec->role == dsp_ir::ArgRole::signal_inlet;

  std::vector<Term> terms;
  for (const auto& [source, amount] : edges) {
    if (source.is_graph_input()) {
      return std::unexpected(GraphCompileError::modulator(fmt::format(
          "node {}'s param {} is wired to the raw graph input \u2014 wire it through a generator/follower node "
          "instead",
          to_string(node.id), name)));
    }
    auto unit = source_network(graph, *source.node, ctx);
    if (!unit) return std::unexpected(std::move(unit.error()));
    bool raw = signal_input;
    if (!raw) {
      std::vector<NodeId> visiting;
      const std::uint8_t cls = source_class(graph, source, memo, visiting);
      raw = cls != kSourceAudio && cls != kSourceControl;
    }
    if (raw) {
      terms.push_back({std::move(*unit), false});
      continue;
    }
    auto mono = mono_network(std::move(*unit));
    if (!mono) return std::unexpected(std::move(mono.error()));
    std::optional<SharedValue> live;
    if (amount.wire()) live = ctx.resolver.resolve_slot(amount.wire()->to_wire_string());
    // A depth on a lane scales as the fixed depth does, so that binding it changes nothing at rest;
    // its cell reads as a fixed depth is stored, within -1..1 and a non-finite value as 0, whoever
    // wrote the cell.
    if (live) live = live->bounded(-1.0f, 1.0f, 0.0f);
    GraphCompiled<an::NetPtr> term =
        live ? net_of(an::series(std::move(*mono), std::make_unique<an::SharedScale>(*live, span32)))
             : net_of(an::series(std::move(*mono),
                                 std::make_unique<an::Scale>(static_cast<float>(amount.depth()) * span32)));
    if (!term) return std::unexpected(std::move(term.error()));
    terms.push_back({std::move(*term), true});
  }

  const bool any_scaled = std::any_of(terms.begin(), terms.end(), [](const Term& t) { return t.scaled; });
  std::vector<UnitPtr> units;
  if (!any_scaled) {
    for (auto& t : terms) units.push_back(std::move(t.unit));
    return sum_units(std::move(units));
  }
  bool any_raw = false;
  for (auto& t : terms) {
    if (t.scaled) continue;
    any_raw = true;
    auto mono = mono_network(std::move(t.unit));
    if (!mono) return std::unexpected(std::move(mono.error()));
    units.push_back(std::move(*mono));
  }
  if (!any_raw) {
    // The node's own setting is the base the scaled terms move around: what it plays with no
    // route, so that a route of depth 0 changes nothing (an unset argument plays its catalogue
    // default; one without a default has only its minimum to stand on).
    const ArgState* state = node.find_arg(name);
    std::optional<SharedValue> base_live;
    if (state && state->wire) base_live = dsp_compile::resolve_arg_slot(ctx.resolver, state->wire->to_wire_string(), spec);
    if (base_live) {
      units.push_back(std::make_unique<an::SharedReader>(*base_live));
    } else {
      units.push_back(std::make_unique<an::Constant>(static_cast<float>(node.arg_played(name).value_or(range->first))));
    }
  }
  for (auto& t : terms) {
    if (t.scaled) units.push_back(std::move(t.unit));
  }
  auto sum = sum_units(std::move(units));
  if (!sum) return sum;
  auto clamped = net_of(an::series(std::move(*sum), std::make_unique<an::Clamp>(lo, hi)));
  if (!clamped) return std::unexpected(std::move(clamped.error()));
  UnitPtr result = std::move(*clamped);
  if (ctx.scope.live && span > 0.0) {
    auto tap = dsp_exec::ModTap::normalised(ctx.scope.live->register_arg(node.id.value, std::string(name)),
                                            std::move(result), lo, hi);
    if (!tap) return std::unexpected(net_failure("live value tap", tap.error().message()));
    result = std::move(*tap);
  }
  return result;
}

GraphCompiled<UnitPtr> leaf_unit(const dsp_ir::DspExpr& expr, dsp_compile::BindingContext& bctx, CompileCtx& ctx,
                                 NodeId id) {
  auto unit = dsp_compile::build_leaf(expr, ctx.resolver, bctx, {});
  if (!unit) return std::unexpected(GraphCompileError::of_leaf(std::move(unit.error())));
  if (!*unit) return std::unexpected(GraphCompileError::composition_op(id));
  return std::move(*unit);
}

}  // namespace

namespace compile_detail {

GraphLookup::GraphLookup(const NodeGraph& graph) : graph_(&graph) {
  std::uint32_t max_id = 0;
  for (const Node& n : graph.nodes) max_id = std::max(max_id, n.id.value);
  for (const Edge& e : graph.edges) max_id = std::max(max_id, e.to.value);
  slots_.prepare(max_id, graph.nodes.size());
  nodes_.reserve(graph.nodes.size());
  auto slot_of = [&](NodeId id) {
    const auto [slot, fresh] = slots_.add(id.value, static_cast<std::uint32_t>(nodes_.size()));
    if (fresh) nodes_.push_back(nullptr);
    return slot;
  };
  for (const Node& n : graph.nodes) {
    const std::uint32_t s = slot_of(n.id);
    if (!nodes_[s]) nodes_[s] = &n;
  }
  // Incoming edges per slot in edge order, counted first and then filled.
  std::vector<std::uint32_t> target(graph.edges.size());
  for (std::size_t e = 0; e < graph.edges.size(); ++e) target[e] = slot_of(graph.edges[e].to);
  into_off_.assign(nodes_.size() + 1, 0);
  for (const std::uint32_t t : target) ++into_off_[t + 1];
  for (std::size_t s = 0; s < nodes_.size(); ++s) into_off_[s + 1] += into_off_[s];
  into_.resize(graph.edges.size());
  std::vector<std::uint32_t> fill(into_off_.begin(), into_off_.end() - 1);
  for (std::size_t e = 0; e < graph.edges.size(); ++e) into_[fill[target[e]]++] = &graph.edges[e];
}

const Node* GraphLookup::node(NodeId id) const {
  const std::uint32_t s = slots_.find(id.value);
  return s == detail::kNone ? nullptr : nodes_[s];
}

std::span<const Edge* const> GraphLookup::into(NodeId id) const {
  const std::uint32_t s = slots_.find(id.value);
  if (s == detail::kNone) return {};
  return {into_.data() + into_off_[s], into_off_[s + 1] - into_off_[s]};
}

std::vector<Source> GraphLookup::sources(NodeId id, const Inlet& inlet) const {
  std::vector<Source> out;
  for (const Edge* e : into(id))
    if (e->inlet == inlet) out.push_back(e->from);
  return out;
}

GraphCompiled<UnitPtr> build_node_unit_in(const NodeGraph& graph, NodeId id, bool amplitude_switch,
                                          CompileCtx& ctx) {
  const std::uint32_t factor = std::max<std::uint32_t>(ctx.scope.oversample, 1);
  const GraphLookup* lookup = ctx.lookup_for(graph);
  const Node* node = lookup ? lookup->node(id) : graph.node(id);
  if (node && !node->enabled) {
    // A disabled node passes its input, or is silent when it has none.
    auto replacement = node->op->inputs > 0 ? dsp_ir::make_leaf(dsp_ir::ExprKind::Pass, {})
                                            : dsp_ir::make_leaf(dsp_ir::ExprKind::Dc, {{"value", 0.0}});
    if (!replacement) return std::unexpected(net_failure("disabled node", replacement.error().message()));
    dsp_compile::BindingContext bctx;
    bctx.oversample = factor;
    bctx.amplitude_switch = amplitude_switch;
    auto unit = leaf_unit(*replacement, bctx, ctx, id);
    if (!unit) return unit;
    return metered(ctx.scope, id, std::move(*unit));
  }
  std::optional<LeafView> view;
  if (lookup && node) {
    view = LeafView::of(graph, *node, lookup->into(id));
  } else {
    view = LeafView::of(graph, id);
  }
  if (!view || !node) {
    return std::unexpected(GraphCompileError::modulator(fmt::format("node {} has no catalog op", to_string(id))));
  }
  auto expr = view->to_expr();
  if (!expr) return std::unexpected(GraphCompileError::modulator(std::move(expr.error())));

  std::map<std::string, std::vector<std::pair<Source, ModAmount>>, std::less<>> groups;
  if (lookup) {
    for (const Edge* e : lookup->into(id))
      if (e->inlet.param) groups[*e->inlet.param].emplace_back(e->from, e->amount);
  } else {
    for (const Edge& e : graph.edges) {
      if (e.to == id && e.inlet.param) groups[*e.inlet.param].emplace_back(e.from, e.amount);
    }
  }
  SourceClassMemo memo;
  dsp_compile::BindingContext bctx;
  for (const auto& [name, edges] : groups) {
    auto unit = param_unit(graph, *node, name, edges, ctx, memo);
    if (!unit) return std::unexpected(std::move(unit.error()));
    bctx.param_units.emplace(name, std::move(*unit));
  }
  if (ctx.scope.live && uses_live_cell(node->op.name())) bctx.live_cell = ctx.scope.live->register_node(id.value);
  bctx.oversample = factor;
  bctx.amplitude_switch = amplitude_switch;
  auto unit = leaf_unit(*expr, bctx, ctx, id);
  if (!unit) return unit;
  UnitPtr result = std::move(*unit);
  if (factor >= 2 && needs_am_oversampling(graph, id)) result = dsp_compile::oversample_unit(std::move(result), factor);
  return metered(ctx.scope, id, std::move(result));
}

GraphCompiled<std::vector<NodeStep>> collect_node_steps(const NodeGraph& graph, const std::vector<NodeId>& ids,
                                                         CompileCtx& ctx) {
  std::vector<NodeStep> steps;
  steps.reserve(std::max<std::size_t>(ids.size(), 4));
  for (NodeId id : ids) {
    auto unit = build_node_unit_in(graph, id, false, ctx);
    if (!unit) return std::unexpected(std::move(unit.error()));
    const GraphLookup* lookup = ctx.lookup_for(graph);
    steps.push_back({id, lookup ? lookup->sources(id, Inlet::audio()) : graph.audio_sources(id), std::move(*unit)});
  }
  return steps;
}

}  // namespace compile_detail

GraphCompiled<UnitPtr> build_node_unit(const NodeGraph& graph, NodeId id, const LeafResolver& resolver,
                                       bool amplitude_switch, const CompileScope& scope) {
  CompileCtx ctx{resolver, scope, {}, {}, 0, nullptr};
  return compile_detail::build_node_unit_in(graph, id, amplitude_switch, ctx);
}

bool needs_am_oversampling(const NodeGraph& graph, NodeId id) {
  const Node* node = graph.node(id);
  if (!node || !is_amplitude_look_through(node->op)) return false;
  SourceClassMemo memo;
  for (const Edge& e : graph.edges) {
    if (e.to != id || !e.inlet.param) continue;
    std::vector<NodeId> visiting;
    if (source_class(graph, e.from, memo, visiting) == kSourceAudio) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------------------------

namespace compile_detail {

namespace {

// The step units and source lists were built one after another and are cold by the time the plan
// is laid out; a pass that reads them asks for the one this many steps ahead.
constexpr std::size_t kUnitsAhead = 8;

void prefetch_unit(const NodeStep& step) { __builtin_prefetch(step.unit.get()); }
void prefetch_sources(const NodeStep& step) { __builtin_prefetch(step.sources.data()); }

}  // namespace

StepChannels step_channels(const std::vector<NodeStep>& steps) {
  StepChannels plan;
  // Dense slots for the step ids and every id a source names; per slot its first step.
  std::uint32_t max_id = 0;
  std::size_t named = 0;
  for (std::size_t k = 0; k < steps.size(); ++k) {
    if (k + kUnitsAhead < steps.size()) prefetch_sources(steps[k + kUnitsAhead]);
    const NodeStep& s = steps[k];
    max_id = std::max(max_id, s.id.value);
    for (const Source& x : s.sources) {
      if (x.node) max_id = std::max(max_id, x.node->value);
    }
    named += 1 + s.sources.size();
  }
  detail::IdSlots& slots = plan.slots;
  slots.prepare(max_id, named);
  std::vector<NodeId>& ids = plan.ids;
  std::vector<const NodeStep*> step_at;
  ids.reserve(steps.size());
  step_at.reserve(steps.size());
  auto slot_of = [&](NodeId id) {
    const auto [slot, fresh] = slots.add(id.value, static_cast<std::uint32_t>(ids.size()));
    if (fresh) {
      ids.push_back(id);
      step_at.push_back(nullptr);
    }
    return slot;
  };
  for (const auto& s : steps) {
    const std::uint32_t slot = slot_of(s.id);
    if (!step_at[slot]) step_at[slot] = &s;
  }
  for (const auto& s : steps) {
    for (const Source& x : s.sources) {
      if (x.node) slot_of(*x.node);
    }
  }
  bool reads_input = false;
  for (const auto& s : steps) {
    const bool has_input = std::any_of(s.sources.begin(), s.sources.end(), [](const Source& x) { return x.is_graph_input(); });
    reads_input = reads_input || has_input;
    if (has_input && s.unit->inputs() > 1) {
      plan.input_channels = 2;
      break;
    }
  }
  if (plan.input_channels == 0 && reads_input) plan.input_channels = 1;

  // What the walk reads of each slot's step, gathered first in one pass over the steps: whether
  // it has two outputs, and its sources as slots (kNone for the graph input) end to end.
  std::vector<char> wide(ids.size(), 0);
  std::vector<std::uint32_t> first(ids.size() + 1, 0);
  for (std::uint32_t slot = 0; slot < ids.size(); ++slot) {
    if (slot + kUnitsAhead < ids.size() && step_at[slot + kUnitsAhead]) prefetch_unit(*step_at[slot + kUnitsAhead]);
    if (step_at[slot]) {
      wide[slot] = step_at[slot]->unit->outputs() >= 2 ? 1 : 0;
      first[slot + 1] = static_cast<std::uint32_t>(step_at[slot]->sources.size());
    }
  }
  for (std::size_t slot = 0; slot < ids.size(); ++slot) first[slot + 1] += first[slot];
  std::vector<std::uint32_t> read(first[ids.size()]);
  for (std::uint32_t slot = 0; slot < ids.size(); ++slot) {
    if (!step_at[slot]) continue;
    std::uint32_t at = first[slot];
    for (const Source& x : step_at[slot]->sources) {
      read[at++] = x.is_graph_input() ? detail::kNone : slots.find(x.node->value);
    }
  }

  // Iterative depth-first walk: stereo spreads downstream through mono units. 0 is "not yet".
  std::vector<std::uint32_t>& memo = plan.memo;
  memo.assign(ids.size(), 0);
  std::vector<char> visiting(ids.size(), 0);
  struct Frame {
    std::uint32_t slot;
    std::size_t next = 0;
    std::uint32_t c = 1;
  };
  std::vector<Frame> stack;
  auto open = [&](std::uint32_t slot) -> std::optional<std::uint32_t> {
    if (memo[slot] != 0) return memo[slot];
    if (wide[slot]) {
      memo[slot] = 2;
      return 2;
    }
    if (visiting[slot]) return 1u;
    visiting[slot] = 1;
    stack.push_back({slot, 0, 1});
    return std::nullopt;
  };
  for (const auto& root : steps) {
    const std::uint32_t root_slot = slots.find(root.id.value);
    if (memo[root_slot] != 0) continue;
    (void)open(root_slot);
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (first[f.slot] + f.next < first[f.slot + 1]) {
        const std::uint32_t from = read[first[f.slot] + f.next++];
        if (from == detail::kNone) {
          if (plan.input_channels >= 2) f.c = 2;
          continue;
        }
        if (auto v = open(from)) {
          if (*v >= 2) stack.back().c = 2;
        }
        continue;
      }
      const Frame done = f;
      stack.pop_back();
      visiting[done.slot] = 0;
      memo[done.slot] = done.c;
      if (!stack.empty() && done.c >= 2) stack.back().c = 2;
    }
  }
  return plan;
}

}  // namespace compile_detail

ChannelPlan channel_plan(const std::vector<NodeStep>& steps) {
  const compile_detail::StepChannels dense = compile_detail::step_channels(steps);
  ChannelPlan plan;
  plan.input_channels = dense.input_channels;
  plan.channels.reserve(dense.ids.size());
  for (std::uint32_t slot = 0; slot < dense.ids.size(); ++slot) {
    if (dense.memo[slot] != 0) plan.channels.emplace(dense.ids[slot], dense.memo[slot]);
  }
  return plan;
}

UnitPtr to_stereo(UnitPtr unit) {
  const std::size_t i = unit->inputs();
  const std::size_t o = unit->outputs();
  if (o >= 2) return unit;
  if (i == 0 && o == 1) {
    auto r = an::series(std::move(unit), std::make_unique<an::Split>(2));
    if (r) return std::move(*r);
    return std::make_unique<an::Net>(0, 2);
  }
  if (i == 1 && o == 1) {
    UnitPtr copy = unit->clone();
    auto r = an::stack(std::move(unit), std::move(copy));
    if (r) return std::move(*r);
    return std::make_unique<an::Net>(2, 2);
  }
  return unit;
}

GraphCompiled<UnitPtr> sum_units(std::vector<UnitPtr> units) {
  if (units.empty()) return std::unexpected(net_failure("sum of units", "no units"));
  if (units.size() == 1) return std::move(units.front());
  std::size_t m = 0;
  for (const auto& u : units) m = std::max(m, u->inputs());
  auto net = std::make_unique<an::Net>(m, 1);
  std::vector<an::NodeId> ids;
  for (auto& u : units) {
    const std::size_t inputs = u->inputs();
    auto id = net->push(std::move(u));
    if (!id) return std::unexpected(net_failure("sum of units", id.error().message()));
    if (m == 1 && inputs == 1) {
      if (auto c = net->connect_input(0, *id, 0); !c) return std::unexpected(net_failure("sum of units", c.error().message()));
    }
    ids.push_back(*id);
  }
  auto adder = [&](auto a_src, an::NodeId b) -> std::expected<an::NodeId, an::NetError> {
    auto id = net->push(std::make_unique<an::Adder>());
    if (!id) return id;
    if (auto c = a_src(*id); !c) return std::unexpected(c.error());
    if (auto c = net->connect(b, 0, *id, 1); !c) return std::unexpected(c.error());
    return id;
  };
  auto last = adder([&](an::NodeId t) { return net->connect(ids[0], 0, t, 0); }, ids[1]);
  if (!last) return std::unexpected(net_failure("sum of units", last.error().message()));
  for (std::size_t k = 2; k < ids.size(); ++k) {
    const an::NodeId prev = *last;
    last = adder([&](an::NodeId t) { return net->connect(prev, 0, t, 0); }, ids[k]);
    if (!last) return std::unexpected(net_failure("sum of units", last.error().message()));
  }
  if (auto c = net->connect_output(*last, 0, 0); !c) return std::unexpected(net_failure("sum of units", c.error().message()));
  if (auto c = net->commit(); !c) return std::unexpected(net_failure("sum of units", c.error().message()));
  return UnitPtr(std::move(net));
}

namespace {

// The taps of source_taps; `width_of` gives a node's channel count (0 when unknown) and
// `step_of` its step, if it has one yet.
template <class WidthOf, class StepOf>
GraphCompiled<std::vector<dsp_exec::Tap>> taps_of(const std::vector<Source>& sources, std::size_t input_index,
                                                  std::size_t consumer_inputs, std::uint32_t input_width,
                                                  WidthOf width_of, StepOf step_of) {
  auto channel = [&](std::size_t width) -> std::size_t {
    return consumer_inputs < 2 ? 0 : std::min(std::max<std::size_t>(width, 1) - 1, input_index);
  };
  std::vector<dsp_exec::Tap> taps;
  taps.reserve(sources.size());
  for (const Source& s : sources) {
    if (s.is_graph_input()) {
      taps.push_back(dsp_exec::Tap::input(channel(input_width)));
      continue;
    }
    const std::optional<std::size_t> st = step_of(*s.node);
    if (!st) return std::unexpected(GraphCompileError::unresolved_cycle());
    const std::uint32_t w = width_of(*s.node);
    taps.push_back(dsp_exec::Tap::step(*st, w == 0 ? 0 : channel(w)));
  }
  return taps;
}

}  // namespace

GraphCompiled<UnitPtr> assemble_plan(std::vector<NodeStep> steps, NodeId output) {
  const compile_detail::StepChannels channels = compile_detail::step_channels(steps);
  return compile_detail::assemble_plan_with(std::move(steps), output, channels);
}

namespace compile_detail {

GraphCompiled<UnitPtr> assemble_plan_with(std::vector<NodeStep> steps, NodeId output, const StepChannels& channels) {
  constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);
  bool stereo_out = false;
  for (std::size_t p = 0; p < steps.size() && !stereo_out; ++p) {
    if (p + kUnitsAhead < steps.size()) prefetch_unit(steps[p + kUnitsAhead]);
    stereo_out = steps[p].unit->outputs() >= 2;
  }
  // Per slot the position of the first step with that id, then (as steps are added) its plan step.
  std::vector<std::size_t> position(channels.ids.size(), kNoStep);
  for (std::size_t p = 0; p < steps.size(); ++p) {
    const std::uint32_t slot = channels.slot(steps[p].id);
    if (slot != detail::kNone && position[slot] == kNoStep) position[slot] = p;
  }
  auto position_of = [&](const Source& s) {
    const std::uint32_t slot = channels.slot(*s.node);
    return slot == detail::kNone ? kNoStep : position[slot];
  };
  // Each step's successors as one flat list, in source order per step.
  std::vector<std::size_t> indegree(steps.size(), 0);
  std::vector<std::size_t> first(steps.size() + 1, 0);
  for (std::size_t p = 0; p < steps.size(); ++p) {
    for (const Source& s : steps[p].sources) {
      if (s.is_graph_input()) continue;
      const std::size_t from = position_of(s);
      if (from == kNoStep) continue;
      ++indegree[p];
      ++first[from + 1];
    }
  }
  for (std::size_t p = 0; p < steps.size(); ++p) first[p + 1] += first[p];
  std::vector<std::size_t> successors(first[steps.size()]);
  {
    std::vector<std::size_t> fill(first.begin(), first.end() - 1);
    for (std::size_t p = 0; p < steps.size(); ++p) {
      for (const Source& s : steps[p].sources) {
        if (s.is_graph_input()) continue;
        const std::size_t from = position_of(s);
        if (from != kNoStep) successors[fill[from]++] = p;
      }
    }
  }
  std::vector<std::size_t> stack, order;
  order.reserve(steps.size());
  for (std::size_t p = 0; p < steps.size(); ++p) {
    if (indegree[p] == 0) stack.push_back(p);
  }
  while (!stack.empty()) {
    const std::size_t p = stack.back();
    stack.pop_back();
    order.push_back(p);
    for (std::size_t k = first[p]; k < first[p + 1]; ++k) {
      const std::size_t s = successors[k];
      if (--indegree[s] == 0) stack.push_back(s);
    }
  }
  if (order.size() < steps.size()) return std::unexpected(GraphCompileError::unresolved_cycle());

  auto channels_of = [&](NodeId id) -> std::uint32_t {
    const std::uint32_t c = channels.of(id);
    return c == 0 ? 1 : c;
  };
  dsp_exec::Plan plan(channels.input_channels, stereo_out ? 2 : 1);
  plan.reserve(order.size());
  std::vector<std::size_t> step_at(channels.ids.size(), kNoStep);
  auto step_of = [&](NodeId id) -> std::optional<std::size_t> {
    const std::uint32_t slot = channels.slot(id);
    if (slot == detail::kNone || step_at[slot] == kNoStep) return std::nullopt;
    return step_at[slot];
  };
  auto width_of = [&](NodeId id) { return channels.of(id); };
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + kUnitsAhead < order.size()) prefetch_unit(steps[order[k + kUnitsAhead]]);
    NodeStep& r = steps[order[k]];
    if (channels_of(r.id) == 2 && r.unit->outputs() < 2) r.unit = to_stereo(std::move(r.unit));
    const std::size_t n = r.unit->inputs();
    const std::size_t step = plan.add_step(std::move(r.unit));
    if (const std::uint32_t slot = channels.slot(r.id); slot != detail::kNone && step_at[slot] == kNoStep) {
      step_at[slot] = step;
    }
    for (std::size_t j = 0; j < std::min<std::size_t>(n, 2); ++j) {
      auto taps = taps_of(r.sources, j, n, channels.input_channels, width_of, step_of);
      if (!taps) return std::unexpected(std::move(taps.error()));
      (void)plan.set_input_taps(step, j, std::move(*taps));
    }
  }
  const std::optional<std::size_t> out = step_of(output);
  if (!out) return std::unexpected(GraphCompileError::unresolved_cycle());
  (void)plan.set_output_taps(0, {dsp_exec::Tap::step(*out, 0)});
  if (stereo_out) (void)plan.set_output_taps(1, {dsp_exec::Tap::step(*out, channels_of(output) >= 2 ? 1 : 0)});
  auto built = dsp_exec::Plan::build(std::move(plan));
  if (!built) return std::unexpected(net_failure("execution plan", built.error().message()));
  return UnitPtr(std::move(*built));
}

}  // namespace compile_detail

GraphCompiled<std::vector<dsp_exec::Tap>> source_taps(
    const std::vector<Source>& sources, std::size_t input_index, std::size_t consumer_inputs,
    std::uint32_t input_width, const ChannelPlan& widths,
    const std::unordered_map<NodeId, std::size_t, NodeIdHash>& step_of) {
  auto width_of = [&](NodeId id) -> std::uint32_t {
    auto w = widths.channels.find(id);
    return w == widths.channels.end() ? 0 : w->second;
  };
  auto step_at = [&](NodeId id) -> std::optional<std::size_t> {
    auto st = step_of.find(id);
    if (st == step_of.end()) return std::nullopt;
    return st->second;
  };
  return taps_of(sources, input_index, consumer_inputs, input_width, width_of, step_at);
}

GraphCompiled<UnitPtr> assemble_net(std::vector<NodeStep> steps, NodeId output) {
  const bool stereo = std::any_of(steps.begin(), steps.end(), [](const NodeStep& s) { return s.unit->outputs() >= 2; });
  const ChannelPlan channels = channel_plan(steps);
  auto channels_of = [&](NodeId id) -> std::uint32_t {
    auto it = channels.channels.find(id);
    return it == channels.channels.end() ? 1 : it->second;
  };
  const bool reads_input = std::any_of(steps.begin(), steps.end(), [](const NodeStep& s) {
    return std::any_of(s.sources.begin(), s.sources.end(), [](const Source& x) { return x.is_graph_input(); });
  });
  const std::size_t global_in = stereo ? channels.input_channels : (reads_input ? 1 : 0);
  auto net = std::make_unique<an::Net>(global_in, stereo ? 2 : 1);
  std::unordered_map<NodeId, an::NodeId, NodeIdHash> node_of;
  std::vector<std::size_t> input_counts;
  for (auto& r : steps) {
    if (stereo && channels_of(r.id) == 2 && r.unit->outputs() < 2) r.unit = to_stereo(std::move(r.unit));
    input_counts.push_back(r.unit->inputs());
    auto id = net->push(std::move(r.unit));
    if (!id) return std::unexpected(net_failure("network", id.error().message()));
    node_of.emplace(r.id, *id);
  }
  auto fail = [](const an::NetError& e) { return std::unexpected(net_failure("network", e.message())); };
  // Connects one source's channel port into (target, input).
  auto connect = [&](const Source& s, std::size_t channel, an::NodeId target, std::size_t input)
      -> GraphCompiled<void> {
    if (s.is_graph_input()) {
      const std::size_t ic = std::max<std::size_t>(global_in, 1);
      if (global_in == 0) return {};
      auto c = net->connect_input(std::min(ic - 1, channel), target, input);
      if (!c) return fail(c.error());
      return {};
    }
    auto it = node_of.find(*s.node);
    if (it == node_of.end()) return std::unexpected(GraphCompileError::unresolved_cycle());
    const std::size_t sc = channels_of(*s.node);
    auto c = net->connect(it->second, sc == 0 ? 0 : std::min<std::size_t>(sc - 1, channel), target, input);
    if (!c) return fail(c.error());
    return {};
  };
  for (std::size_t k = 0; k < steps.size(); ++k) {
    const NodeStep& r = steps[k];
    const std::size_t n = input_counts[k];
    if (n == 0 || r.sources.empty()) continue;
    auto found = node_of.find(r.id);
    if (found == node_of.end()) return std::unexpected(GraphCompileError::unresolved_cycle());
    const an::NodeId target = found->second;
    const std::size_t lanes = (stereo && n >= 2) ? 2 : 1;
    for (std::size_t c = 0; c < lanes; ++c) {
      const std::size_t channel = lanes == 1 ? 0 : c;
      if (r.sources.size() == 1) {
        if (auto ok = connect(r.sources[0], channel, target, c); !ok) return std::unexpected(ok.error());
        continue;
      }
      auto first = net->push(std::make_unique<an::Adder>());
      if (!first) return fail(first.error());
      if (auto ok = connect(r.sources[0], channel, *first, 0); !ok) return std::unexpected(ok.error());
      if (auto ok = connect(r.sources[1], channel, *first, 1); !ok) return std::unexpected(ok.error());
      an::NodeId last = *first;
      for (std::size_t s = 2; s < r.sources.size(); ++s) {
        auto next = net->push(std::make_unique<an::Adder>());
        if (!next) return fail(next.error());
        if (auto ok = net->connect(last, 0, *next, 0); !ok) return fail(ok.error());
        if (auto ok = connect(r.sources[s], channel, *next, 1); !ok) return std::unexpected(ok.error());
        last = *next;
      }
      if (auto ok = net->connect(last, 0, target, c); !ok) return fail(ok.error());
    }
  }
  auto out = node_of.find(output);
  if (out == node_of.end()) return std::unexpected(GraphCompileError::unresolved_cycle());
  if (auto ok = net->connect_output(out->second, 0, 0); !ok) return fail(ok.error());
  if (stereo) {
    if (auto ok = net->connect_output(out->second, channels_of(output) >= 2 ? 1 : 0, 1); !ok) return fail(ok.error());
  }
  if (auto ok = net->commit(); !ok) return std::unexpected(GraphCompileError::unresolved_cycle());
  return UnitPtr(std::move(net));
}

}  // namespace kivel::node_graph
