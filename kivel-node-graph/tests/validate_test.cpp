// The rule sequence of graph validation: structure, cross-domain wires,
// arguments, resonance, zeroable amp gates, feedback and stereo folding, and
// the rack stage in front of them.

#include <gtest/gtest.h>

#include <cmath>

#include "kivel/node_graph/rack.hpp"
#include "kivel/node_graph/validate.hpp"
#include "validate_fixture.hpp"

namespace kivel::node_graph {
namespace {

using testing::Builder;
using testing::codes;
using testing::messages;
using testing::n;
using testing::only;
using K = DiagnosticKind;

// Feeds small, mostly faulty graphs to validate or to a single rule function and compares the
// diagnostics by code, by whole value or by message text. validate checks the racks first and
// stops if that finds errors; otherwise it flattens them and runs the flat rules in a fixed order,
// so the expected lists depend on order. Where a graph may trip other rules too, only narrows the
// result to the kind under test. Builder numbers nodes from n0 in the order they are added, so
// swapping two add calls changes the ids inside the expected messages.
SlotWire wire(std::uint8_t slot, std::uint8_t target = 0) { return SlotWire{*HostSlot::from_index(slot), target}; }

TEST(ValidateStructure, EmptyGraphHasOnlyNoOutput) {
    EXPECT_EQ(codes(validate(NodeGraph{})), std::vector<std::string>{"no_output"});
}

TEST(ValidateStructure, EdgeBetweenMissingNodes) {
    Builder b;
    // One edge with both ends missing gives two diagnostics, the source end first; the missing
    // output follows as a third.
    b.edge(Source::from(n(9)), n(12), Inlet::audio());
    const auto d = validate(b.g);
    ASSERT_EQ(codes(d), (std::vector<std::string>{"edge_from_missing", "edge_to_missing", "no_output"}));
    EXPECT_EQ(d[0], GraphDiagnostic::edge_from_missing(n(9), n(12)));
    EXPECT_EQ(d[0].message(), "edge into n12 comes from missing node n9");
    EXPECT_EQ(d[1].message(), "edge targets missing node n12");
}

TEST(ValidateStructure, InletsOnSourcesAndUnknownParams) {
    Builder b;
    const auto osc = b.add("oscillator", {{"freq_hz", 220}});
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
    // Argument names are case-sensitive: the op has q, so Q is unknown. The edge from osc into the
    // filter's audio inlet is valid and keeps the filter from being reported as dangling.
    b.input(osc).audio(osc, lp).param(osc, lp, "Q").out(lp);
    const auto d = validate(b.g);
    ASSERT_EQ(codes(d), (std::vector<std::string>{"audio_inlet_on_source", "unknown_param_inlet"}));
    EXPECT_EQ(d[0], GraphDiagnostic::audio_inlet_on_source(osc, "oscillator"));
    EXPECT_EQ(d[1], GraphDiagnostic::unknown_param_inlet(lp, "lowpass_hz", "Q"));
}

TEST(ValidateStructure, OutputMissing) {
    Builder b;
    // An unconnected node raises nothing by itself, so the single diagnostic is about the output.
    // An output that names a missing node is output_missing, not no_output.
    b.add("noise");
    b.out(n(40));
    const auto d = validate(b.g);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], GraphDiagnostic::output_missing(n(40)));
    EXPECT_EQ(d[0].message(), "output node n40 doesn't exist");
}

TEST(ValidateStructure, DanglingAudioInputsOnTheWayToTheOutput) {
    Builder b;
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
    const auto lfo = b.add("lfo", {{"rate_hz", 2}});
    const auto modulator = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});  // modulates only
    const auto unused = b.add("delay", {{"time_s", 0.1}});                          // feeds nothing
    // Parameter edges count as a way to the output, so modulator is checked although it feeds just
    // q. The lfo is reached as well, but has no audio input that could dangle.
    b.param(lfo, lp, "cutoff_hz").param(modulator, lp, "q").out(lp);
    (void)unused;
    const auto d = only(validate(b.g), K::dangling_audio_input);
    ASSERT_EQ(d.size(), 2u);
    std::vector<NodeId> nodes{d[0].node, d[1].node};
    // Sorted because the order of the two reports is not part of what this test fixes.
    std::sort(nodes.begin(), nodes.end());
    EXPECT_EQ(nodes, (std::vector<NodeId>{lp, modulator}));
    EXPECT_EQ(GraphDiagnostic::dangling_audio_input(lp, "lowpass_hz").message(),
              "n0 (lowpass_hz): its audio input isn't connected — wire a signal into it");
}

