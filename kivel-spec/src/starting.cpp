/*
 * Builds ready-made specs around a single DSP graph. spec_from_dsp_graph() wraps a graph in a
 * fixed chain of input, effect and output nodes, and synth_spec_from_graph() adds a synth config
 * to that. default_synth_spec() runs a built-in voice through both, while the visual helpers fill
 * in a missing title.
 */
#include "kivel/spec/starting.hpp"

#include <map>
#include <utility>

#include "kivel/dsp_ir/osc_source.hpp"

namespace kivel::spec {

using node_graph::Inlet;
using node_graph::NodeId;
using node_graph::Source;

// The ids must match the nodes that spec_from_dsp_graph() creates. Output 0 of each node feeds
// input 0 of the next.
std::vector<ConnectionSpec> standard_spec_connections() {
    return {ConnectionSpec{SpecNodeId("in_node"), 0, SpecNodeId("fx"), 0},
            ConnectionSpec{SpecNodeId("fx"), 0, SpecNodeId("out_node"), 0}};
}

KivelSpec spec_from_dsp_graph(std::string name, KivelFamily family, NodeGraph graph) {
    KivelSpec spec;
    spec.schema_version = 1;
    spec.identity = KivelIdentity{std::move(name), {}, family};
    spec.graph.nodes.push_back(NodeSpec{SpecNodeId("in_node"), NodeType::graph_input, SynthRole::voice, {}, {}});
    // Only this middle node carries a graph, which is moved into it.
    spec.graph.nodes.push_back(NodeSpec{SpecNodeId("fx"), NodeType::dsp_graph, SynthRole::voice, {}, std::move(graph)});
    spec.graph.nodes.push_back(NodeSpec{SpecNodeId("out_node"), NodeType::graph_output, SynthRole::voice, {}, {}});
    spec.graph.connections = standard_spec_connections();
    return spec;
}

KivelSpec synth_spec_from_graph(std::string name, NodeGraph graph, SynthConfig config) {
    KivelSpec spec = spec_from_dsp_graph(std::move(name), KivelFamily::synth, std::move(graph));
    spec.synth = config;
    return spec;
}

namespace {

NodeGraph default_voice() {
    NodeGraph g;
    // The op and argument names are the catalogue's own, so adding cannot
    // fail on an empty graph; the ids are still taken from what add_node
    // gives rather than assumed.
    const auto add = [&g](std::string_view op, const std::map<std::string, double>& args) {
        auto id = g.add_node(op, args, {});
        return id ? *id : NodeId{static_cast<std::uint32_t>(g.nodes.size())};
    };
    const NodeId pitch = add("note_hz", {});
    const NodeId osc = add("oscillator", {{"unison", 3.0}, {"unison_detune", 12.0}, {"unison_width", 0.2}});
    const dsp_ir::OscSource saw{dsp_ir::OscSource::Analog{dsp_ir::BuiltinCycle::Saw}};
    // The add helper passes numeric arguments only, so the waveform is set afterwards on the
    // finished node.
    g.set_struct_arg(osc, "source", dsp_ir::StructArg{saw});
    const NodeId env = add("adsr", {{"attack_s", 0.005}, {"decay_s", 0.1}, {"sustain", 0.8}, {"release_s", 0.1}});
    const NodeId amp = add("vca", {});
    // The pitch drives the oscillator frequency, the oscillator feeds the amplifier's audio inlet,
    // and the envelope drives its gain.
    g.connect(Source::from(pitch), osc, Inlet::named("freq_hz"));
    g.connect(Source::from(osc), amp, Inlet::audio());
    g.connect(Source::from(env), amp, Inlet::named("gain"));
    g.output = amp;
    return g;
}

}  // namespace

KivelSpec default_synth_spec(std::string name) {
    SynthConfig config;
    config.mode = SynthMode::poly;
    config.voice_count = 8;
    config.glide_s = 0.0;
    config.legato = true;
    config.phase_mode = PhaseMode::continuous;
    config.oversample = Oversample::off;
    return synth_spec_from_graph(std::move(name), default_voice(), config);
}

VisualSpec complete_visual(const std::optional<VisualSpec>& visual, std::string_view name) {
    VisualSpec out = visual ? *visual : VisualSpec{};
    // A title that is already set is kept; if the name is empty too, the title stays empty.
    if (out.title.empty()) out.title = name;
    return out;
}

VisualSpec VisualSpec::with_title(std::string title) {
    VisualSpec out;
    out.title = std::move(title);
    return out;
}

// Calling this again changes nothing once a title is set, so a later change of identity.name does
// not reach the title.
void KivelSpec::ensure_visual() { visual = complete_visual(visual, identity.name); }

}  // namespace kivel::spec
