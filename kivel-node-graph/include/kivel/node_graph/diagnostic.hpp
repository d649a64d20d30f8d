#pragma once
// What the graph's checks, repair passes and assembly found, as one kind per
// rule with a fixed snake_case code and a message written for an AI model;
// the builder reports them as Diagnostic records with a location, severity
// and fix hint. RackSelectionError carries the refusals of rack editing.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/json/value.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/ids.hpp"

namespace kivel::node_graph {

// Position = rule-code number.
enum class DiagnosticKind : std::uint8_t {
    edge_from_missing,
    edge_to_missing,
    audio_inlet_on_source,
    unknown_param_inlet,
    no_output,
    output_missing,
    dangling_audio_input,
    cross_domain_wire,
    required_arg_missing,
    arg_out_of_range,
    arg_type_mismatch,
    arg_not_bindable,
    param_fed_by_raw_input,
    struct_arg_missing,
    struct_arg_malformed,
    enum_arg_invalid,
    resonant_self_oscillation,
    host_zeroable_amp_gate,
    modulation_feedback,
    coupled_feedback_loop,
    multi_entry_loop,
    loop_tail_ambiguous,
    external_signal_into_loop,
    loop_tapped_mid_loop,
    output_inside_loop,
    feedback_arity,
    inserted_amp_terminus,
    inserted_dc_block,
    inserted_feedback_leak,
    stereo_folded_to_mono,
    bind_unresolved,
    residual_cycle,
    net_assembly_error,
    cpu_relative_negative,
    rack_nested,
    rack_output_missing,
    rack_port_target_missing,
    rack_duplicate_port,
    rack_port_unknown,
};

inline constexpr std::size_t kDiagnosticKindCount = 39;

std::string_view rule_code(DiagnosticKind kind);
bool is_warning(DiagnosticKind kind);

// Diagnostic records number their rules past the graph kinds: the builder's
// own lints go on from 39 (unnamed_module, duplicate_control_name,
// ungrouped_nodes, global_fx_in_voice, dead_knob, orphan_bind,
// macro_range_past_arg).
inline constexpr std::size_t kDiagnosticRuleCount = 46;
// The snake_case code of a Diagnostic's rule number, graph kind or lint.
std::string_view diagnostic_rule_code(std::uint8_t rule);

enum class Severity : std::uint8_t { error, warning };

// One diagnostic. Build it with the factory named after its rule code; the
// fields a kind does not use stay at their defaults.
struct GraphDiagnostic {
    DiagnosticKind kind = DiagnosticKind::no_output;
    NodeId node;          // node, to, rack, b, tail, vca, dcblock
    NodeId other;         // from, a, env, source; the target node of a rack port
    Source source;        // the source of a cross-domain wire
    std::string op;
    std::string name;     // arg, param, port, slot, net detail
    std::string detail;   // expected struct kind; the target arg of a rack port
    double value = 0.0;
    double min = 0.0;
    double max = 0.0;
    double threshold = 0.0;
    bool knob_bound = false;
    std::uint32_t inputs = 0;
    std::uint32_t outputs = 0;
    dsp_ir::SignalDomain domain = dsp_ir::SignalDomain::audio;