// One row describes a chain from modulator through an optional op to a target. An empty name
// leaves the chain without a source, so via has nothing at its input.
struct CrossCase {
    const char* name;
    const char* via;  // op between the modulator and the filter, or ""
    const char* into; // op whose audio inlet receives it
    bool reported;
};

TEST(ValidateCrossDomain, DomainsThroughPassthroughOps) {
    // An lfo is accepted by vca but not by lowpass_hz, and scale in between does not hide it.
    // Noise is audio and passes. A scale with no input has no domain to take over, so it is not
    // reported.
    const CrossCase cases[] = {
        {"lfo", "", "lowpass_hz", true},     {"lfo", "scale", "lowpass_hz", true}, {"lfo", "", "vca", false},
        {"note_hz", "", "delay", true},      {"noise", "", "lowpass_hz", false},  {"", "scale", "lowpass_hz", false},
    };
    for (const auto& c : cases) {
        Builder b;
        // One argument list serves the three target ops, each of which needs just part of it.
        const auto target = b.add(c.into, {{"cutoff_hz", 500}, {"q", 0.7}, {"time_s", 0.1}});
        std::optional<NodeId> head;
        if (*c.name) head = b.add(c.name, {{"rate_hz", 1}});
        // A row must name a source or a via op; with neither, last would stay a default id that
        // stands for no node of the row.
        NodeId last = head.value_or(NodeId{});
        if (*c.via) {
            const auto via = b.add(c.via);
            if (head) b.audio(*head, via);
            last = via;
        }
        b.audio(last, target).out(target);
        const auto d = only(validate(b.g), K::cross_domain_wire);
        ASSERT_EQ(d.size(), c.reported ? 1u : 0u) << c.name << " via " << c.via << " into " << c.into;
        if (c.reported) {
            // The diagnostic sits on the node that receives the wire, even when the signal came
            // through scale.
            EXPECT_EQ(d[0].node, target);
        }
    }
    // The phrase the model reads.
    Builder b;
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    b.audio(lfo, lp).out(lp);
    const auto d = only(validate(b.g), K::cross_domain_wire);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_NE(d[0].message().find("n1 is a control-rate modulator wired into an audio input"), std::string::npos)
        << d[0].message();
    // Checking one edge gives the same diagnostic as the full validation. The same lfo on the
    // named inlet q is ordinary modulation and gives nothing.
    EXPECT_EQ(check_cross_domain_edge(b.g, Source::from(lfo), lp, Inlet::audio()), d[0]);
    EXPECT_EQ(check_cross_domain_edge(b.g, Source::from(lfo), lp, Inlet::named("q")), std::nullopt);
}

TEST(ValidateCrossDomain, LongPassChainAndPassCycleAreWalkedWithoutRecursion) {
    Builder b;
    NodeId prev = b.add("lfo", {{"rate_hz", 1}});
    // The lfo's domain has to be traced through 100000 pass nodes; one call frame per node could
    // exhaust the stack.
    for (int i = 0; i < 100000; ++i) {
        const auto p = b.add("pass");
        b.edge(Source::from(prev), p, Inlet::audio());
        prev = p;
    }
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    b.audio(prev, lp).out(lp);
    std::vector<GraphDiagnostic> d;
    // Calls the rule directly, so d holds its findings alone. The links between pass nodes raise
    // nothing, and the one report is for the edge into the filter.
    check_cross_domain(b.g, d);
    EXPECT_EQ(d.size(), 1u);

    Builder c;  // two pass nodes feeding each other: unknown, not reported
    const auto p1 = c.add("pass");
    const auto p2 = c.add("pass");
    const auto lp2 = c.add("lowpass_hz", {{"cutoff_hz", 500}, {"q", 0.7}});
    // No source feeds the loop, so the walk must notice a node it has already seen and stop
    // without a domain.
    c.audio(p1, p2).audio(p2, p1).audio(p2, lp2).out(lp2);
    std::vector<GraphDiagnostic> e;
    check_cross_domain(c.g, e);
    EXPECT_TRUE(e.empty());
}

