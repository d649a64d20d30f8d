/*
 * Checks the starting documents for new synths and effects against written-out expectations. The
 * default synth is compared as JSON text and then read back; the wrapped specs are built from one
 * small node graph that goes through both the effect and the synth builder, so the two results can
 * also be compared with each other. The last test follows how a missing visual or an empty title
 * gets filled in. Each test builds its own specs and shares no state with the others.
 */
#include "spec_fixture.hpp"

#include "kivel/spec/spec_text.hpp"
#include "kivel/spec/starting.hpp"

using namespace kivel;
using namespace kivel::spec;
using namespace kivel::spec::testing;

TEST(StartingSpecs, NewSynth) {
    const KivelSpec spec = default_synth_spec("New Synth");
    const std::string text = to_json_text(spec);
    // The text is cut at the inner graph's key, so the outer head, the outer tail and the voice
    // graph each get their own comparison.
    EXPECT_EQ(text.substr(0, text.find(R"("dsp":)")),
              R"({"schema_version":1,"identity":{"name":"New Synth","description":"","family":"synth"},)"
              R"("graph":{"nodes":[{"id":"in_node","type":"graph_input","params":{}},{"id":"fx","type":"dsp_graph","params":{},)");
    EXPECT_EQ(text.substr(text.find(R"(,{"id":"out_node")")),
              R"(,{"id":"out_node","type":"graph_output","params":{}}],)"
              R"("connections":[{"from_node":"in_node","from_output":0,"to_node":"fx","to_input":0},)"
              R"({"from_node":"fx","from_output":0,"to_node":"out_node","to_input":0}],"control_connections":[]},)"
              R"("controls":{"bindings":[]},"visual":null,)"
              R"("safety":{"max_nodes":32,"max_dsp_ir_nodes":48,"estimated_cpu_relative":1.0,"estimated_heap_kib":0},)"
              R"("synth":{"mode":"poly","voice_count":8,"glide_s":0.0,"legato":true,"phase_mode":"continuous","oversample":"off"}})");
    // Index 1 is the fx node, between in_node and out_node as the head above shows.
    const NodeGraph& voice = *spec.graph.nodes[1].dsp;
    EXPECT_EQ(node_graph::to_json_text(voice),
              R"({"nodes":[{"id":0,"op":"note_hz"},)"
              R"({"id":1,"op":"oscillator","args":{"unison":3.0,"unison_detune":12.0,"unison_width":0.2},)"
              R"("struct_params":{"source":{"analog":{"shape":"saw"}}}},)"
              R"({"id":2,"op":"adsr","args":{"attack_s":0.005,"decay_s":0.1,"release_s":0.1,"sustain":0.8}},)"
              R"({"id":3,"op":"vca"}],)"
              R"("edges":[{"from":{"node":0},"to":1,"inlet":{"param":"freq_hz"},"amount":1.0},)"
              R"({"from":{"node":1},"to":3,"inlet":"audio","amount":1.0},)"
              R"({"from":{"node":2},"to":3,"inlet":{"param":"gain"},"amount":1.0}],"output":3})");
    // It reads back as itself.
    EXPECT_EQ(from_json_text<KivelSpec>(text), spec);
}

TEST(StartingSpecs, WrappedGraphs) {
    NodeGraph g;
    ASSERT_TRUE(g.add_node("noise", {}, {}));
    const KivelSpec effect = spec_from_dsp_graph("Grit", KivelFamily::delay, g);
    EXPECT_FALSE(effect.synth);
    EXPECT_FALSE(effect.visual);
    EXPECT_EQ(effect.identity, (KivelIdentity{"Grit", "", KivelFamily::delay}));
    EXPECT_EQ(effect.safety, SafetyMeta{});
    ASSERT_EQ(effect.graph.nodes.size(), 3u);
    for (const NodeSpec& n : effect.graph.nodes) {
        // Holds in both directions: fx must carry an inner graph, and the input and output nodes
        // must not.
        EXPECT_EQ(n.dsp.has_value(), n.id.value == "fx") << n.id.value;
        EXPECT_EQ(n.synth_role, SynthRole::voice);
        EXPECT_TRUE(n.params.empty());
    }
    EXPECT_EQ(*effect.graph.node_by_id(SpecNodeId("fx"))->dsp, g);

    SynthConfig mono;
    mono.mode = SynthMode::mono;
    const KivelSpec synth = synth_spec_from_graph("Lead", g, mono);
    EXPECT_EQ(synth.identity.family, KivelFamily::synth);
    EXPECT_EQ(synth.synth, mono);
    // The family and the synth settings have no effect on the wrapping, so both builders must give
    // the same outer graph.
    EXPECT_EQ(synth.graph, effect.graph);
}

TEST(StartingSpecs, VisualCompletion) {
    KivelSpec spec = spec_from_dsp_graph("Tape Echo", KivelFamily::delay, NodeGraph{});
    // With no visual at all, the theme is the default and the title comes from the identity name.
    spec.ensure_visual();
    EXPECT_EQ(spec.visual, (VisualSpec{ThemeSpec::default_theme(), "Tape Echo"}));

    const ThemeSpec own{"#000000", "#111111", "#222222"};
    spec.visual = VisualSpec{own, ""};
    // An empty title is filled from the name while the spec's own theme stays.
    spec.ensure_visual();
    EXPECT_EQ(spec.visual, (VisualSpec{own, "Tape Echo"}));

    spec.visual = VisualSpec{own, "Mine"};
    spec.ensure_visual();
    EXPECT_EQ(spec.visual, (VisualSpec{own, "Mine"}));

    EXPECT_EQ(VisualSpec::with_title(""), (VisualSpec{ThemeSpec::default_theme(), ""}));
    EXPECT_EQ(VisualSpec::with_title("Wide"), (VisualSpec{ThemeSpec::default_theme(), "Wide"}));
    EXPECT_EQ(complete_visual(std::nullopt, "x"), VisualSpec::with_title("x"));
}