    static GraphDiagnostic edge_from_missing(NodeId from, NodeId to);
    static GraphDiagnostic edge_to_missing(NodeId to);
    static GraphDiagnostic audio_inlet_on_source(NodeId node, std::string op);
    static GraphDiagnostic unknown_param_inlet(NodeId node, std::string op, std::string param);
    static GraphDiagnostic no_output();
    static GraphDiagnostic output_missing(NodeId node);
    static GraphDiagnostic dangling_audio_input(NodeId node, std::string op);
    static GraphDiagnostic cross_domain_wire(Source from, NodeId to, std::string op, dsp_ir::SignalDomain domain);
    static GraphDiagnostic required_arg_missing(NodeId node, std::string arg);
    static GraphDiagnostic arg_out_of_range(NodeId node, std::string arg, double value, double min, double max);
    static GraphDiagnostic arg_type_mismatch(NodeId node, std::string arg);
    static GraphDiagnostic arg_not_bindable(NodeId node, std::string arg);
    static GraphDiagnostic param_fed_by_raw_input(NodeId node, std::string arg);
    static GraphDiagnostic struct_arg_missing(NodeId node, std::string arg);
    static GraphDiagnostic struct_arg_malformed(NodeId node, std::string arg, std::string expected);
    static GraphDiagnostic enum_arg_invalid(NodeId node, std::string arg);
    static GraphDiagnostic resonant_self_oscillation(NodeId node, std::string op, std::string arg, double value,
                                                     double threshold, bool knob_bound);
    static GraphDiagnostic host_zeroable_amp_gate(NodeId from, NodeId to, std::string param);
    static GraphDiagnostic modulation_feedback(NodeId a, NodeId b);
    static GraphDiagnostic coupled_feedback_loop();
    static GraphDiagnostic multi_entry_loop();
    static GraphDiagnostic loop_tail_ambiguous();
    static GraphDiagnostic external_signal_into_loop();
    static GraphDiagnostic loop_tapped_mid_loop();
    static GraphDiagnostic output_inside_loop(NodeId tail);
    static GraphDiagnostic feedback_arity(std::uint32_t inputs, std::uint32_t outputs);
    static GraphDiagnostic inserted_amp_terminus(NodeId env, NodeId vca);
    static GraphDiagnostic inserted_dc_block(NodeId source, NodeId dcblock);
    static GraphDiagnostic inserted_feedback_leak(NodeId tail, NodeId dcblock);
    static GraphDiagnostic stereo_folded_to_mono(std::string op, NodeId node);
    static GraphDiagnostic bind_unresolved(std::string slot);
    static GraphDiagnostic residual_cycle();
    static GraphDiagnostic net_assembly_error(std::string detail);
    static GraphDiagnostic cpu_relative_negative();
    static GraphDiagnostic rack_nested(NodeId rack);
    static GraphDiagnostic rack_output_missing(NodeId rack);
    static GraphDiagnostic rack_port_target_missing(NodeId rack, std::string port, NodeId node, std::string arg);
    static GraphDiagnostic rack_duplicate_port(NodeId rack, std::string port);
    static GraphDiagnostic rack_port_unknown(NodeId rack, std::string port);

    std::uint8_t rule() const { return static_cast<std::uint8_t>(kind); }
    Severity severity() const { return is_warning(kind) ? Severity::warning : Severity::error; }
    std::string message() const;

    friend bool operator==(const GraphDiagnostic&, const GraphDiagnostic&) = default;
};

// Where a reported problem is.
struct Loc {
    enum class Kind : std::uint8_t { graph, node, arg, edge, output, module };
    Kind kind = Kind::graph;
    NodeId id;            // node, arg, output; the edge's `to`
    std::string arg;      // arg
    Source from;          // edge
    Inlet inlet;          // edge
    std::string node;     // module: the spec node that holds the graph
    std::uint32_t module = 0;  // module: its index among that node's faceplate boxes
    friend bool operator==(const Loc&, const Loc&) = default;
};

// What to do about a reported problem.
struct FixHint {
    enum class Kind : std::uint8_t {
        call_list_node_ops,
        set_output,
        wire_audio_into,
        remove_param_wire,
        set_arg_in_range,
        set_arg,
        set_struct_arg,
        insert_generator_before_param,
        rewire_to_param_inlet,
        set_output_to_loop_tail,
        split_feedback_loop,
        use_bindable_arg,
        reduce,
        set_module_name,
        move_to_master_fx,
        none,
    };
    Kind kind = Kind::none;
    NodeId id;            // id, to, tail
    std::string arg;      // arg
    double min = 0.0;
    double max = 0.0;
    std::string text;     // shape, what, current, op
    Source from;
    std::string node;     // set_module_name: the spec node
    std::uint32_t module = 0;  // set_module_name: the module index
    friend bool operator==(const FixHint&, const FixHint&) = default;
};

struct Diagnostic {
    std::uint8_t rule = 0;
    Loc loc;
    Severity severity = Severity::error;
    FixHint hint;
    std::string message;