// Writes the argument map directly and checks nothing about the argument, so a wire can be put on
// octave, which is not bindable. The node and the argument name must exist.
void store_wired(NodeGraph& g, NodeId id, std::string_view arg, double value, SlotWire w) {
    Node* node = g.node_mut(id);
    node->args.insert_or_assign(ArgKey{node->op->arg(arg)}, ArgState{value, w});
}

TEST(ValidateArgs, StatesOfOneNode) {
    Builder b;
    const auto osc = b.add("oscillator");  // freq_hz required and absent; width has a default
    store_wired(b.g, osc, "octave", 1, wire(3));
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 99999}, {"q", 0.7}});
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    b.audio(osc, lp).param(lfo, lp, "cutoff_hz");  // wired: the stored 99999 is not range-checked
    // q gets both the raw input and an lfo. The valid second edge must not hide the first, which
    // is still reported.
    b.g.connect(Source::graph_input(), lp, Inlet::named("q"));
    b.param(lfo, lp, "q");
    b.out(lp);
    std::vector<GraphDiagnostic> d;
    // The rule appends to d, so the list follows the node order and the oscillator's findings come
    // before the filter's. The lfo adds none.
    for (const auto& node : b.g.nodes) check_leaf_args(b.g, node, d);
    EXPECT_EQ(d, (std::vector<GraphDiagnostic>{
                     GraphDiagnostic::required_arg_missing(osc, "freq_hz"),
                     GraphDiagnostic::arg_not_bindable(osc, "octave"),
                     GraphDiagnostic::param_fed_by_raw_input(lp, "q"),
                 }));
    // Leaf views give the same.
    std::vector<GraphDiagnostic> from_views;
    for (const auto& node : b.g.nodes) check_leaf_args(*LeafView::of(b.g, node.id), from_views);
    EXPECT_EQ(from_views, d);
}

TEST(ValidateArgs, RangeAndResonanceInRuleOrder) {
    struct Case {
        const char* op;
        double q;
        std::vector<std::string> expected;
    };
    // The filter's q range ends at 10 and its resonance threshold is 8, so 10 trips one rule and
    // 12 trips both. The threshold itself counts: 0.9 on moog_hz is reported and 0.89 is not.
    // notch_hz has no such rule. NaN fails the range check, but does not compare as at or above 8,
    // so no resonance is reported.
    const Case cases[] = {
        {"lowpass_hz", 10, {"resonant_self_oscillation"}},
        {"lowpass_hz", 12, {"arg_out_of_range", "resonant_self_oscillation"}},
        {"lowpass_hz", 7.99, {}},
        {"moog_hz", 0.9, {"resonant_self_oscillation"}},
        {"moog_hz", 0.89, {}},
        {"notch_hz", 10, {}},
        {"lowpass_hz", std::nan(""), {"arg_out_of_range"}},
    };
    for (const auto& c : cases) {
        Builder b;
        const auto f = b.add(c.op, {{"cutoff_hz", 800}, {"q", c.q}});
        b.input(f).out(f);
        EXPECT_EQ(codes(validate(b.g)), c.expected) << c.op << " q=" << c.q;
    }
    Builder b;
    const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 12}});
    b.input(f).out(f);
    const auto d = validate(b.g);
    std::vector<GraphDiagnostic> from_views;
    const auto views = leaf_views(b.g, std::vector<NodeId>{f});
    check_resonance(views, from_views);
    // Resonance is checked after the ranges, so the last diagnostic of the full run is the one the
    // view-based rule must reproduce.
    EXPECT_EQ(from_views, std::vector<GraphDiagnostic>{d.back()});
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0], GraphDiagnostic::arg_out_of_range(f, "q", 12, 0.1, 10));
    EXPECT_EQ(d[1], GraphDiagnostic::resonant_self_oscillation(f, "lowpass_hz", "q", 12, 8, false));
    EXPECT_EQ(d[1].message(),
              "n0 (lowpass_hz): resonance \"q\"=12 ≥ self-oscillation threshold 8 — the filter can emit a "
              "tone with NO input (idle drone). Lower it below 8 unless the self-oscillation is intentional.");
}

