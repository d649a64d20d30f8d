// The compile driver: validation, rack flattening, repairs on a copy, loop analysis and assembly,
// and the mapping of what went wrong onto one error for the AI model.
#include <algorithm>

#include <fmt/format.h>

#include "internal.hpp"
#include "kivel/node_graph/leaf_view.hpp"
#include "kivel/node_graph/rack.hpp"
#include "kivel/node_graph/repair.hpp"
#include "kivel/node_graph/validate.hpp"

namespace kivel::node_graph {

using compile_detail::CompileCtx;

// Each factory sets the kind and only the payload that belongs to it, and the other fields keep
// their defaults. A reader must therefore switch on kind before it touches texts, leaf, text, node
// or the arity counts, as message() does.
GraphCompileError GraphCompileError::invalid(std::vector<std::string> texts) {
  GraphCompileError e;
  e.kind = Kind::Invalid;
  e.texts = std::move(texts);
  return e;
}
GraphCompileError GraphCompileError::of_leaf(DspCompileError error) {
  GraphCompileError e;
  e.kind = Kind::Leaf;
  e.leaf = std::move(error);
  return e;
}
GraphCompileError GraphCompileError::modulator(std::string text) {
  GraphCompileError e;
  e.kind = Kind::Modulator;
  e.text = std::move(text);
  return e;
}
GraphCompileError GraphCompileError::unsupported_feedback(std::string text) {
  GraphCompileError e;
  e.kind = Kind::UnsupportedFeedback;
  e.text = std::move(text);
  return e;
}
GraphCompileError GraphCompileError::feedback_body_arity(std::uint32_t inputs, std::uint32_t outputs) {
  GraphCompileError e;
  e.kind = Kind::FeedbackBodyArity;
  e.inputs = inputs;
  e.outputs = outputs;
  return e;
}
// Sets no field, so it relies on a default-constructed error having the kind UnresolvedCycle.
// Changing that default would change what this factory returns.
GraphCompileError GraphCompileError::unresolved_cycle() { return GraphCompileError{}; }
GraphCompileError GraphCompileError::composition_op(NodeId node) {
  GraphCompileError e;
  e.kind = Kind::CompositionOp;
  e.node = node;
  return e;
}

std::string GraphCompileError::message() const {
  switch (kind) {
    case Kind::Invalid: return fmt::format("graph isn't well-formed: {}", fmt::join(texts, "; "));
    // The leaf is optional, so an error of this kind built without one still gets a readable text.
    case Kind::Leaf: return leaf ? leaf->message() : std::string("leaf compile failed");
    case Kind::Modulator: return fmt::format("modulator: {}", text);
    case Kind::UnsupportedFeedback: return fmt::format("unsupported feedback: {}", text);
    case Kind::FeedbackBodyArity: {
      std::string out = fmt::format("feedback body must be 1\u21921, got {}\u2192{}", inputs, outputs);
      // The stereo hint is added only when a side has more than one channel. A 1→2 body gets it,
      // while a 0→1 body gets just the first sentence, since moving a stereo op would not help
      // there.
      if (inputs > 1 || outputs > 1) {
        out +=
            " \u2014 a stereo op (reverb_stereo / pan / widener / ping_pong) can't sit inside a feedback loop; put "
            "it AFTER the loop instead";
      }
      return out;
    }
    case Kind::UnresolvedCycle: return "the graph still has an unresolved cycle";
    case Kind::CompositionOp: return fmt::format("node {} is a composition op, not a leaf", to_string(node));
  }
  // Reached only when kind holds a value that no case names.
  return "the graph still has an unresolved cycle";
}

namespace {

// Decides which validation findings stop the compile before flattening or repair. Any kind not
// listed counts as non-blocking: it stays in the diagnostics list and the compile goes on, so a
// new kind that must stop the compile has to be added here.
bool is_blocking(DiagnosticKind k) {
  using K = DiagnosticKind;
  switch (k) {
    case K::edge_from_missing:
    case K::edge_to_missing:
    case K::audio_inlet_on_source:
    case K::unknown_param_inlet:
    case K::no_output:
    case K::output_missing:
    case K::dangling_audio_input:
    case K::cross_domain_wire:
    case K::modulation_feedback:
    case K::coupled_feedback_loop:
    case K::multi_entry_loop:
    case K::loop_tail_ambiguous:
    case K::external_signal_into_loop:
    case K::loop_tapped_mid_loop:
    case K::output_inside_loop:
    case K::feedback_arity:
    case K::rack_nested:
    case K::rack_output_missing:
    case K::rack_port_target_missing:
    case K::rack_duplicate_port:
    case K::rack_port_unknown: return true;
    default: return false;
  }
}

// Picks the loop-shape findings that compile_graph reports as unsupported feedback. All of them
// are blocking kinds too. feedback_arity is left out because compile_graph turns it into an error
// of its own before this test runs.
bool is_feedback_kind(DiagnosticKind k) {
  using K = DiagnosticKind;
  return k == K::modulation_feedback || k == K::coupled_feedback_loop || k == K::multi_entry_loop ||
         k == K::loop_tail_ambiguous || k == K::external_signal_into_loop || k == K::loop_tapped_mid_loop ||
         k == K::output_inside_loop;
}

// Turns a compile error into a diagnostic so that synthesize_graph can return one list. Arity,
// cycle and unregistered-slot errors keep a kind of their own; everything else is reduced to its
// message text under net_assembly_error, which compile_graph later reads back from the name field.
GraphDiagnostic as_diagnostic(const GraphCompileError& e) {
  switch (e.kind) {
    case GraphCompileError::Kind::FeedbackBodyArity: return GraphDiagnostic::feedback_arity(e.inputs, e.outputs);
    case GraphCompileError::Kind::UnresolvedCycle: return GraphDiagnostic::residual_cycle();
    case GraphCompileError::Kind::Leaf:
      if (e.leaf && e.leaf->kind == DspCompileError::Kind::SlotNotRegistered) {
        return GraphDiagnostic::bind_unresolved(e.leaf->detail);
      }
      [[fallthrough]];
    default: return GraphDiagnostic::net_assembly_error(e.message());
  }
}

// The structural hash the finished network starts from; fixed, so renders repeat.
constexpr std::uint64_t kCompileSeed = 0;

// Tells whether the graph must be copied for repair at all. One accumulating op or a cycle is
// enough. A missing amp terminus counts only when the resolver supplies a voice gate, so an
// acyclic graph with no accumulating op and no gate is compiled without a copy.
bool needs_repair(const NodeGraph& graph, NodeId output, bool cyclic, bool gate) {
  for (const Node& n : graph.nodes) {
    if (n.op->dc == dsp_ir::DcClass::accumulates) return true;
  }
  if (cyclic) return true;
  return gate && !find_amp_terminus(graph, output);
}

}  // namespace

// Runs validation, rack flattening, repair and assembly in that order and gives either a unit or
// the diagnostics gathered so far. The input is never changed: flat and repaired own the altered
// copies, and g points at the newest one. On success the non-blocking diagnostics and repair notes
// are not returned.
std::expected<UnitPtr, std::vector<GraphDiagnostic>> synthesize_graph(const NodeGraph& input,
                                                                     const LeafResolver& resolver,
                                                                     const CompileScope& scope) {
  std::vector<GraphDiagnostic> d = validate(input);
  if (std::any_of(d.begin(), d.end(), [](const GraphDiagnostic& g) { return is_blocking(g.kind); })) {
    return std::unexpected(std::move(d));
  }
  // Aliases are taken from the input because its racks are read here before flattening. An enabled
  // rack 7 whose body output is node 12 gives alias(7, 12); disabled racks and racks without a
  // body output are skipped.
  if (scope.meter) {
    for (const Rack& rack : input.racks) {
      if (rack.enabled && rack.body.output) scope.meter->alias(rack.id.value, rack.body.output->value);
    }
  }
  // Declared outside the block because g may point into it until the end of the function.
  std::optional<NodeGraph> flat;
  if (!input.racks.empty()) {
    auto flattened = flatten_racks(input);
    if (!flattened) {
      d.push_back(std::move(flattened.error()));
      return std::unexpected(std::move(d));
    }
    flat = std::move(*flattened);
  }
  const NodeGraph* g = flat ? &*flat : &input;
  if (!g->output) {
    // Validation reports a missing output first; this keeps a broken invariant a value.
    d.push_back(GraphDiagnostic::no_output());
    return std::unexpected(std::move(d));
  }
  const bool gate = resolver.voice_gate().has_value();
  std::optional<NodeGraph> repaired;
  bool cyclic = has_audio_cycle(*g, *g->output);
  if (needs_repair(*g, *g->output, cyclic, gate)) {
    repaired = *g;
    auto notes = repair_graph(*repaired, gate);
    d.insert(d.end(), notes.begin(), notes.end());
    if (!repaired->output) {
      d.push_back(GraphDiagnostic::no_output());
      return std::unexpected(std::move(d));
    }
    g = &*repaired;
    // Repair may have changed the wiring, so the earlier answer about cycles can't be reused to
    // choose the branch below.
    cyclic = has_audio_cycle(*g, *g->output);
  }
  const NodeId output = *g->output;
  // Built only after the last change to g, so that it describes the graph that is compiled. The
  // context keeps its address, so it must outlive every compile call below.
  const compile_detail::GraphLookup lookup(*g);
  CompileCtx ctx{resolver, scope, {}, {}, 0, &lookup};
  // Only a starting value; each branch below overwrites it.
  GraphCompiled<UnitPtr> result = std::unexpected(GraphCompileError::unresolved_cycle());
  if (!cyclic) {
    // Without a cycle upstream of the output there is no loop to find: the ancestry's set is
    // not made at all.
    result = compile_detail::compile_subgraph_in(*g, output, ctx);
  } else {
    const NodeSet ancestry = audio_ancestry(*g, output);
    auto loops = find_loops(*g, ancestry);
    // A failed loop search becomes an unresolved cycle, while a successful search that finds no
    // loops takes the same plain path as an acyclic graph.
    if (!loops) {
      result = std::unexpected(GraphCompileError::unresolved_cycle());
    } else if (!loops->empty()) {
      result = compile_detail::compile_feedback_loops(*g, ctx, ancestry, *loops, output);
    } else {
      result = compile_detail::compile_subgraph_in(*g, output, ctx);
    }
  }
  if (result) {
    // Hashing walks the units in network order, so every noise leaf (and every copy of one)
    // gets its own seed; unseeded, two noise leaves would play the same sequence.
    if (scope.prepare_rate) {
      (*result)->hash_and_prepare(kCompileSeed, *scope.prepare_rate);
    } else {
      (*result)->set_hash(kCompileSeed);
    }
    return std::move(*result);
  }
  d.push_back(as_diagnostic(result.error()));
  return std::unexpected(std::move(d));
}

// Folds the diagnostics list into one error. The first entry with a kind named in the switch wins,
// then any feedback finding, and otherwise all messages are kept together as an invalid graph. An
// unregistered slot thus goes from a leaf error to bind_unresolved and comes back as a leaf error
// of the net composition kind.
GraphCompiled<UnitPtr> compile_graph(const NodeGraph& graph, const LeafResolver& resolver, CompileScope scope) {
  auto result = synthesize_graph(graph, resolver, scope);
  if (result) return std::move(*result);
  const auto& d = result.error();
  for (const GraphDiagnostic& g : d) {
    switch (g.kind) {
      case DiagnosticKind::feedback_arity: return std::unexpected(GraphCompileError::feedback_body_arity(g.inputs, g.outputs));
      case DiagnosticKind::bind_unresolved:
        return std::unexpected(GraphCompileError::of_leaf(DspCompileError::net_composition({}, g.message())));
      // The leaf error writes its own "net composition rejected: " before the network's text.
      case DiagnosticKind::net_assembly_error:
        return std::unexpected(GraphCompileError::of_leaf(DspCompileError::net_composition({}, g.name)));
      case DiagnosticKind::residual_cycle: return std::unexpected(GraphCompileError::unresolved_cycle());
      default: break;
    }
  }
  // One feedback finding is enough to make the whole error unsupported feedback, even if the list
  // also holds, say, a missing output.
  if (std::any_of(d.begin(), d.end(), [](const GraphDiagnostic& g) { return is_feedback_kind(g.kind); })) {
    return std::unexpected(GraphCompileError::unsupported_feedback(fmt::format("{}", fmt::join(feedback_diagnostic_texts(d), "; "))));
  }
  std::vector<std::string> texts;
  texts.reserve(d.size());
  for (const GraphDiagnostic& g : d) texts.push_back(g.message());
  return std::unexpected(GraphCompileError::invalid(std::move(texts)));
}

namespace compile_detail {

// Works in two passes, since the channel counts are derived from units that already exist. The
// first builds a unit for each step in the target's ancestry; the second rebuilds those amp
// passthrough nodes whose unit is too narrow for the channels counted at that step.
GraphCompiled<UnitPtr> compile_subgraph_in(const NodeGraph& graph, NodeId target, CompileCtx& ctx) {
  auto steps = collect_node_steps(graph, sorted_audio_ancestry(graph, target), ctx);
  if (!steps) return std::unexpected(std::move(steps.error()));
  const StepChannels channels = step_channels(*steps);
  // The lookup may be null for this graph, in which case the loop below asks the graph itself for
  // each node.
  const GraphLookup* lookup = ctx.lookup_for(graph);
  bool rebuilt_any = false;
  for (NodeStep& step : *steps) {
    const Node* node = lookup ? lookup->node(step.id) : graph.node(step.id);
    if (!node || node->op->category != dsp_ir::OpCategory::amp || node->op->emits != dsp_ir::SignalDomain::passthrough) {
      continue;
    }
    // A step counted at 2 channels whose unit has 1 output is rebuilt with the flag set to true;
    // one that already gives 2 is kept. The counts date from before the loop, so a rebuild doesn't
    // affect which later steps are chosen.
    if (channels.of(step.id) != 2 || step.unit->outputs() >= 2) continue;
    auto rebuilt = build_node_unit_in(graph, step.id, true, ctx);
    if (!rebuilt) return std::unexpected(std::move(rebuilt.error()));
    step.unit = std::move(*rebuilt);
    rebuilt_any = true;
  }
  // A rebuilt unit may take or give more channels, so the counts are worked out again then.
  if (rebuilt_any) return assemble_plan(std::move(*steps), target);
  return assemble_plan_with(std::move(*steps), target, channels);
}

}  // namespace compile_detail

// Goes straight to assembly for one target: it does no validation, rack flattening, repair or loop
// search, and sets no hash on the result. A caller that needs those steps must go through
// synthesize_graph or compile_graph.
GraphCompiled<UnitPtr> compile_subgraph(const NodeGraph& graph, const LeafResolver& resolver, NodeId target,
                                        const CompileScope& scope) {
  const compile_detail::GraphLookup lookup(graph);
  CompileCtx ctx{resolver, scope, {}, {}, 0, &lookup};
  return compile_detail::compile_subgraph_in(graph, target, ctx);
}

}  // namespace kivel::node_graph