    static Diagnostic from_graph(const GraphDiagnostic& diagnostic);
    friend bool operator==(const Diagnostic&, const Diagnostic&) = default;
};

// Two forms of one diagnostic. The text form writes the members in the order
// rule, loc, severity, hint, message (and the members of `loc` and `hint` in
// their declared order) into the writer's buffer; the value form builds the
// same members as an object value, whose members then come out in key order
// (hint, loc, message, rule, severity). A location or hint without members is
// its word ("graph", "none"); one with members is {"word": {members}}.
void write_diagnostic(json::TextWriter& w, const Diagnostic& diagnostic);
json::Value diagnostic_to_value(const Diagnostic& diagnostic);
json::Value to_json(const Diagnostic& diagnostic);  // the value form
json::Value to_json(const Source& source);
json::Value to_json(const Inlet& inlet);

// Errors first, then warnings, each in input order.
std::pair<std::vector<Diagnostic>, std::vector<Diagnostic>> partition_graph_diagnostics(
    const std::vector<GraphDiagnostic>& diagnostics);

// Refusals of rack grouping and port editing.
struct RackSelectionError {
    enum class Kind : std::uint8_t {
        empty_selection,
        not_a_leaf,
        no_rack,
        not_in_rack,
        ambiguous_boundary,
        param_wire_crosses,
        port_without_targets,
        port_target_unresolved,
        port_already_published,
        no_published_port,
        modulator,
        audio_source,
        // The id space is used up: no id is left for the rack.
        ids_exhausted,
    };
    Kind kind = Kind::empty_selection;
    NodeId node;
    NodeId rack;
    std::string name;  // the target arg, or the port name
    bool members_feed_out = false;

    static RackSelectionError empty_selection() { return {Kind::empty_selection, {}, {}, {}, false}; }
    static RackSelectionError not_a_leaf(NodeId node) { return {Kind::not_a_leaf, node, {}, {}, false}; }
    static RackSelectionError no_rack(NodeId rack) { return {Kind::no_rack, {}, rack, {}, false}; }
    static RackSelectionError not_in_rack(NodeId rack, NodeId node) { return {Kind::not_in_rack, node, rack, {}, false}; }
    static RackSelectionError ambiguous_boundary(bool members_feed_out) {
        return {Kind::ambiguous_boundary, {}, {}, {}, members_feed_out};
    }
    static RackSelectionError param_wire_crosses(NodeId node) { return {Kind::param_wire_crosses, node, {}, {}, false}; }
    static RackSelectionError port_without_targets() { return {Kind::port_without_targets, {}, {}, {}, false}; }
    static RackSelectionError port_target_unresolved(NodeId node, std::string arg) {
        return {Kind::port_target_unresolved, node, {}, std::move(arg), false};
    }
    static RackSelectionError port_already_published(std::string port) {
        return {Kind::port_already_published, {}, {}, std::move(port), false};
    }
    static RackSelectionError no_published_port(std::string port) {
        return {Kind::no_published_port, {}, {}, std::move(port), false};
    }
    static RackSelectionError modulator(NodeId node) { return {Kind::modulator, node, {}, {}, false}; }
    static RackSelectionError audio_source(NodeId node) { return {Kind::audio_source, node, {}, {}, false}; }
    static RackSelectionError ids_exhausted() { return {Kind::ids_exhausted, {}, {}, {}, false}; }

    std::string message() const;
    friend bool operator==(const RackSelectionError&, const RackSelectionError&) = default;
};

}  // namespace kivel::node_graph

// Display writes the message text.
template <>
struct fmt::formatter<kivel::node_graph::GraphDiagnostic> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const kivel::node_graph::GraphDiagnostic& d, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(d.message(), ctx);
    }
};

template <>
struct fmt::formatter<kivel::node_graph::RackSelectionError> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(const kivel::node_graph::RackSelectionError& e, Ctx& ctx) const {
        return fmt::formatter<std::string_view>::format(e.message(), ctx);
    }
};