TEST(ValidateArgs, StructArguments) {
    Builder b;
    const auto shaper = b.add("curve_shape");  // points required, absent
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});  // content, sync, direction optional
    // The one expected entry also shows that curve_shape accepts an lfo at its audio inlet, and
    // that the lfo's own absent struct arguments raise nothing.
    b.audio(lfo, shaper).out(shaper);
    EXPECT_EQ(validate(b.g), (std::vector<GraphDiagnostic>{GraphDiagnostic::struct_arg_missing(shaper, "points")}));
}

// Each rule's diagnostic as the model reads it; one small graph per rule.
TEST(ValidateTexts, EveryRuleInItsOwnWords) {
    struct Case {
        DiagnosticKind kind;
        void (*build)(Builder&);
        const char* text;
    };
    // Each row adds the node its message names first, so the texts speak of n0, and a helper such
    // as the lfo becomes n1. Rows that need a working filter pass both cutoff_hz and q, so no
    // argument is reported as missing.
    const Case cases[] = {
        {K::audio_inlet_on_source, [](Builder& b) { b.input(b.add("oscillator", {{"freq_hz", 220}})).out(n(0)); },
         "n0: op \"oscillator\" is a source — it has no audio input to wire"},
        {K::unknown_param_inlet,
         [](Builder& b) {
             const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
             b.input(f).param(b.add("lfo", {{"rate_hz", 1}}), f, "Q").out(f);
         },
         "n0: op \"lowpass_hz\" has no param \"Q\" to modulate"},
        {K::dangling_audio_input, [](Builder& b) { b.out(b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}})); },
         "n0 (lowpass_hz): its audio input isn't connected — wire a signal into it"},
        {K::cross_domain_wire,
         [](Builder& b) {
             const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
             b.audio(b.add("lfo", {{"rate_hz", 1}}), f).out(f);
         },
         "n0 (lowpass_hz): n1 is a control-rate modulator wired into an audio input — a modulator can't be summed "
         "into the audio path. Wire it into a parameter inlet instead (or place an explicit converter)."},
        {K::cross_domain_wire,
         [](Builder& b) {
             const auto f = b.add("delay", {{"time_s", 0.1}});
             b.audio(b.add("note_hz"), f).out(f);
         },
         "n0 (delay): n1 is a pitch/frequency signal wired into an audio input — a modulator can't be summed into "
         "the audio path. Wire it into a parameter inlet instead (or place an explicit converter)."},
        {K::required_arg_missing, [](Builder& b) { b.input(b.add("lowpass_hz", {{"q", 0.7}})).out(n(0)); },
         "n0: leaf op missing required arg \"cutoff_hz\""},
        {K::arg_out_of_range, [](Builder& b) { b.input(b.add("lowpass_hz", {{"cutoff_hz", 5}, {"q", 0.7}})).out(n(0)); },
         "n0: leaf op arg \"cutoff_hz\" out of range — got 5, expected [20, 20000]"},
        {K::arg_not_bindable,
         [](Builder& b) {
             b.out(b.add("oscillator", {{"freq_hz", 220}}));
             // The value 0 is harmless here; it is the wire on octave that the rule reports.
             store_wired(b.g, n(0), "octave", 0, wire(2));
         },
         "n0: arg \"octave\" isn't bindable — it's a construction-time setting"},
        {K::param_fed_by_raw_input,
         [](Builder& b) {
             const auto f = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
             b.input(f).out(f);
             b.g.connect(Source::graph_input(), f, Inlet::named("cutoff_hz"));
         },
         "n0: param \"cutoff_hz\" can't be fed by the raw input — wire a generator into it"},
        {K::struct_arg_missing, [](Builder& b) { b.input(b.add("curve_shape")).out(n(0)); },
         "n0: missing required struct arg \"points\""},
        {K::struct_arg_malformed,
         [](Builder& b) {
             const auto lfo = b.add("lfo", {{"rate_hz", 1}});
             const auto g = b.add("vca");
             // vca accepts a control signal at its audio inlet, so the lfo reaches the output
             // without a cross-domain report.
             b.audio(lfo, g).out(g);
             // A direction value stored under the lfo's sync argument.
             Node* node = b.g.node_mut(lfo);
             auto value = parse_struct_arg(*node->op->struct_arg("direction"), json::Value("reverse"));
             ASSERT_TRUE(value.has_value()) << value.error();
             // The value itself is well formed, which the assertion above makes sure of. It
             // becomes malformed by standing under a key that expects another type.
             node->struct_params.insert_or_assign(StructKey{node->op->struct_arg("sync")}, std::move(*value));
         },
         "n0: struct arg \"sync\" is malformed — expected a sync_mode"},
        {K::stereo_folded_to_mono,
         [](Builder& b) {
             const auto ms = b.add("mid_side", {{"width", 1}});
             const auto dw = b.add("drywet", {{"mix", 0.5}});
             b.input(ms).input(dw).param(ms, dw, "wet").out(dw);
         },
         "stereo op \"mid_side\" (n0) feeds a mono signal inlet — mono-folded to fit (its stereo image is "
         "collapsed); move it to a stereo/master context if width matters"},
    };
    for (const auto& c : cases) {
        Builder b;
        c.build(b);
        // The full validation runs, so a row may raise other kinds too. Exactly one of the row's
        // kind must be there, and on a mismatch all messages are printed.
        const auto d = validate(b.g);
        const auto found = only(d, c.kind);
        ASSERT_EQ(found.size(), 1u) << rule_code(c.kind) << ": " << ::testing::PrintToString(messages(d));
        EXPECT_EQ(found[0].message(), c.text);
    }
}

