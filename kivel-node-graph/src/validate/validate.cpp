/*
 * Checks a node graph and gathers diagnostics without changing it. Racks are checked first, and an
 * error there ends the run; otherwise they are flattened and the flat checks run over one shared
 * GraphIndex. These append to a single list in a fixed order: structure, wire domains, arguments,
 * resonance, bound gain routes, feedback, stereo folding. An argument is first classed by how it
 * is supplied and then judged, and the same judging code serves graphs and prepared LeafViews. The
 * functions that run one such check on a graph build a fresh index per call, so calling several in
 * turn repeats that work.
 */
#include "kivel/node_graph/validate.hpp"

#include <cmath>
#include <unordered_map>

#include "kivel/node_graph/rack.hpp"
#include "kivel/node_graph/repair.hpp"
#include "validate/graph_index.hpp"

namespace kivel::node_graph {

using detail::GraphIndex;
using detail::kNone;
using detail::SlotMask;
using dsp_ir::SignalDomain;

namespace {

// A source has the domain its chain ends in; none where the chain ends nowhere.
std::optional<SignalDomain> own_domain(SignalDomain emits) { return emits; }

// The memo comes from the caller so that a run over many edges can share answers, while the path
// belongs to this one query.
std::optional<SignalDomain> indexed_domain(const GraphIndex& index, const Source& source, DomainMemo& memo) {
    std::vector<NodeId> path;
    return detail::follow_passthrough(index, source, memo, path, own_domain, std::nullopt);
}

// Only audio inlets of existing nodes that take input and do not accept any domain are open to a
// domain mismatch.
bool cross_domain_target(const Node* target, const Inlet& inlet) {
    return inlet.is_audio() && target && target->op->inputs > 0 && !target->op->audio_inlet_any;
}

// Audio is what the inlet expects. An unresolved chain has no domain to complain about, so it is
// not reported either.
bool reportable(std::optional<SignalDomain> domain) {
    return domain && (*domain == SignalDomain::control || *domain == SignalDomain::gate ||
                      *domain == SignalDomain::pitch);
}

// Reports edge faults in edge order, then output faults, then missing audio inputs. Without a
// usable output the last part is skipped, as there is nothing to walk back from.
void structure(const GraphIndex& index, std::vector<GraphDiagnostic>& out) {
    const NodeGraph& graph = index.graph();
    for (std::size_t e = 0; e < graph.edges.size(); ++e) {
        const Edge& edge = graph.edges[e];
        // No `continue` here: an edge with a missing source still has its target checked, so one
        // edge can yield two diagnostics.
        if (edge.from.node && !index.node(*edge.from.node))
            out.push_back(GraphDiagnostic::edge_from_missing(*edge.from.node, edge.to));
        const Node* target = index.node(index.to_slot(e));
        if (!target) {
            out.push_back(GraphDiagnostic::edge_to_missing(edge.to));
            continue;
        }
        if (edge.inlet.is_audio()) {
            if (target->op->inputs == 0)
                out.push_back(GraphDiagnostic::audio_inlet_on_source(target->id, std::string(target->op.name())));
        } else if (!target->op->arg(*edge.inlet.param)) {
            out.push_back(GraphDiagnostic::unknown_param_inlet(target->id, std::string(target->op.name()),
                                                               *edge.inlet.param));
        }
    }
    if (!graph.output) {
        out.push_back(GraphDiagnostic::no_output());
        return;
    }
    const auto output = index.slot(*graph.output);
    if (output == kNone || !index.node(output)) {
        out.push_back(GraphDiagnostic::output_missing(*graph.output));
        return;
    }
    // Everything feeding the output over any edge, the output included.
    std::vector<char> seen(index.size(), 0);
    std::vector<std::uint32_t> stack{output};
    while (!stack.empty()) {
        const auto s = stack.back();
        stack.pop_back();
        // A node that feeds two others can be pushed twice before it is first popped, so the test
        // is repeated here; it also ends the walk on cycles.
        if (seen[s]) continue;
        seen[s] = 1;
        bool has_audio = false;
        for (auto e : index.in_edges(s)) {
            // Set before the source is looked at, so an audio edge from a missing node still
            // counts as an input and is reported only as an edge fault.
            if (index.edge(e).inlet.is_audio()) has_audio = true;
            const auto from = index.from_slot(e);
            if (from != kNone && !seen[from]) stack.push_back(from);
        }
        const Node* n = index.node(s);
        // Nodes that do not feed the output are never reached, so their open inputs go unreported.
        if (n && n->op->inputs > 0 && !has_audio)
            out.push_back(GraphDiagnostic::dangling_audio_input(n->id, std::string(n->op.name())));
    }
}

void cross_domain(const GraphIndex& index, std::vector<GraphDiagnostic>& out) {
    const NodeGraph& graph = index.graph();
    // Shared by all edges of the run, so nodes behind several wires need not be resolved afresh
    // each time.
    DomainMemo memo;
    for (std::size_t e = 0; e < graph.edges.size(); ++e) {
        const Edge& edge = graph.edges[e];
        const Node* target = index.node(index.to_slot(e));
        if (!cross_domain_target(target, edge.inlet)) continue;
        const auto domain = indexed_domain(index, edge.from, memo);
        if (reportable(domain))
            out.push_back(
                GraphDiagnostic::cross_domain_wire(edge.from, target->id, std::string(target->op.name()), *domain));
    }
}

using ArgKind = LeafArgState::Kind;

// How the graph leaves an argument: fed by param edges (from the graph input
// or from nodes only), stored (wired or plain), or absent. `stored` gets the
// stored state, if any.
ArgKind arg_kind(const GraphIndex& index, std::span<const std::uint32_t> in, const Node& node,
                 std::string_view arg, const ArgState*& stored) {
    // Edges outrank the stored state, and the graph input outranks other sources. An argument
    // storing 0.5 with one edge from a node is `wired`; add an edge from the graph input and it
    // becomes `raw_input`. `stored` is set in either case, so callers must go by the kind before
    // trusting the value.
    bool fed = false, raw = false;
    for (auto e : in)
        if (index.edge(e).inlet.is_param(arg)) {
            fed = true;
            if (index.edge(e).from.is_graph_input()) raw = true;
        }
    stored = node.find_arg(arg);
    if (fed) return raw ? ArgKind::raw_input : ArgKind::wired;
    if (stored) return stored->wire ? ArgKind::bound : ArgKind::number;
    return ArgKind::absent;
}

// The checks of one numeric argument; `value` is read for a plain number only.
void arg_check(NodeId id, const ArgSpec& arg, ArgKind kind, double value, std::vector<GraphDiagnostic>& out) {
    const std::string name(arg.name);
    switch (kind) {
        case ArgKind::number:
            if (const auto range = arg.kind.range()) {
                // NaN needs its own test, since both comparisons are false for it. The bounds are
                // inclusive: in a range of 0 to 1, a value of 1 passes and 1.5 is reported.
                // Arguments without a range accept any number.
                if (std::isnan(value) || value < range->first || value > range->second)
                    out.push_back(GraphDiagnostic::arg_out_of_range(id, name, value, range->first, range->second));
            }
            break;
        case ArgKind::bound:
            if (!arg.bindable()) out.push_back(GraphDiagnostic::arg_not_bindable(id, name));
            break;
        // The stored number is not checked here, because the edges outrank it.
        case ArgKind::wired: break;
        case ArgKind::raw_input: out.push_back(GraphDiagnostic::param_fed_by_raw_input(id, name)); break;
        case ArgKind::absent:
            // Only a required argument with neither an edge nor a stored state gets here; an
            // optional one may be left out.
            if (arg.required) out.push_back(GraphDiagnostic::required_arg_missing(id, name));
            break;
    }
}

// A null `value` means the argument was not given, which is a fault only if it is required. A
// given value must be of the kind the spec names, required or not.
void struct_arg_check(NodeId id, const StructArgSpec& spec, const StructArg* value, std::vector<GraphDiagnostic>& out) {
    if (!value) {
        if (spec.required) out.push_back(GraphDiagnostic::struct_arg_missing(id, std::string(spec.name)));
    } else if (value->kind() != spec.kind) {
        out.push_back(GraphDiagnostic::struct_arg_malformed(id, std::string(spec.name),
                                                            std::string(dsp_ir::enum_name(spec.kind))));
    }
}

// A plain q at or past the op's self-oscillation threshold.
void resonance_check(NodeId id, const Op& op, std::string_view arg, ArgKind kind, double value,
                     std::vector<GraphDiagnostic>& out) {
    const auto threshold = op->self_oscillation_threshold;
    // Only a plain number can be compared, as a wired or bound q has no fixed value. The threshold
    // itself counts: with a threshold of 10, a q of 10 is reported and 9.9 is not. A NaN q fails
    // the comparison and is left to the range check.
    if (threshold && arg == "q" && kind == ArgKind::number && value >= *threshold)
        out.push_back(
            GraphDiagnostic::resonant_self_oscillation(id, std::string(op.name()), "q", value, *threshold, false));
}

void leaf_args(const GraphIndex& index, const Node& node, std::vector<GraphDiagnostic>& out) {
    const auto slot = index.slot(node.id);
    // A node the index does not know is treated as having no incoming edges, so its arguments are
    // judged by their stored state alone.
    const auto in = slot == kNone ? std::span<const std::uint32_t>{} : index.in_edges(slot);
    for (const auto& arg : node.op->args) {
        const ArgState* stored = nullptr;
        const ArgKind kind = arg_kind(index, in, node, arg.name, stored);
        // The 0.0 is a filler for arguments without stored state; their kind is never `number`, so
        // it is not compared with the range.
        arg_check(node.id, arg, kind, stored ? stored->value : 0.0, out);
    }
    for (const auto& spec : node.op->struct_args) struct_arg_check(node.id, spec, node.find_struct(spec.name), out);
}

void resonance(const GraphIndex& index, std::vector<GraphDiagnostic>& out) {
    for (auto s : index.node_slots()) {
        const Node& node = *index.node(s);
        // Ops without a threshold cannot be reported, so their edges need not be scanned.
        if (!node.op->self_oscillation_threshold) continue;
        for (const auto& arg : node.op->args) {
            if (arg.name != "q") continue;
            const ArgState* stored = nullptr;
            const ArgKind kind = arg_kind(index, index.in_edges(s), node, arg.name, stored);
            resonance_check(node.id, node.op, arg.name, kind, stored ? stored->value : 0.0, out);
        }
    }
}

void zeroable_gates(const GraphIndex& index, std::vector<GraphDiagnostic>& out) {
    const NodeGraph& graph = index.graph();
    if (!graph.output) return;
    // The outer optional says whether the lookup has run, the inner one whether it found a
    // terminus. A search that found nothing is therefore not repeated for the next route.
    std::optional<std::optional<NodeId>> terminus;  // looked up at the first bound route
    for (const ModRoute& route : detail::indexed_routes(index)) {
        if (!route.amount.is_bound()) continue;
        if (!terminus) terminus = find_amp_terminus(graph, *graph.output);
        // The route's source must itself pass as an envelope and drive the terminus's gain; bound
        // routes to other params are left alone.
        if (detail::gain_wire_into(graph, route.source, route.target, route.param, *terminus))
            out.push_back(GraphDiagnostic::host_zeroable_amp_gate(route.source, route.target, route.param));
    }
}

// Audio inlets, and arguments whose role is to take a signal. An argument name the op does not
// know gives false.
bool signal_inlet(const Node& node, const Inlet& inlet) {
    if (inlet.is_audio()) return true;
    const auto* arg = node.op->arg(*inlet.param);
    return arg && arg->role == dsp_ir::ArgRole::signal_inlet;
}

// For each edge from a node into a signal argument, looks upstream for a two-input node fed
// directly by the graph input. If the input feeds stereo node 1, 1 feeds 2, and 2 feeds a signal
// argument of node 3, the edge from 2 to 3 is reported with node 1. It works in two phases: a
// forward sweep marks the nodes from which a search can succeed, then backward walks find the
// stereo node.
void stereo_folding(const GraphIndex& index, std::vector<GraphDiagnostic>& out) {
    const NodeGraph& graph = index.graph();
    // The walk follows, from a node, the edges into its audio inlet and its
    // signal-input arguments.
    const auto followed = [&](std::uint32_t edge) {
        const Node* n = index.node(index.to_slot(edge));
        return n && signal_inlet(*n, index.edge(edge).inlet);
    };
    // Stereo nodes fed by the graph input end a walk; only walks that can reach
    // one need to run, and walks from the same node end the same way.
    SlotMask reaches(index.size(), 0);
    std::vector<std::uint32_t> stack;
    for (auto s : index.node_slots()) {
        const Node& n = *index.node(s);
        if (n.op->inputs != 2) continue;
        for (auto in : index.in_edges(s))
            if (index.edge(in).from.is_graph_input() && followed(in)) {
                stack.push_back(s);
                // One such edge is enough, and stopping here pushes the node once.
                break;
            }
    }
    while (!stack.empty()) {
        const auto s = stack.back();
        stack.pop_back();
        if (reaches[s]) continue;
        reaches[s] = 1;
        // Spreads the mark downstream over the same kind of edges that the backward walk follows.
        // `followed` is tested first, because it also confirms that the target exists before its
        // slot is used.
        for (auto e : index.out_edges(s))
            if (followed(e) && !reaches[index.to_slot(e)]) stack.push_back(index.to_slot(e));
    }
    std::unordered_map<std::uint32_t, std::optional<std::uint32_t>> found_from;
    // Visit stamps instead of a fresh set per walk.
    std::vector<std::uint32_t> stamp(index.size(), 0);
    std::uint32_t generation = 0;
    for (std::size_t e = 0; e < graph.edges.size(); ++e) {
        const Edge& edge = graph.edges[e];
        // Only param edges start a search; audio edges matter here just as links within a walk.
        if (edge.inlet.is_audio() || edge.from.is_graph_input()) continue;
        const Node* target = index.node(index.to_slot(e));
        if (!target || !signal_inlet(*target, edge.inlet)) continue;
        const auto start = index.from_slot(e);
        if (!reaches[start]) continue;
        // Results are kept per start node, an empty one included, so several edges from one node
        // cost a single walk. The entry is filled in through the iterator below.
        auto [memo, fresh] = found_from.try_emplace(start);
        if (fresh) {
            // Raised before the walk, so the initial stamps of 0 match no walk. In walk 2, a node
            // stamped 1 counts as not yet visited.
            ++generation;
            stack.assign(1, start);
            while (!stack.empty()) {
                const auto s = stack.back();
                stack.pop_back();
                const Node* n = index.node(s);
                if (stamp[s] == generation || !n) continue;
                stamp[s] = generation;
                bool from_input = false;
                for (auto in : index.in_edges(s))
                    if (index.edge(in).from.is_graph_input() && signal_inlet(*n, index.edge(in).inlet))
                        from_input = true;
                // The walk stops at the first match, so one stereo node is named per start even if
                // several lie upstream. The stack makes this depth-first, with the last edge
                // pushed followed first.
                if (from_input && n->op->inputs == 2) {
                    memo->second = s;
                    break;
                }
                for (auto in : index.in_edges(s)) {
                    const auto from = index.from_slot(in);
                    if (from != kNone && signal_inlet(*n, index.edge(in).inlet)) stack.push_back(from);
                }
            }
        }
        // Runs for each edge, not each start node: two signal arguments fed by one node give the
        // same diagnostic twice.
        if (memo->second) {
            const Node& n = *index.node(*memo->second);
            out.push_back(GraphDiagnostic::stereo_folded_to_mono(std::string(n.op.name()), n.id));
        }
    }
}

}  // namespace

std::optional<SignalDomain> source_domain(const NodeGraph& graph, const Source& source, DomainMemo& memo,
                                          std::vector<NodeId>& path) {
    return detail::follow_passthrough(graph, source, memo, path, own_domain, std::nullopt);
}

void check_structure(const NodeGraph& graph, std::vector<GraphDiagnostic>& out) { structure(GraphIndex(graph), out); }

void check_cross_domain(const NodeGraph& graph, std::vector<GraphDiagnostic>& out) {
    cross_domain(GraphIndex(graph), out);
}

// Judges a wire from its endpoints alone, so the edge need not be in the graph. The test and the
// report are those of the whole-graph check, which keeps both answers alike.
std::optional<GraphDiagnostic> check_cross_domain_edge(const NodeGraph& graph, const Source& from, NodeId to,
                                                       const Inlet& inlet) {
    const Node* target = graph.node(to);
    if (!cross_domain_target(target, inlet)) return std::nullopt;
    DomainMemo memo;
    std::vector<NodeId> path;
    const auto domain = source_domain(graph, from, memo, path);
    if (!reportable(domain)) return std::nullopt;
    return GraphDiagnostic::cross_domain_wire(from, to, std::string(target->op.name()), *domain);
}

void check_leaf_args(const NodeGraph& graph, const Node& node, std::vector<GraphDiagnostic>& out) {
    leaf_args(GraphIndex(graph), node, out);
}

void check_resonance(const NodeGraph& graph, std::vector<GraphDiagnostic>& out) { resonance(GraphIndex(graph), out); }

// The view already carries each argument's kind and value, so no index or edge scan is needed.
// Entries without a spec are skipped, as there is no rule to hold them to.
void check_leaf_args(const LeafView& view, std::vector<GraphDiagnostic>& out) {
    for (const LeafArgState& state : view.args)
        if (state.spec) arg_check(view.id, *state.spec, state.kind, state.value, out);
    for (const LeafStructArg& arg : view.struct_args)
        if (arg.spec) struct_arg_check(view.id, *arg.spec, arg.value ? &*arg.value : nullptr, out);
}

void check_resonance(std::span<const LeafView> views, std::vector<GraphDiagnostic>& out) {
    // The threshold and the name q are tested inside resonance_check, so arguments of every view
    // can be passed on unfiltered.
    for (const LeafView& view : views)
        for (const LeafArgState& state : view.args)
            if (state.spec) resonance_check(view.id, view.op, state.spec->name, state.kind, state.value, out);
}

void check_host_zeroable_gates(const NodeGraph& graph, std::vector<GraphDiagnostic>& out) {
    zeroable_gates(GraphIndex(graph), out);
}

void check_stereo_folding(const NodeGraph& graph, std::vector<GraphDiagnostic>& out) {
    stereo_folding(GraphIndex(graph), out);
}

// Expects a graph whose racks are already flattened. The order of the calls is the order of the
// diagnostics in `out`.
void validate_flat(const NodeGraph& graph, std::vector<GraphDiagnostic>& out) {
    const GraphIndex index(graph);
    structure(index, out);
    cross_domain(index, out);
    for (auto s : index.node_slots()) leaf_args(index, *index.node(s), out);
    resonance(index, out);
    zeroable_gates(index, out);
    // The feedback check starts from the output node, so it runs only if that node exists;
    // structure has reported the other cases by then.
    if (graph.output && index.node(*graph.output)) check_feedback(graph, *graph.output, out);
    stereo_folding(index, out);
}

std::vector<GraphDiagnostic> validate(const NodeGraph& graph) {
    std::vector<GraphDiagnostic> out;
    if (graph.racks.empty()) {
        validate_flat(graph, out);
        return out;
    }
    // Rack warnings are kept and checking goes on, but one rack error returns the list at once,
    // before any flattening. If the flattening itself fails, its error is added after those
    // warnings and the flat checks do not run.
    out = check_racks(graph);
    for (const auto& d : out)
        if (!is_warning(d.kind)) return out;
    auto flat = flatten_racks(graph);
    if (!flat) {
        out.push_back(std::move(flat.error()));
        return out;
    }
    validate_flat(*flat, out);
    return out;
}

// Drops whatever is_warning accepts, so an empty result means that validation found no errors,
// though it may have found warnings.
std::vector<std::string> graph_error_messages(const NodeGraph& graph) {
    std::vector<std::string> messages;
    for (const auto& d : validate(graph))
        if (!is_warning(d.kind)) messages.push_back(d.message());
    return messages;
}

// Unlike graph_error_messages, this filters by a fixed list of kinds and not by is_warning, so
// warnings outside that list are included. A new kind of diagnostic shows up here unless it is
// added to the cases below.
std::vector<std::string> error_texts(const NodeGraph& graph) {
    std::vector<std::string> texts;
    for (const auto& d : validate(graph)) {
        switch (d.kind) {
            // Notes of repairs and of the mono fold, and the cost estimate, say nothing about the graph's faults.
            case DiagnosticKind::inserted_amp_terminus:
            case DiagnosticKind::inserted_dc_block:
            case DiagnosticKind::inserted_feedback_leak:
            case DiagnosticKind::stereo_folded_to_mono:
            case DiagnosticKind::cpu_relative_negative: continue;
            default: texts.push_back(d.message());
        }
    }
    return texts;
}

}  // namespace kivel::node_graph
