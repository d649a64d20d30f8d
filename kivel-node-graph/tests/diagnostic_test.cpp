/*
 * Pins the exact wording, numbering and JSON of the node graph's diagnostics, so a change to text,
 * key order or rule number shows up as a failing comparison. A finding starts as a GraphDiagnostic
 * from a named factory, is turned into the flat Diagnostic record by from_graph, and is then
 * written as JSON either through a value tree with sorted keys or straight to text in declared
 * order. The rule number in the record is the kind's enum value, and the lint rules continue the
 * same numbering. The remaining tests cover number formatting, splitting errors from warnings, and
 * the messages of rack selection errors. The tests share no mutable state, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <limits>

#include "kivel/json/write.hpp"
#include "kivel/node_graph/diagnostic.hpp"

using namespace kivel::node_graph;
using kivel::dsp_ir::SignalDomain;
using D = GraphDiagnostic;

namespace {
// Shortens node ids in the tables; messages print the same id with an n prefix, so n(9) reads as
// "n9".
NodeId n(std::uint32_t v) { return NodeId{v}; }

// One expected outcome. The loc and hint columns are raw JSON with keys already in sorted order,
// because they are pasted unquoted into the expected document; message is plain text and gets
// escaped at comparison time. The string views point at literals, so they outlive the table.
struct Case {
    GraphDiagnostic diagnostic;
    std::string_view rule;
    bool warning;
    std::string_view message;
    std::string_view loc;   // JSON text
    std::string_view hint;  // JSON text
};
}  // namespace

// One row per kind, in rule-code order.
TEST(GraphDiagnostic, EveryKind) {
    // Two kinds take two rows because their message depends on the arguments. For
    // resonant_self_oscillation the last flag chooses between a stored value (9.5 against
    // threshold 8) and a knob whose maximum (10) reaches it; both give the same hint range, 0 to
    // 8. For feedback_arity, 1→2 adds the advice about stereo ops, while 0→1 stops after the
    // numbers. The port name containing a quote in the last row shows that message() leaves names
    // unescaped and that escaping is left to the JSON writer.
    const Case cases[] = {
        {D::edge_from_missing(n(9), n(2)), "edge_from_missing", false, "edge into n2 comes from missing node n9",
         R"({"edge":{"from":{"node":9},"inlet":"audio","to":2}})", R"("none")"},
        {D::edge_to_missing(n(4)), "edge_to_missing", false, "edge targets missing node n4", R"({"node":{"id":4}})",
         R"("none")"},
        {D::audio_inlet_on_source(n(1), "oscillator"), "audio_inlet_on_source", false,
         R"(n1: op "oscillator" is a source — it has no audio input to wire)", R"({"node":{"id":1}})", R"("none")"},
        {D::unknown_param_inlet(n(3), "lowpass_hz", "drive"), "unknown_param_inlet", false,
         R"(n3: op "lowpass_hz" has no param "drive" to modulate)", R"({"arg":{"arg":"drive","id":3}})",
         R"({"remove_param_wire":{"arg":"drive","id":3}})"},
        {D::no_output(), "no_output", false, "no output is set — call graph_set_output to mark the final node",
         R"("graph")", R"("set_output")"},
        {D::output_missing(n(8)), "output_missing", false, "output node n8 doesn't exist", R"({"output":{"id":8}})",
         R"("set_output")"},
        {D::dangling_audio_input(n(5), "delay"), "dangling_audio_input", false,
         "n5 (delay): its audio input isn't connected — wire a signal into it", R"({"node":{"id":5}})",
         R"({"wire_audio_into":{"id":5}})"},
        {D::cross_domain_wire(Source::graph_input(), n(4), "lowpass_hz", SignalDomain::audio), "cross_domain_wire",
         false,
         "n4 (lowpass_hz): the graph input is an audio signal wired into an audio input — a modulator can't be "
         "summed into the audio path. Wire it into a parameter inlet instead (or place an explicit converter).",
         R"({"edge":{"from":"graph_input","inlet":"audio","to":4}})",
         R"({"rewire_to_param_inlet":{"from":"graph_input","to":4}})"},
        {D::required_arg_missing(n(2), "q"), "required_arg_missing", false,
         R"(n2: leaf op missing required arg "q")", R"({"arg":{"arg":"q","id":2}})",
         R"({"set_arg":{"arg":"q","id":2}})"},
        {D::arg_out_of_range(n(3), "q", 12, 0.1, 10), "arg_out_of_range", true,
         R"(n3: leaf op arg "q" out of range — got 12, expected [0.1, 10])",
         R"({"arg":{"arg":"q","id":3}})", R"({"set_arg_in_range":{"arg":"q","id":3,"max":10.0,"min":0.1}})"},
        {D::arg_type_mismatch(n(2), "octave"), "arg_type_mismatch", false, R"(n2: arg "octave" has the wrong type)",
         R"({"arg":{"arg":"octave","id":2}})", R"({"set_arg":{"arg":"octave","id":2}})"},
        {D::arg_not_bindable(n(2), "unison"), "arg_not_bindable", false,
         R"(n2: arg "unison" isn't bindable — it's a construction-time setting)",
         R"({"arg":{"arg":"unison","id":2}})", R"({"use_bindable_arg":{"arg":"unison","id":2}})"},
        {D::param_fed_by_raw_input(n(6), "cutoff_hz"), "param_fed_by_raw_input", false,
         R"(n6: param "cutoff_hz" can't be fed by the raw input — wire a generator into it)",
         R"({"arg":{"arg":"cutoff_hz","id":6}})", R"({"insert_generator_before_param":{"arg":"cutoff_hz","id":6}})"},
        {D::struct_arg_missing(n(7), "points"), "struct_arg_missing", false,
         R"(n7: missing required struct arg "points")", R"({"arg":{"arg":"points","id":7}})",
         R"({"set_struct_arg":{"arg":"points","id":7,"shape":"struct"}})"},
        {D::struct_arg_malformed(n(7), "sync", "sync_mode"), "struct_arg_malformed", false,
         R"(n7: struct arg "sync" is malformed — expected a sync_mode)", R"({"arg":{"arg":"sync","id":7}})",
         R"({"set_struct_arg":{"arg":"sync","id":7,"shape":"sync_mode"}})"},
        {D::enum_arg_invalid(n(1), "key"), "enum_arg_invalid", false, R"(n1: arg "key" isn't a valid choice)",
         R"({"arg":{"arg":"key","id":1}})", R"({"set_arg":{"arg":"key","id":1}})"},
        {D::resonant_self_oscillation(n(3), "moog_hz", "q", 9.5, 8, false), "resonant_self_oscillation", true,
         R"(n3 (moog_hz): resonance "q"=9.5 ≥ self-oscillation threshold 8 — the filter can emit a tone )"
         R"(with NO input (idle drone). Lower it below 8 unless the self-oscillation is intentional.)",
         R"({"arg":{"arg":"q","id":3}})", R"({"set_arg_in_range":{"arg":"q","id":3,"max":8.0,"min":0.0}})"},
        {D::resonant_self_oscillation(n(3), "moog_hz", "q", 10, 8, true), "resonant_self_oscillation", true,
         R"(n3 (moog_hz): "q" is bound to a knob whose max (10) reaches the self-oscillation threshold 8 )"
         R"(— at idle the filter can drone with no input. Cap the knob's max below 8.)",
         R"({"arg":{"arg":"q","id":3}})", R"({"set_arg_in_range":{"arg":"q","id":3,"max":8.0,"min":0.0}})"},
        {D::host_zeroable_amp_gate(n(1), n(2), "gain"), "host_zeroable_amp_gate", true,
         "n1 → n2.gain: the host can zero this depth and mute the synth; leave the env→VCA amount as const full "
         "depth",
         R"({"edge":{"from":{"node":1},"inlet":{"param":"gain"},"to":2}})", R"("none")"},
        {D::modulation_feedback(n(1), n(2)), "modulation_feedback", false, "modulation feedback: n1 feeds back into n2",
         R"({"node":{"id":2}})", R"("split_feedback_loop")"},
        {D::coupled_feedback_loop(), "coupled_feedback_loop", false, "coupled feedback loop", R"("graph")",
         R"("split_feedback_loop")"},
        {D::multi_entry_loop(), "multi_entry_loop", false, "feedback loop has multiple entry points", R"("graph")",
         R"("split_feedback_loop")"},
        {D::loop_tail_ambiguous(), "loop_tail_ambiguous", false, "feedback loop tail is ambiguous", R"("graph")",
         R"("split_feedback_loop")"},
        {D::external_signal_into_loop(), "external_signal_into_loop", false,
         "an external signal feeds into the middle of a feedback loop", R"("graph")", R"("split_feedback_loop")"},
        {D::loop_tapped_mid_loop(), "loop_tapped_mid_loop", false, "a feedback loop is tapped mid-loop", R"("graph")",
         R"("split_feedback_loop")"},
        {D::output_inside_loop(n(4)), "output_inside_loop", false, "the output sits inside a feedback loop (tail n4)",
         R"({"output":{"id":4}})", R"({"set_output_to_loop_tail":{"tail":4}})"},
        {D::feedback_arity(1, 2), "feedback_arity", false,
         "feedback body must be 1→1, got 1→2 — a stereo op (reverb_stereo / pan / widener / ping_pong) can't sit "
         "inside a feedback loop; put it AFTER the loop instead",
         R"("graph")", R"("none")"},
        {D::feedback_arity(0, 1), "feedback_arity", false, "feedback body must be 1→1, got 0→1", R"("graph")",
         R"("none")"},
        {D::inserted_amp_terminus(n(10), n(11)), "inserted_amp_terminus", true,
         "auto-inserted a gated amp terminus: n10 (amp envelope) → n11 (vca) → output, so the voice falls silent "
         "at note-off by construction",
         R"({"output":{"id":11}})", R"("none")"},
        {D::inserted_dc_block(n(3), n(12)), "inserted_dc_block", true,
         "auto-inserted a DC blocker: n3 (DC-accumulating op) → n12 (dcblock) → its consumers, so the "
         "accumulator's output is DC-free by construction",
         R"({"node":{"id":12}})", R"("none")"},
        {D::inserted_feedback_leak(n(5), n(13)), "inserted_feedback_leak", true,
         "auto-inserted a feedback-loop DC leak: n5 (loop tail) → n13 (dcblock) → the loop, so DC can't build up "
         "round the loop by construction",
         R"({"node":{"id":13}})", R"("none")"},
        {D::stereo_folded_to_mono("pan", n(6)), "stereo_folded_to_mono", true,
         R"(stereo op "pan" (n6) feeds a mono signal inlet — mono-folded to fit (its stereo image is collapsed); )"
         R"(move it to a stereo/master context if width matters)",
         R"({"node":{"id":6}})", R"("none")"},
        {D::bind_unresolved("macro_01"), "bind_unresolved", false,
         R"(arg is bound to slot "macro_01" but no shared parameter value was registered for that slot)",
         R"("graph")", R"("none")"},
        {D::residual_cycle(), "residual_cycle", false, "the graph still has an unresolved cycle", R"("graph")",
         R"("none")"},
        {D::net_assembly_error("forward tap"), "net_assembly_error", false, "net composition rejected: forward tap",
         R"("graph")", R"("none")"},
        {D::cpu_relative_negative(), "cpu_relative_negative", true, "relative CPU estimate went negative",
         R"("graph")", R"({"reduce":{"what":"cpu"}})"},
        {D::rack_nested(n(9)), "rack_nested", false,
         "rack n9 nests another rack — v1 racks are depth-1 (body.racks must be empty)", R"({"node":{"id":9}})",
         R"("none")"},
        {D::rack_output_missing(n(9)), "rack_output_missing", false,
         "rack n9 is used as an audio source or output but its body has no output set", R"({"node":{"id":9}})",
         R"("none")"},
        {D::rack_port_target_missing(n(9), "tone", n(11), "cutoff_hz"), "rack_port_target_missing", false,
         R"(rack n9 port "tone" targets n11."cutoff_hz", which doesn't resolve inside the rack body)",
         R"({"arg":{"arg":"cutoff_hz","id":11}})", R"("none")"},
        {D::rack_duplicate_port(n(9), "mix"), "rack_duplicate_port", false,
         R"(rack n9 publishes port "mix" more than once)", R"({"node":{"id":9}})", R"("none")"},
        {D::rack_port_unknown(n(9), "dr\"y"), "rack_port_unknown", false,
         R"(a param wire into rack n9 names port "dr\"y", which the rack doesn't publish)",
         R"({"node":{"id":9}})", R"("none")"},
    };
    // Collects distinct kinds, so the second rows of the two repeated kinds do not inflate the
    // count checked after the loop.
    std::set<DiagnosticKind> seen;
    for (const Case& c : cases) {
        const GraphDiagnostic& d = c.diagnostic;
        seen.insert(d.kind);
        // The rule column is streamed into the later checks of the kind and message, since the
        // loop reuses the same lines for each row and a bare failure would not say which row
        // broke.
        EXPECT_EQ(rule_code(d.kind), c.rule);
        EXPECT_EQ(is_warning(d.kind), c.warning) << c.rule;
        EXPECT_EQ(d.message(), c.message) << c.rule;
        // Conversion flattens the typed finding into the record that gets serialized. The checks
        // below make sure it carries over the number, the severity and the finished message rather
        // than the arguments the message was built from.
        const Diagnostic r = Diagnostic::from_graph(d);
        // The enum position is the stored number. Inserting a kind in the middle would shift the
        // numbers after it, and with them the literal rule numbers used by the later tests, such
        // as 4 for no_output and 29 for stereo_folded_to_mono.
        EXPECT_EQ(r.rule, static_cast<std::uint8_t>(d.kind));
        EXPECT_EQ(r.severity, c.warning ? Severity::warning : Severity::error);
        EXPECT_EQ(r.message, c.message);
        const std::string json = kivel::json::to_text(to_json(r));
        // Doubled braces are fmt's escape for literal ones. The keys run hint, loc, message, rule,
        // severity because the value form sorts them. The message goes through the JSON writer
        // first, which adds the surrounding quotes and escapes inner ones; without that, rows
        // whose message quotes an op or arg name would expect invalid JSON.
        EXPECT_EQ(json, fmt::format(R"({{"hint":{},"loc":{},"message":{},"rule":"{}","severity":"{}"}})", c.hint, c.loc,
                                    kivel::json::to_text(kivel::json::Value(std::string(c.message))), c.rule,
                                    c.warning ? "warning" : "error"));
    }
    // Completeness check: 41 rows collapse to 39 distinct kinds, numbered 0 to 38. A kind added to
    // the count without a row here fails at this point, even though the existing rows still pass.
    EXPECT_EQ(seen.size(), kDiagnosticKindCount);
    // Formatting a finding with fmt must give the same text as message(). The next check does the
    // same for RackSelectionError, which is a separate type with its own formatter.
    EXPECT_EQ(fmt::format("{}", D::output_missing(n(8))), "output node n8 doesn't exist");
    EXPECT_EQ(fmt::format("{}", RackSelectionError::no_rack(n(2))), "no rack n2 at this level");
}

// Messages embed numbers through plain decimal text, for example 12 and 0.1 in the range warning,
// so a value like 8.0 must lose its trailing zero.
TEST(GraphDiagnostic, NumbersUseShortestPlainForm) {
    // Plain digits are expected as far out as 1e21 and 1.5e-10, while 1e308, -1e300 and 5e-324 use
    // an exponent. The table does not fix where the form switches between those points. Negative
    // zero keeps its sign, and NaN is spelled with capitals while the infinities are lower case.
    const std::pair<double, std::string_view> cases[] = {
        {8.0, "8"},         {0.9, "0.9"},          {0.0000001, "0.0000001"}, {-2.5, "-2.5"},
        {1e21, "1000000000000000000000"}, {1.5e-10, "0.00000000015"}, {0.0, "0"},
        {-0.0, "-0"},       {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},           {std::nan(""), "NaN"},
        {123456.789, "123456.789"}, {1e308, "1e+308"}, {-1e300, "-1e+300"}, {5e-324, "5e-324"},
    };
    // The comparison is on the text, not the number, which lets the NaN row work even though NaN
    // never equals itself.
    for (const auto& [value, text] : cases) EXPECT_EQ(format_number(value), text) << value;
}

// Checks the mapping from stored number to code on both sides of the boundary: 38 is the last
// graph kind and 39 the first lint. There is no GraphDiagnostic behind the lint numbers, so the
// records are filled in by hand.
TEST(Diagnostic, LintRulesWriteTheirCodes) {
    // The builder's own lints share the record and go on numbering after the graph kinds.
    const std::pair<std::uint8_t, std::string_view> cases[] = {
        {0, "edge_from_missing"},       {38, "rack_port_unknown"},  {39, "unnamed_module"},
        {40, "duplicate_control_name"}, {41, "ungrouped_nodes"},    {42, "global_fx_in_voice"},
        {43, "dead_knob"},              {44, "orphan_bind"},        {45, "macro_range_past_arg"},
    };
    // The record is the same for each rule except for its number, so only the code in the output
    // may differ between rows. This also shows that serialization does not tie a location type to
    // a rule: even edge_from_missing is written with a module location here.
    for (const auto& [rule, code] : cases) {
        EXPECT_EQ(diagnostic_rule_code(rule), code);
        Diagnostic d;
        d.rule = rule;
        // The kind selects which location fields are written. For a module these are the string
        // node "fx" and the index 3; the numeric node id used by other kinds is left out of the
        // output.
        d.loc.kind = Loc::Kind::module;
        d.loc.node = "fx";
        d.loc.module = 3;
        d.severity = Severity::warning;
        d.message = "m";
        // No hint was set on the record, so the expected "none" also pins the default hint kind.
        EXPECT_EQ(kivel::json::to_text(to_json(d)),
                  fmt::format(R"({{"hint":"none","loc":{{"module":{{"module":3,"node":"fx"}}}},"message":"m",)"
                              R"("rule":"{}","severity":"warning"}})",
                              code));
    }
}

// Streams the record directly into a string with no JSON value in between, which is what keeps the
// keys in the order the writer emits them.
std::string text_form(const Diagnostic& d) {
    std::string out;
    kivel::json::TextWriter w(out);
    write_diagnostic(w, d);
    return out;
}

TEST(Diagnostic, TextFormKeepsDeclaredOrderValueFormSortsKeys) {
    // A graph-level finding: its loc is a word.
    const Diagnostic graph_level = Diagnostic::from_graph(D::no_output());
    // A prefix is enough here, since only the leading key order matters: rule comes first in the
    // streamed form, while the value form below starts with hint.
    EXPECT_TRUE(text_form(graph_level).starts_with(R"({"rule":"no_output","loc":"graph","severity":"error","hint":)"));
    EXPECT_TRUE(kivel::json::to_text(diagnostic_to_value(graph_level)).starts_with(R"({"hint":)"));

    // Built by hand so that the location and the hint both carry several fields, which makes the
    // order inside nested objects visible as well.
    Diagnostic range;
    range.rule = 9;
    // The values are positional: kind, node id, arg name, edge source, inlet, then the module
    // fields. Fields that do not belong to the chosen kind stay empty and are not written.
    range.loc = Loc{Loc::Kind::arg, n(4), "q", {}, {}, {}, 0};
    range.severity = Severity::warning;
    range.hint.kind = FixHint::Kind::set_arg_in_range;
    range.hint.id = n(4);
    range.hint.arg = "q";
    range.hint.min = 0.5;
    // JSON has no infinity, so an open upper bound must come out as null. The finite 0.5 next to
    // it stays a number.
    range.hint.max = std::numeric_limits<double>::infinity();
    range.message = "m";
    EXPECT_EQ(text_form(range),
              R"({"rule":"arg_out_of_range","loc":{"arg":{"id":4,"arg":"q"}},"severity":"warning",)"
              R"("hint":{"set_arg_in_range":{"id":4,"arg":"q","min":0.5,"max":null}},"message":"m"})");
    // The same record in value form: sorting applies at each level, so arg moves ahead of id and
    // max ahead of min inside the hint, not just the outer keys.
    EXPECT_EQ(kivel::json::to_text(diagnostic_to_value(range)),
              R"({"hint":{"set_arg_in_range":{"arg":"q","id":4,"max":null,"min":0.5}},"loc":{"arg":{"arg":"q","id":4}},)"
              R"("message":"m","rule":"arg_out_of_range","severity":"warning"})");

    // Rule, severity and message are left alone, so the expected text also pins the defaults: rule
    // 0 (edge_from_missing), error and an empty message.
    Diagnostic edge;
    // For an edge the node id is the target and is written as "to", unlike the arg location above,
    // where the same slot is written as "id".
    edge.loc = Loc{Loc::Kind::edge, n(2), {}, Source::graph_input(), Inlet::named("q"), {}, 0};
    edge.hint.kind = FixHint::Kind::set_module_name;
    edge.hint.node = "voice";
    edge.hint.module = 1;
    // The hint's text field appears under the key "current" for this kind.
    edge.hint.text = "Module 1";
    EXPECT_EQ(text_form(edge),
              R"({"rule":"edge_from_missing","loc":{"edge":{"from":"graph_input","to":2,"inlet":{"param":"q"}}},)"
              R"("severity":"error","hint":{"set_module_name":{"node":"voice","module":1,"current":"Module 1"}},)"
              R"("message":""})");
    // A source has two shapes: the graph input is a bare word, while a node is an object holding
    // its id. Readers of the JSON have to accept both.
    edge.loc.from = Source::from(n(7));
    EXPECT_NE(text_form(edge).find(R"("from":{"node":7})"), std::string::npos);
}

// The split must be stable. The single error sits between the two warnings in the input, so the
// warnings come out as 9 then 29, with their relative order kept.
TEST(GraphDiagnostic, PartitionKeepsOrder) {
    const std::vector<GraphDiagnostic> list{D::arg_out_of_range(n(1), "q", 20, 0, 10), D::no_output(),
                                            D::stereo_folded_to_mono("pan", n(2))};
    const auto [errors, warnings] = partition_graph_diagnostics(list);
    // The size checks are ASSERT rather than EXPECT because the lines that follow index into the
    // lists, which would read out of bounds if a list were too short.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rule, 4);
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0].rule, 9);
    EXPECT_EQ(warnings[1].rule, 29);
}

TEST(RackSelectionError, Messages) {
    using E = RackSelectionError;
    // These texts tell the caller why a rack edit was refused. The flag of ambiguous_boundary
    // picks the side: true means several members feed outward, false means several outside sources
    // feed audio in. The modulator and audio source rows also say what to do instead, so their
    // wording is part of what is checked.
    const std::pair<E, std::string_view> cases[] = {
        {E::empty_selection(), "the selection is empty"},
        {E::not_a_leaf(n(3)), "n3 isn't a leaf at this level"},
        {E::no_rack(n(9)), "no rack n9 at this level"},
        {E::not_in_rack(n(9), n(3)), "n3 isn't a leaf inside rack n9"},
        {E::ambiguous_boundary(true), "ambiguous boundary: more than one member feeds outside the selection"},
        {E::ambiguous_boundary(false), "ambiguous boundary: more than one external source feeds audio into the selection"},
        {E::param_wire_crosses(n(5)), "a param wire crosses the selection boundary at n5 — publish a port first"},
        {E::port_without_targets(), "a published port needs at least one target"},
        {E::port_target_unresolved(n(4), "x"), R"(port target n4."x" doesn't resolve inside the rack body)"},
        {E::port_already_published("x"), R"(port "x" is already published)"},
        {E::no_published_port("x"), R"(no published port "x")"},
        {E::modulator(n(2)),
         "n2 is a modulator (lfo/envelope/curve) — modulators can't be racked; they belong in the modulators "
         "section. Leave it out, and if it drives a rack-inner param, graph_publish_port that param and wire the "
         "modulator into the rack's port inlet."},
        {E::audio_source(n(1)),
         "n1 is an audio source (oscillator/sampler/noise) — sources can't be racked; they're the head of the chain "
         "and keep their full UI (waveform/sample view) as their own module. Leave it out, feeding the rack."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}