// Sources for a vca's gain: the envelope straight, through a scale, or
// through a curve_shape (not a gain stage).
TEST(ValidateAmpGate, HostBoundEnvelopeDepthOnTheTerminus) {
    // Both rounds use a depth of 1.0 and differ just in whether a host slot can change it. The
    // constant depth must leave the result entirely empty, not merely free of this rule.
    for (const bool bound : {true, false}) {
        Builder b;
        const auto osc = b.add("oscillator", {{"freq_hz", 220}});
        const auto env = b.add("adsr", {{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.8}, {"release_s", 0.2}});
        const auto vca = b.add("vca");
        b.audio(osc, vca).out(vca);
        b.g.connect_with_amount(Source::from(env), vca, "gain",
                                bound ? ModAmount::new_bound(*HostSlot::from_index(5), 0, 1.0)
                                      : ModAmount::new_clamped(1.0));
        const auto d = validate(b.g);
        if (!bound) {
            EXPECT_TRUE(d.empty()) << messages(d)[0];
            continue;
        }
        ASSERT_EQ(d.size(), 1u);
        EXPECT_EQ(d[0], GraphDiagnostic::host_zeroable_amp_gate(env, vca, "gain"));
        EXPECT_EQ(d[0].message(),
                  "n1 → n2.gain: the host can zero this depth and mute the synth; leave the env→VCA amount as const "
                  "full depth");
        EXPECT_EQ(d[0].severity(), Severity::warning);
    }
}

