/*
 * Turns the findings about a node graph into text and JSON. A factory fills a GraphDiagnostic with
 * the fields its kind needs; message() words it, and Diagnostic::from_graph adds a location and a
 * fix hint to make the general form. partition_graph_diagnostics does this for a whole list and
 * splits errors from warnings. The writers at the end send a Diagnostic through one set of
 * templates to either a text writer or a value tree. The factories, message() and from_graph must
 * agree on which field holds what for a kind, since the fields are shared and their names are
 * general.
 */
#include "kivel/node_graph/diagnostic.hpp"

#include <array>

#include "json_build.hpp"
#include "kivel/node_graph/graph_json.hpp"

namespace kivel::node_graph {

namespace {

// Indexed by the numeric value of DiagnosticKind, so the order here must follow the enum. An extra
// entry fails to compile, but a missing one leaves an empty code at the end without complaint.
// These strings are written as "rule" in the JSON.
constexpr std::array<std::string_view, kDiagnosticKindCount> kRuleCodes{
    "edge_from_missing",       "edge_to_missing",        "audio_inlet_on_source",
    "unknown_param_inlet",     "no_output",              "output_missing",
    "dangling_audio_input",    "cross_domain_wire",      "required_arg_missing",
    "arg_out_of_range",        "arg_type_mismatch",      "arg_not_bindable",
    "param_fed_by_raw_input",  "struct_arg_missing",     "struct_arg_malformed",
    "enum_arg_invalid",        "resonant_self_oscillation", "host_zeroable_amp_gate",
    "modulation_feedback",     "coupled_feedback_loop",  "multi_entry_loop",
    "loop_tail_ambiguous",     "external_signal_into_loop", "loop_tapped_mid_loop",
    "output_inside_loop",      "feedback_arity",         "inserted_amp_terminus",
    "inserted_dc_block",       "inserted_feedback_leak", "stereo_folded_to_mono",
    "bind_unresolved",         "residual_cycle",         "net_assembly_error",
    "cpu_relative_negative",   "rack_nested",            "rack_output_missing",
    "rack_port_target_missing", "rack_duplicate_port",   "rack_port_unknown",
};

using K = DiagnosticKind;

// Fields a factory doesn't set keep their defaults; message() and from_graph should read just
// those the kind's factory filled.
GraphDiagnostic make(K kind) {
    GraphDiagnostic d;
    d.kind = kind;
    return d;
}

// Names reach the model as their quoted text, never as the type's debug form.
std::string arg_debug(const std::string& name) { return json::debug_quote(name); }
std::string port_debug(const std::string& name) { return json::debug_quote(name); }

std::string_view domain_phrase(dsp_ir::SignalDomain domain) {
    switch (domain) {
    case dsp_ir::SignalDomain::audio: return "an audio signal";
    case dsp_ir::SignalDomain::control: return "a control-rate modulator";
    case dsp_ir::SignalDomain::gate: return "a note gate";
    case dsp_ir::SignalDomain::pitch: return "a pitch/frequency signal";
    // Passthrough shares the audio wording below, as does a value outside the enum.
    case dsp_ir::SignalDomain::passthrough: break;
    }
    return "an audio signal";
}

}  // namespace

std::string_view rule_code(DiagnosticKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    return i < kRuleCodes.size() ? kRuleCodes[i] : std::string_view("unknown");
}

// Graph kinds and lint rules share one number range: kinds come first and lints follow. Rule
// kDiagnosticKindCount is "unnamed_module" and kDiagnosticKindCount + 4 is "dead_knob". A number
// past both tables gives "unknown".
std::string_view diagnostic_rule_code(std::uint8_t rule) {
    static constexpr std::array<std::string_view, kDiagnosticRuleCount - kDiagnosticKindCount> kLintCodes{
        "unnamed_module", "duplicate_control_name", "ungrouped_nodes", "global_fx_in_voice", "dead_knob", "orphan_bind",
        "macro_range_past_arg",
    };
    // The kind range must be tested first, since the subtraction in the next test is a valid index
    // only from kDiagnosticKindCount up.
    if (rule < kDiagnosticKindCount) return kRuleCodes[rule];
    if (rule < kDiagnosticRuleCount) return kLintCodes[rule - kDiagnosticKindCount];
    return "unknown";
}

// Kinds not listed count as errors, so a newly added kind lands among the errors in
// partition_graph_diagnostics until it is named here.
bool is_warning(DiagnosticKind kind) {
    switch (kind) {
    case K::arg_out_of_range:
    case K::resonant_self_oscillation:
    case K::host_zeroable_amp_gate:
    case K::inserted_amp_terminus:
    case K::inserted_dc_block:
    case K::inserted_feedback_leak:
    case K::stereo_folded_to_mono:
    case K::cpu_relative_negative:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------- factories

GraphDiagnostic GraphDiagnostic::edge_from_missing(NodeId from, NodeId to) {
    // The pattern for kinds with two nodes: `node` is where the finding is placed and `other` the
    // second party. Here the missing source goes into `other`, and from_graph rebuilds the edge as
    // other → node.
    auto d = make(K::edge_from_missing);
    d.other = from;
    d.node = to;
    return d;
}
GraphDiagnostic GraphDiagnostic::edge_to_missing(NodeId to) {
    auto d = make(K::edge_to_missing);
    d.node = to;
    return d;
}
GraphDiagnostic GraphDiagnostic::audio_inlet_on_source(NodeId node, std::string op) {
    auto d = make(K::audio_inlet_on_source);
    d.node = node;
    d.op = std::move(op);
    return d;
}
// `name` holds the parameter. from_graph uses it twice, for the location and for the hint to
// remove the wire.
GraphDiagnostic GraphDiagnostic::unknown_param_inlet(NodeId node, std::string op, std::string param) {
    auto d = make(K::unknown_param_inlet);
    d.node = node;
    d.op = std::move(op);
    d.name = std::move(param);
    return d;
}
GraphDiagnostic GraphDiagnostic::no_output() { return make(K::no_output); }
GraphDiagnostic GraphDiagnostic::output_missing(NodeId node) {
    auto d = make(K::output_missing);
    d.node = node;
    return d;
}
GraphDiagnostic GraphDiagnostic::dangling_audio_input(NodeId node, std::string op) {
    auto d = make(K::dangling_audio_input);
    d.node = node;
    d.op = std::move(op);
    return d;
}
// The origin is kept as a Source, not a NodeId, because a Source can also stand for the graph
// input. The domain is kept raw and put into words by message().
GraphDiagnostic GraphDiagnostic::cross_domain_wire(Source from, NodeId to, std::string op,
                                                   dsp_ir::SignalDomain domain) {
    auto d = make(K::cross_domain_wire);
    d.source = from;
    d.node = to;
    d.op = std::move(op);
    d.domain = domain;
    return d;
}

namespace {
// Shared by the kinds that concern one argument of one node. The argument goes into `name`, where
// loc_arg and the messages look for it.
GraphDiagnostic node_arg(K kind, NodeId node, std::string arg) {
    auto d = make(kind);
    d.node = node;
    d.name = std::move(arg);
    return d;
}
}  // namespace

GraphDiagnostic GraphDiagnostic::required_arg_missing(NodeId node, std::string arg) {
    return node_arg(K::required_arg_missing, node, std::move(arg));
}
// The limits travel with the value because they are used twice: in the message, and as the range
// of the set_arg_in_range hint.
GraphDiagnostic GraphDiagnostic::arg_out_of_range(NodeId node, std::string arg, double value, double min,
                                                  double max) {
    auto d = node_arg(K::arg_out_of_range, node, std::move(arg));
    d.value = value;
    d.min = min;
    d.max = max;
    return d;
}
GraphDiagnostic GraphDiagnostic::arg_type_mismatch(NodeId node, std::string arg) {
    return node_arg(K::arg_type_mismatch, node, std::move(arg));
}
GraphDiagnostic GraphDiagnostic::arg_not_bindable(NodeId node, std::string arg) {
    return node_arg(K::arg_not_bindable, node, std::move(arg));
}
GraphDiagnostic GraphDiagnostic::param_fed_by_raw_input(NodeId node, std::string arg) {
    return node_arg(K::param_fed_by_raw_input, node, std::move(arg));
}
GraphDiagnostic GraphDiagnostic::struct_arg_missing(NodeId node, std::string arg) {
    return node_arg(K::struct_arg_missing, node, std::move(arg));
}
// The expected shape goes into `detail`, which ends the message and later becomes the "shape"
// member of the JSON hint.
GraphDiagnostic GraphDiagnostic::struct_arg_malformed(NodeId node, std::string arg, std::string expected) {
    auto d = node_arg(K::struct_arg_malformed, node, std::move(arg));
    d.detail = std::move(expected);
    return d;
}
GraphDiagnostic GraphDiagnostic::enum_arg_invalid(NodeId node, std::string arg) {
    return node_arg(K::enum_arg_invalid, node, std::move(arg));
}
// `knob_bound` changes what `value` means: when true, it is the maximum of the knob bound to the
// argument, otherwise the resonance itself. message() picks its wording by this flag.
GraphDiagnostic GraphDiagnostic::resonant_self_oscillation(NodeId node, std::string op, std::string arg,
                                                           double value, double threshold, bool knob_bound) {
    auto d = node_arg(K::resonant_self_oscillation, node, std::move(arg));
    d.op = std::move(op);
    d.value = value;
    d.threshold = threshold;
    d.knob_bound = knob_bound;
    return d;
}
// The finding sits on the receiving node, so `to` is `node` and `from` is `other`. from_graph
// turns the pair and the parameter back into an edge with a named inlet.
GraphDiagnostic GraphDiagnostic::host_zeroable_amp_gate(NodeId from, NodeId to, std::string param) {
    auto d = node_arg(K::host_zeroable_amp_gate, to, std::move(param));
    d.other = from;
    return d;
}
// Order matters: the message reads "a feeds back into b", and the location points at b.
GraphDiagnostic GraphDiagnostic::modulation_feedback(NodeId a, NodeId b) {
    auto d = make(K::modulation_feedback);
    d.other = a;
    d.node = b;
    return d;
}
// This kind and the four after it carry no node ids, so from_graph gives them a hint but no
// location of their own.
GraphDiagnostic GraphDiagnostic::coupled_feedback_loop() { return make(K::coupled_feedback_loop); }
GraphDiagnostic GraphDiagnostic::multi_entry_loop() { return make(K::multi_entry_loop); }
GraphDiagnostic GraphDiagnostic::loop_tail_ambiguous() { return make(K::loop_tail_ambiguous); }
GraphDiagnostic GraphDiagnostic::external_signal_into_loop() { return make(K::external_signal_into_loop); }
GraphDiagnostic GraphDiagnostic::loop_tapped_mid_loop() { return make(K::loop_tapped_mid_loop); }
// The tail is stored, not the node chosen as output, because the hint offers the tail as the new
// output.
GraphDiagnostic GraphDiagnostic::output_inside_loop(NodeId tail) {
    auto d = make(K::output_inside_loop);
    d.node = tail;
    return d;
}
GraphDiagnostic GraphDiagnostic::feedback_arity(std::uint32_t inputs, std::uint32_t outputs) {
    auto d = make(K::feedback_arity);
    d.inputs = inputs;
    d.outputs = outputs;
    return d;
}
// For the three kinds about inserted nodes, `node` is the inserted node that ends the named pair
// and `other` the node before it, so the messages print other → node in signal order.
GraphDiagnostic GraphDiagnostic::inserted_amp_terminus(NodeId env, NodeId vca) {
    auto d = make(K::inserted_amp_terminus);
    d.other = env;
    d.node = vca;
    return d;
}
GraphDiagnostic GraphDiagnostic::inserted_dc_block(NodeId source, NodeId dcblock) {
    auto d = make(K::inserted_dc_block);
    d.other = source;
    d.node = dcblock;
    return d;
}
GraphDiagnostic GraphDiagnostic::inserted_feedback_leak(NodeId tail, NodeId dcblock) {
    auto d = make(K::inserted_feedback_leak);
    d.other = tail;
    d.node = dcblock;
    return d;
}
GraphDiagnostic GraphDiagnostic::stereo_folded_to_mono(std::string op, NodeId node) {
    auto d = make(K::stereo_folded_to_mono);
    d.op = std::move(op);
    d.node = node;
    return d;
}
GraphDiagnostic GraphDiagnostic::bind_unresolved(std::string slot) {
    auto d = make(K::bind_unresolved);
    d.name = std::move(slot);
    return d;
}
GraphDiagnostic GraphDiagnostic::residual_cycle() { return make(K::residual_cycle); }
// The text goes into `name` although there is a `detail` field; message() reads `name` for this
// kind, so the two must change together.
GraphDiagnostic GraphDiagnostic::net_assembly_error(std::string detail) {
    auto d = make(K::net_assembly_error);
    d.name = std::move(detail);
    return d;
}
GraphDiagnostic GraphDiagnostic::cpu_relative_negative() { return make(K::cpu_relative_negative); }
GraphDiagnostic GraphDiagnostic::rack_nested(NodeId rack) {
    auto d = make(K::rack_nested);
    d.node = rack;
    return d;
}
GraphDiagnostic GraphDiagnostic::rack_output_missing(NodeId rack) {
    auto d = make(K::rack_output_missing);
    d.node = rack;
    return d;
}
// Four fields are needed to tell the two levels apart: `node` and `name` are the rack and its
// port, `other` and `detail` the inner node and its argument.
GraphDiagnostic GraphDiagnostic::rack_port_target_missing(NodeId rack, std::string port, NodeId node,
                                                          std::string arg) {
    auto d = make(K::rack_port_target_missing);
    d.node = rack;
    d.name = std::move(port);
    d.other = node;
    d.detail = std::move(arg);
    return d;
}
GraphDiagnostic GraphDiagnostic::rack_duplicate_port(NodeId rack, std::string port) {
    auto d = make(K::rack_duplicate_port);
    d.node = rack;
    d.name = std::move(port);
    return d;
}
GraphDiagnostic GraphDiagnostic::rack_port_unknown(NodeId rack, std::string port) {
    auto d = make(K::rack_port_unknown);
    d.node = rack;
    d.name = std::move(port);
    return d;
}

// ----------------------------------------------------------------- messages

std::string GraphDiagnostic::message() const {
    const auto n = [](NodeId id) { return to_string(id); };
    const auto num = [](double x) { return format_number(x); };
    switch (kind) {
    case K::edge_from_missing:
        return fmt::format("edge into {} comes from missing node {}", n(node), n(other));
    case K::edge_to_missing:
        return fmt::format("edge targets missing node {}", n(node));
    case K::audio_inlet_on_source:
        return fmt::format("{}: op {} is a source — it has no audio input to wire", n(node), quoted(op));
    case K::unknown_param_inlet:
        return fmt::format("{}: op {} has no param {} to modulate", n(node), quoted(op), arg_debug(name));
    case K::no_output:
        return "no output is set — call graph_set_output to mark the final node";
    case K::output_missing:
        return fmt::format("output node {} doesn't exist", n(node));
    case K::dangling_audio_input:
        return fmt::format("{} ({}): its audio input isn't connected — wire a signal into it", n(node), op);
    case K::cross_domain_wire:
        return fmt::format(
            "{} ({}): {} is {} wired into an audio input — a modulator can't be summed into the audio path. "
            "Wire it into a parameter inlet instead (or place an explicit converter).",
            n(node), op, to_string(source), domain_phrase(domain));
    case K::required_arg_missing:
        return fmt::format("{}: leaf op missing required arg {}", n(node), arg_debug(name));
    case K::arg_out_of_range:
        return fmt::format("{}: leaf op arg {} out of range — got {}, expected [{}, {}]", n(node), arg_debug(name),
                           num(value), num(min), num(max));
    case K::arg_type_mismatch:
        return fmt::format("{}: arg {} has the wrong type", n(node), arg_debug(name));
    case K::arg_not_bindable:
        return fmt::format("{}: arg {} isn't bindable — it's a construction-time setting", n(node),
                           arg_debug(name));
    case K::param_fed_by_raw_input:
        return fmt::format("{}: param {} can't be fed by the raw input — wire a generator into it", n(node),
                           arg_debug(name));
    case K::struct_arg_missing:
        return fmt::format("{}: missing required struct arg {}", n(node), arg_debug(name));
    case K::struct_arg_malformed:
        return fmt::format("{}: struct arg {} is malformed — expected a {}", n(node), arg_debug(name), detail);
    case K::enum_arg_invalid:
        return fmt::format("{}: arg {} isn't a valid choice", n(node), arg_debug(name));
    case K::resonant_self_oscillation:
        // In this branch `value` is the top of the knob's range, not the present setting. A
        // maximum of 4.5 against a threshold of 4 names 4.5 once and 4 twice, the second time as
        // the limit to stay under.
        if (knob_bound)
            return fmt::format(
                "{} ({}): {} is bound to a knob whose max ({}) reaches the self-oscillation threshold {} — at "
                "idle the filter can drone with no input. Cap the knob's max below {}.",
                n(node), op, arg_debug(name), num(value), num(threshold), num(threshold));
        return fmt::format(
            "{} ({}): resonance {}={} ≥ self-oscillation threshold {} — the filter can emit a tone with NO "
            "input (idle drone). Lower it below {} unless the self-oscillation is intentional.",
            n(node), op, arg_debug(name), num(value), num(threshold), num(threshold));
    case K::host_zeroable_amp_gate:
        // Reads as a path, source → target.parameter, so the parameter is printed bare and not
        // quoted as in the argument messages.
        return fmt::format(
            "{} → {}.{}: the host can zero this depth and mute the synth; leave the env→VCA amount as const "
            "full depth",
            n(other), n(node), name);
    case K::modulation_feedback:
        return fmt::format("modulation feedback: {} feeds back into {}", n(other), n(node));
    case K::coupled_feedback_loop:
        return "coupled feedback loop";
    case K::multi_entry_loop:
        return "feedback loop has multiple entry points";
    case K::loop_tail_ambiguous:
        return "feedback loop tail is ambiguous";
    case K::external_signal_into_loop:
        return "an external signal feeds into the middle of a feedback loop";
    case K::loop_tapped_mid_loop:
        return "a feedback loop is tapped mid-loop";
    case K::output_inside_loop:
        return fmt::format("the output sits inside a feedback loop (tail {})", n(node));
    case K::feedback_arity: {
        std::string text = fmt::format("feedback body must be 1→1, got {}→{}", inputs, outputs);
        // The advice on stereo ops is added just when a count is above one. A 1→2 body gets it; a
        // 0→1 body gets the first sentence alone.
        if (inputs > 1 || outputs > 1)
            text +=
                " — a stereo op (reverb_stereo / pan / widener / ping_pong) can't sit inside a feedback loop; "
                "put it AFTER the loop instead";
        return text;
    }
    case K::inserted_amp_terminus:
        return fmt::format(
            "auto-inserted a gated amp terminus: {} (amp envelope) → {} (vca) → output, so the voice falls "
            "silent at note-off by construction",
            n(other), n(node));
    case K::inserted_dc_block:
        return fmt::format(
            "auto-inserted a DC blocker: {} (DC-accumulating op) → {} (dcblock) → its consumers, so the "
            "accumulator's output is DC-free by construction",
            n(other), n(node));
    case K::inserted_feedback_leak:
        return fmt::format(
            "auto-inserted a feedback-loop DC leak: {} (loop tail) → {} (dcblock) → the loop, so DC can't "
            "build up round the loop by construction",
            n(other), n(node));
    case K::stereo_folded_to_mono:
        return fmt::format(
            "stereo op {} ({}) feeds a mono signal inlet — mono-folded to fit (its stereo image is "
            "collapsed); move it to a stereo/master context if width matters",
            quoted(op), n(node));
    case K::bind_unresolved:
        return fmt::format(
            "arg is bound to slot {} but no shared parameter value was registered for that slot",
            quoted(name));
    case K::residual_cycle:
        return "the graph still has an unresolved cycle";
    case K::net_assembly_error:
        return fmt::format("net composition rejected: {}", name);
    case K::cpu_relative_negative:
        return "relative CPU estimate went negative";
    case K::rack_nested:
        return fmt::format("rack {} nests another rack — v1 racks are depth-1 (body.racks must be empty)",
                           n(node));
    case K::rack_output_missing:
        return fmt::format("rack {} is used as an audio source or output but its body has no output set",
                           n(node));
    // The port is a name on the rack, while `other` and `detail` form the inner target it points
    // to.
    case K::rack_port_target_missing:
        return fmt::format("rack {} port {} targets {}.{}, which doesn't resolve inside the rack body", n(node),
                           port_debug(name), n(other), arg_debug(detail));
    case K::rack_duplicate_port:
        return fmt::format("rack {} publishes port {} more than once", n(node), port_debug(name));
    case K::rack_port_unknown:
        return fmt::format("a param wire into rack {} names port {}, which the rack doesn't publish", n(node),
                           port_debug(name));
    }
    // Reached when the kind matches none of the cases; the caller then gets an empty string.
    return {};
}

// --------------------------------------------------------------- Diagnostic

namespace {

// These helpers fill Loc by position: kind, id, arg, source, inlet and then the rest. Reordering
// the members of Loc means changing all of them.
Loc loc_node(NodeId id) { return Loc{Loc::Kind::node, id, {}, {}, {}, {}, 0}; }
Loc loc_arg(NodeId id, std::string arg) { return Loc{Loc::Kind::arg, id, std::move(arg), {}, {}, {}, 0}; }
// The target node takes the `id` slot; put_loc writes it as "to" for edges.
Loc loc_edge(Source from, NodeId to, Inlet inlet) { return Loc{Loc::Kind::edge, to, {}, from, std::move(inlet), {}, 0}; }
Loc loc_output(NodeId id) { return Loc{Loc::Kind::output, id, {}, {}, {}, {}, 0}; }

FixHint make_hint(FixHint::Kind kind) {
    FixHint h;
    h.kind = kind;
    return h;
}
// The argument defaults to empty for hints that concern a whole node. put_hint doesn't write it
// for those, so the empty text never reaches the JSON.
FixHint hint_id(FixHint::Kind kind, NodeId id, std::string arg = {}) {
    FixHint h = make_hint(kind);
    h.id = id;
    h.arg = std::move(arg);
    return h;
}
// Builds on hint_id so that the id and argument are set the same way as in the other argument
// hints.
FixHint hint_range(NodeId id, std::string arg, double min, double max) {
    FixHint h = hint_id(FixHint::Kind::set_arg_in_range, id, std::move(arg));
    h.min = min;
    h.max = max;
    return h;
}

}  // namespace

// Rule, severity and message are copied for every kind; the switch then adds what that kind can
// offer. A case that sets no location or hint leaves the default one, which is valid output and
// not a failure.
Diagnostic Diagnostic::from_graph(const GraphDiagnostic& d) {
    Diagnostic out;
    out.rule = d.rule();
    out.severity = d.severity();
    out.message = d.message();
    using H = FixHint::Kind;
    switch (d.kind) {
    case K::edge_from_missing:
        // The missing source is still named, so a reader can find the edge by both its ends even
        // though one node doesn't exist.
        out.loc = loc_edge(Source::from(d.other), d.node, Inlet::audio());
        break;
    case K::edge_to_missing:
    case K::audio_inlet_on_source:
        out.loc = loc_node(d.node);
        break;
    case K::unknown_param_inlet:
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_id(H::remove_param_wire, d.node, d.name);
        break;
    // With no output set there is no node to point at, so the hint stands alone.
    case K::no_output:
        out.hint = make_hint(H::set_output);
        break;
    case K::output_missing:
        out.loc = loc_output(d.node);
        out.hint = make_hint(H::set_output);
        break;
    case K::dangling_audio_input:
        out.loc = loc_node(d.node);
        out.hint = hint_id(H::wire_audio_into, d.node);
        break;
    case K::cross_domain_wire: {
        out.loc = loc_edge(d.source, d.node, Inlet::audio());
        // The hint repeats the source and target of the bad edge so that it can be acted on
        // without reading the location. put_hint writes them as "from" and "to".
        FixHint h = make_hint(H::rewire_to_param_inlet);
        h.from = d.source;
        h.id = d.node;
        out.hint = h;
        break;
    }
    // These three share a hint because the cure is the same: give the argument a proper value.
    case K::required_arg_missing:
    case K::arg_type_mismatch:
    case K::enum_arg_invalid:
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_id(H::set_arg, d.node, d.name);
        break;
    case K::arg_out_of_range:
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_range(d.node, d.name, d.min, d.max);
        break;
    case K::arg_not_bindable:
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_id(H::use_bindable_arg, d.node, d.name);
        break;
    case K::param_fed_by_raw_input:
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_id(H::insert_generator_before_param, d.node, d.name);
        break;
    case K::struct_arg_missing: {
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_id(H::set_struct_arg, d.node, d.name);
        // No expected shape is known for a missing argument, so a general word fills `text`. The
        // malformed case below has the real shape in `detail` and uses that.
        out.hint.text = "struct";
        break;
    }
    case K::struct_arg_malformed:
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_id(H::set_struct_arg, d.node, d.name);
        out.hint.text = d.detail;
        break;
    case K::resonant_self_oscillation:
        out.loc = loc_arg(d.node, d.name);
        out.hint = hint_range(d.node, d.name, 0.0, d.threshold);
        break;
    case K::host_zeroable_amp_gate:
        out.loc = loc_edge(Source::from(d.other), d.node, Inlet::named(d.name));
        break;
    case K::modulation_feedback:
        out.loc = loc_node(d.node);
        out.hint = make_hint(H::split_feedback_loop);
        break;
    // The faults in the loop's structure concern several nodes at once, and their factories store
    // none, so the hint to split the loop is all that is added.
    case K::coupled_feedback_loop:
    case K::multi_entry_loop:
    case K::loop_tail_ambiguous:
    case K::external_signal_into_loop:
    case K::loop_tapped_mid_loop:
        out.hint = make_hint(H::split_feedback_loop);
        break;
    case K::output_inside_loop:
        out.loc = loc_output(d.node);
        // The location and the hint name the same node, as the factory stored the loop's tail.
        out.hint = hint_id(H::set_output_to_loop_tail, d.node);
        break;
    // Nothing more than the message is given for these: their factories store no node id.
    case K::feedback_arity:
    case K::bind_unresolved:
    case K::residual_cycle:
    case K::net_assembly_error:
        break;
    // Placed on the output rather than on the node, because the inserted vca is what now feeds the
    // output.
    case K::inserted_amp_terminus:
        out.loc = loc_output(d.node);
        break;
    // `node` means different things here: the inserted block for the first two kinds, the op being
    // folded for the third, and the rack for the others.
    case K::inserted_dc_block:
    case K::inserted_feedback_leak:
    case K::stereo_folded_to_mono:
    case K::rack_nested:
    case K::rack_output_missing:
    case K::rack_duplicate_port:
    case K::rack_port_unknown:
        out.loc = loc_node(d.node);
        break;
    case K::cpu_relative_negative:
        out.hint = make_hint(H::reduce);
        // Written as the "what" member of the reduce hint.
        out.hint.text = "cpu";
        break;
    case K::rack_port_target_missing:
        // Points at the inner node and its argument. The rack and the port name survive just in
        // the message.
        out.loc = loc_arg(d.other, d.detail);
        break;
    }
    return out;
}

// Errors go into the first list and warnings into the second, each in the order of the input:
// error A, warning B, error C gives {A, C} and {B}. The choice rests on is_warning, so callers
// must not swap the pair.
std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>> partition_graph_diagnostics(
    const std::vector<GraphDiagnostic>& diagnostics) {
    std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>> out;
    for (const GraphDiagnostic& d : diagnostics)
        (is_warning(d.kind) ? out.second : out.first).push_back(Diagnostic::from_graph(d));
    return out;
}

// --------------------------------------------------------------------- JSON

namespace {

// One routine for both forms: W is json::TextWriter (members in table order)
// or json::ValueWriter (an object value, members then in key order).
void put_source(json::TextWriter& w, const Source& s) { write_json(w, s); }
// The value writer has no member-by-member form for a Source, so the finished value from to_json
// is put in whole. Having both overloads lets the templates below call put_source without knowing
// the writer.
void put_source(json::ValueWriter& w, const Source& s) { w.value(to_json(s)); }
void put_inlet(json::TextWriter& w, const Inlet& i) { write_json(w, i); }
void put_inlet(json::ValueWriter& w, const Inlet& i) { w.value(to_json(i)); }

// {"word": {members}}; `members` writes the inner object's members.
template <class W, class Members>
void variant(W& w, std::string_view word, Members&& members) {
    // The callback runs between the two inner calls, exactly once and before this returns, so
    // lambdas that capture by reference are fine. With "node" and an id of 7 the result is
    // {"node":{"id":7}}. The callback must leave the writer balanced, or the closing calls would
    // end the wrong object.
    w.begin_object();
    w.key(word);
    w.begin_object();
    members();
    w.end_object();
    w.end_object();
}

template <class W>
void put_id(W& w, std::string_view key, NodeId id) {
    w.key(key);
    w.u64(id.value);
}

template <class W>
void put_text(W& w, std::string_view key, std::string_view text) {
    w.key(key);
    w.string(text);
}

template <class W>
void put_loc(W& w, const Loc& loc) {
    // A location with no data is a bare string, the others an object with one key. A reader of the
    // JSON must therefore accept both forms.
    switch (loc.kind) {
    case Loc::Kind::graph: w.string("graph"); return;
    case Loc::Kind::node: variant(w, "node", [&] { put_id(w, "id", loc.id); }); return;
    case Loc::Kind::arg:
        variant(w, "arg", [&] {
            put_id(w, "id", loc.id);
            put_text(w, "arg", loc.arg);
        });
        return;
    case Loc::Kind::edge:
        variant(w, "edge", [&] {
            w.key("from");
            put_source(w, loc.from);
            // For edges `id` holds the target, as set by loc_edge, hence the key "to".
            put_id(w, "to", loc.id);
            w.key("inlet");
            put_inlet(w, loc.inlet);
        });
        return;
    case Loc::Kind::output: variant(w, "output", [&] { put_id(w, "id", loc.id); }); return;
    case Loc::Kind::module:
        // The one location whose "node" is text and not a numeric id; the module is written as a
        // number beside it.
        variant(w, "module", [&] {
            put_text(w, "node", loc.node);
            w.key("module");
            w.u64(loc.module);
        });
        return;
    }
    // A kind outside the enum is written as the whole graph, so the "loc" key still gets a value
    // and the object stays well formed.
    w.string("graph");
}

template <class W>
void put_hint(W& w, const FixHint& h) {
    using H = FixHint::Kind;
    // Shared by the hints that name an argument, so "id" and "arg" come out under the same keys
    // and in the same order. It can be passed straight to variant, or called first when more
    // members follow.
    const auto id_arg = [&] {
        put_id(w, "id", h.id);
        put_text(w, "arg", h.arg);
    };
    // As with locations, hints without data are bare strings and the rest one-key objects. Members
    // are written in a fixed order, which the text writer keeps.
    switch (h.kind) {
    case H::call_list_node_ops: w.string("call_list_node_ops"); return;
    case H::set_output: w.string("set_output"); return;
    case H::split_feedback_loop: w.string("split_feedback_loop"); return;
    case H::none: w.string("none"); return;
    case H::wire_audio_into: variant(w, "wire_audio_into", [&] { put_id(w, "id", h.id); }); return;
    case H::remove_param_wire: variant(w, "remove_param_wire", id_arg); return;
    case H::set_arg_in_range:
        // The range follows the id and argument: a limit of 0 to 4 on "q" of node 7 gives
        // {"set_arg_in_range":{"id":7,"arg":"q","min":0,"max":4}}, apart from how the writer
        // prints its numbers.
        variant(w, "set_arg_in_range", [&] {
            id_arg();
            w.key("min");
            w.f64(h.min);
            w.key("max");
            w.f64(h.max);
        });
        return;
    case H::set_arg: variant(w, "set_arg", id_arg); return;
    case H::set_struct_arg:
        variant(w, "set_struct_arg", [&] {
            id_arg();
            // FixHint has one `text` field for several purposes; the kind decides the key. It is
            // "shape" here, "what" for reduce, "current" for set_module_name and "op" for
            // move_to_master_fx.
            put_text(w, "shape", h.text);
        });
        return;
    case H::insert_generator_before_param: variant(w, "insert_generator_before_param", id_arg); return;
    case H::rewire_to_param_inlet:
        variant(w, "rewire_to_param_inlet", [&] {
            w.key("from");
            put_source(w, h.from);
            put_id(w, "to", h.id);
        });
        return;
    // The same `id` field as elsewhere, written as "tail" because it names the node that should
    // become the output.
    case H::set_output_to_loop_tail: variant(w, "set_output_to_loop_tail", [&] { put_id(w, "tail", h.id); }); return;
    case H::use_bindable_arg: variant(w, "use_bindable_arg", id_arg); return;
    case H::reduce: variant(w, "reduce", [&] { put_text(w, "what", h.text); }); return;
    case H::set_module_name:
        variant(w, "set_module_name", [&] {
            put_text(w, "node", h.node);
            w.key("module");
            w.u64(h.module);
            put_text(w, "current", h.text);
        });
        return;
    case H::move_to_master_fx: variant(w, "move_to_master_fx", [&] { put_text(w, "op", h.text); }); return;
    }
    // Stands in for a kind outside the enum, so the "hint" key is not left without a value.
    w.string("none");
}

template <class W>
void put_diagnostic(W& w, const Diagnostic& d) {
    // Each key must be followed by exactly one value; that is why put_loc and put_hint write
    // something on every path, even for an unknown kind.
    w.begin_object();
    put_text(w, "rule", diagnostic_rule_code(d.rule));
    w.key("loc");
    put_loc(w, d.loc);
    // Whatever is not a warning is written as "error", so a further severity level would need its
    // own case here.
    put_text(w, "severity", d.severity == Severity::warning ? "warning" : "error");
    w.key("hint");
    put_hint(w, d.hint);
    put_text(w, "message", d.message);
    w.end_object();
}

}  // namespace

json::Value to_json(const Diagnostic& d) { return diagnostic_to_value(d); }

// Builds the value tree with the same template that write_diagnostic uses for text, so a member
// added to put_diagnostic shows up in both forms. They can differ in the order of members.
json::Value diagnostic_to_value(const Diagnostic& d) {
    json::ValueWriter w;
    put_diagnostic(w, d);
    return w.take();
}

void write_diagnostic(json::TextWriter& w, const Diagnostic& d) { put_diagnostic(w, d); }

// --------------------------------------------------------- rack selection

std::string RackSelectionError::message() const {
    switch (kind) {
    case Kind::empty_selection:
        return "the selection is empty";
    case Kind::not_a_leaf:
        return fmt::format("{} isn't a leaf at this level", to_string(node));
    case Kind::no_rack:
        return fmt::format("no rack {} at this level", to_string(rack));
    case Kind::not_in_rack:
        return fmt::format("{} isn't a leaf inside rack {}", to_string(node), to_string(rack));
    case Kind::ambiguous_boundary:
        // One kind covers both directions, and the flag tells them apart: true means several
        // members feed out of the selection, false that several outside sources feed in.
        return members_feed_out ? "ambiguous boundary: more than one member feeds outside the selection"
                                : "ambiguous boundary: more than one external source feeds audio into the selection";
    case Kind::param_wire_crosses:
        return fmt::format("a param wire crosses the selection boundary at {} — publish a port first",
                           to_string(node));
    case Kind::port_without_targets:
        return "a published port needs at least one target";
    // `node` and `name` form the target as node.argument here, whereas in the two port cases below
    // `name` is the port itself.
    case Kind::port_target_unresolved:
        return fmt::format("port target {}.{} doesn't resolve inside the rack body", to_string(node),
                           arg_debug(name));
    case Kind::port_already_published:
        return fmt::format("port {} is already published", port_debug(name));
    case Kind::no_published_port:
        return fmt::format("no published port {}", port_debug(name));
    // This refusal and the next one also say what to do instead, naming the tool for publishing a
    // port so that the reader can go on from the message alone.
    case Kind::modulator:
        return fmt::format(
            "{} is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the modulators "
            "section. Leave it out, and if it drives a rack-inner param, graph_publish_port that param and wire "
            "the modulator into the rack's port inlet.",
            to_string(node));
    case Kind::audio_source:
        return fmt::format(
            "{} is an audio source (oscillator/sampler/noise) — sources can't be racked; they're the head of "
            "the chain and keep their full UI (waveform/sample view) as their own module. Leave it out, feeding "
            "the rack.",
            to_string(node));
    case Kind::ids_exhausted:
        return "the graph has no node ids left for a rack (the 32-bit id space is used up)";
    }
    // Reached when the kind matches no case, and gives an empty text like
    // GraphDiagnostic::message.
    return {};
}

}  // namespace kivel::node_graph