TEST(ValidateStereoFold, StereoOpFedByTheInputIntoASignalInlet) {
    struct Case {
        const char* op;
        std::size_t expected;
    };
    // Both ops are fed by the input and wired alike, yet pan into the same inlet counts as no
    // fold.
    for (const Case c : {Case{"mid_side", 1}, Case{"pan", 0}}) {
        Builder b;
        const auto wide = b.add(c.op, {{"width", 1}, {"pan", 0}});
        const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 0.7}});
        const auto comp = b.add("compressor", {{"threshold_db", -20}, {"ratio", 4}, {"attack_s", 0.01},
                                               {"release_s", 0.1}, {"makeup_db", 0}});
        // The stereo op does not touch the key inlet itself. It gets there through the filter, so
        // the rule has to follow audio edges back from the inlet.
        b.input(wide).audio(wide, lp).param(lp, comp, "key").input(comp).out(comp);
        const auto d = only(validate(b.g), K::stereo_folded_to_mono);
        ASSERT_EQ(d.size(), c.expected) << c.op;
        if (c.expected) {
            // The diagnostic names the stereo op, not the filter or the compressor where the fold
            // happens.
            EXPECT_EQ(d[0], GraphDiagnostic::stereo_folded_to_mono("mid_side", wide));
            EXPECT_EQ(d[0].severity(), Severity::warning);
        }
    }
    // Reaching the signal inlets of two nodes reports it twice.
    Builder b;
    const auto ms = b.add("mid_side", {{"width", 1}});
    const auto dw = b.add("drywet", {{"mix", 0.5}});
    const auto fm = b.add("fm_op", {{"freq_hz", 100}});
    // ms enters wet on the drywet and phase_mod on the fm_op, which makes one report for each
    // receiving node although the stereo op is the same.
    b.input(ms).param(ms, dw, "wet").param(ms, fm, "phase_mod").input(dw).audio(fm, dw).out(dw);
    EXPECT_EQ(only(validate(b.g), K::stereo_folded_to_mono).size(), 2u);
}

TEST(ValidateDriver, RuleGroupsComeInTheirFixedOrder) {
    Builder b;
    const auto lfo = b.add("lfo", {{"rate_hz", 1}});
    const auto ms = b.add("mid_side", {{"width", 1}});
    // 9 lies between the resonance threshold of 8 and the range limit of 10, so this filter adds a
    // resonance report and no range error.
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 9}});
    const auto d1 = b.add("delay", {{"time_s", 0.1}});
    const auto d2 = b.add("delay", {{"time_s", 0.1}});
    const auto vca = b.add("vca");
    const auto env = b.add("adsr", {{"attack_s", 0.01}, {"decay_s", 0.1}, {"sustain", 0.8}, {"release_s", 0.2}});
    const auto comp = b.add("compressor", {{"threshold_db", -20}, {"ratio", 4}, {"attack_s", 0.01},
                                           {"release_s", 0.1}, {"makeup_db", 0}});
    // This path from the stereo op through the filter to the key inlet supplies the last expected
    // entry, though it is wired first.
    b.input(ms).audio(ms, lp).param(lp, comp, "key");
    b.audio(lfo, lp);                                    // cross-domain
    b.audio(lp, d1).audio(d1, d2).audio(d2, d1);         // loop entered at d1
    // The loop of d1 and d2 can now be entered from lp at d1 and from the input at d2, which is
    // what multi_entry_loop reports.
    b.edge(Source::graph_input(), d2, Inlet::audio());  // second entry
    b.audio(d2, comp).audio(comp, vca).out(vca);
    b.g.connect_with_amount(Source::from(env), vca, "gain", ModAmount::new_bound(*HostSlot::from_index(5), 0, 1.0));
    b.edge(Source::from(n(77)), n(78), Inlet::audio());  // structure
    b.g.node_mut(d1)->args.clear();                      // required_arg_missing
    // The order comes from the rules, not from the edges: the edge between missing nodes was added
    // last and is reported first. A rule moved within validate has to move in this list too.
    EXPECT_EQ(codes(validate(b.g)),
              (std::vector<std::string>{"edge_from_missing", "edge_to_missing", "cross_domain_wire", "required_arg_missing",
                                        "resonant_self_oscillation", "host_zeroable_amp_gate", "multi_entry_loop",
                                        "stereo_folded_to_mono"}));
}

TEST(ValidateDriver, RacksAreCheckedThenFlattened) {
    // A port that targets a node outside the body is a rack error: nothing else runs.
    Builder b;
    // A q of 30 would break both the range and the resonance rule, so a list with nothing but the
    // rack error proves that the flat rules did not run.
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 30}});
    b.input(lp).out(lp);
    Rack rack;
    rack.id = n(50);
    rack.ports.push_back(ControlPort{PortName{"tone"}, std::nullopt, {PortTarget{n(99), ArgName{"q"}}}, 0});
    b.g.racks.push_back(rack);
    EXPECT_EQ(codes(validate(b.g)), (std::vector<std::string>{"rack_port_target_missing"}));

    // A clean rack is flattened and the flat rules name the body's nodes.
    Builder c;
    Rack body_rack;
    body_rack.id = n(10);
    const auto inner = *body_rack.body.add_node("lowpass_hz", {{"cutoff_hz", 800}, {"q", 9}}, {});
    body_rack.body.connect(Source::graph_input(), inner, Inlet::audio());
    body_rack.body.output = inner;
    c.g.racks.push_back(body_rack);
    // Keeps ids given out by the outer graph clear of the rack's id 10 and of the ids its body has
    // already used.
    c.g.next_id = 20;
    const auto gain = c.add("gain_db", {{"gain_db", 0}});
    // The rack's id stands in for a node on both sides, as target of the input and as source for
    // the gain.
    c.input(n(10)).audio(n(10), gain).out(gain);
    const auto d = validate(c.g);
    ASSERT_EQ(codes(d), (std::vector<std::string>{"resonant_self_oscillation"})) << messages(d)[0];
    // Flattening keeps the ids of the body's nodes, so a diagnostic still points at the node
    // inside the rack.
    EXPECT_EQ(d[0].node, inner);
}

TEST(ValidateDriver, ErrorMessagesLeaveOutWarnings) {
    Builder b;
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 9}});
    b.input(lp).out(lp);
    // The resonant filter is a finding for validate, but not an error, so the list stays empty. A
    // graph without an output is an error and does appear.
    EXPECT_TRUE(graph_error_messages(b.g).empty());
    EXPECT_EQ(graph_error_messages(NodeGraph{}),
              std::vector<std::string>{"no output is set — call graph_set_output to mark the final node"});
}

}  // namespace
}  // namespace kivel::node_graph

namespace kivel::node_graph {
namespace {

using testing::Builder;
using testing::codes;

TEST(ValidateDriver, ErrorTextsKeepWarningsButNotNotes) {
    // A resonant filter (a warning, kept) whose stereo input folds to mono (a note, dropped).
    Builder b;
    const auto ms = b.add("mid_side", {{"width", 1}});
    const auto lp = b.add("lowpass_hz", {{"cutoff_hz", 800}, {"q", 9}});
    const auto comp = b.add("compressor", {{"threshold_db", -20}, {"ratio", 4}, {"attack_s", 0.01},
                                           {"release_s", 0.1}, {"makeup_db", 0}});
    b.input(ms).audio(ms, lp).param(lp, comp, "key").input(comp).out(comp);
    const auto all = validate(b.g);
    ASSERT_EQ(codes(all), (std::vector<std::string>{"resonant_self_oscillation", "stereo_folded_to_mono"}));
    // The resonance text stays and the stereo fold goes, although ValidateStereoFold checks that
    // the fold has warning severity, so that severity alone does not earn a finding a place in
    // error_texts. graph_error_messages leaves out both.
    EXPECT_EQ(error_texts(b.g), std::vector<std::string>{all[0].message()});
    EXPECT_TRUE(graph_error_messages(b.g).empty());
    // For a graph whose one finding is an error, the two functions return the same list.
    EXPECT_EQ(error_texts(NodeGraph{}), graph_error_messages(NodeGraph{}));
}

}  // namespace
}  // namespace kivel::node_graph
