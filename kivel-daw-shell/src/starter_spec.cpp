/*
 * Builds a playable starting synth in code: a small node graph of one wavetable oscillator shaped
 * by an envelope, wrapped with its voice settings into a spec. The build stops with an error if
 * the factory table is missing or the oscillator refuses it.
 */
#include "kivel/daw_shell/starter_spec.hpp"

#include <map>

#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/dsp_ir/struct_args.hpp"
#include "kivel/spec/starting.hpp"
#include "kivel/wavetable/catalogue.hpp"

namespace kivel::daw_shell {

using node_graph::Inlet;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::Source;

// The text names the expectation that did not hold, not the failure: a missing table reads
// "factory catalog has juno_pwm".
std::string starter_spec_error_text(StarterSpecError error) {
    switch (error) {
        case StarterSpecError::missing_wavetable:
            return "factory catalog has juno_pwm";
        case StarterSpecError::source_refused:
            return "oscillator declares `source`";
    }
    // Reached only by a value outside the enum.
    return "oscillator declares `source`";
}

std::expected<spec::KivelSpec, StarterSpecError> starter_synth_spec() {
    NodeGraph g;
    // The op and argument names are the catalogue's own; the ids come from add_node all the same.
    const auto add = [&g](std::string_view op, const std::map<std::string, double>& args) {
        auto id = g.add_node(op, args, {});
        return id ? *id : NodeId{static_cast<std::uint32_t>(g.nodes.size())};
    };
    const NodeId pitch = add("note_hz", {});
    const NodeId osc = add("oscillator", {});
    const wavetable::WavetablePreset* table = wavetable::preset_by_name("juno_pwm");
    // Checked before the pointer goes into the oscillator's source below.
    if (table == nullptr) return std::unexpected(StarterSpecError::missing_wavetable);
    const dsp_ir::OscSource source{dsp_ir::OscSource::Wavetable{dsp_ir::WavetableContent{dsp_ir::WavetableContent::Table{table}}}};
    if (!g.set_struct_arg(osc, "source", dsp_ir::StructArg{source})) return std::unexpected(StarterSpecError::source_refused);
    const NodeId env = add("adsr", {{"attack_s", 0.01}, {"decay_s", 0.12}, {"sustain", 0.7}, {"release_s", 0.3}});
    const NodeId amp = add("vca", {});
    // The pitch in Hz sets the oscillator's frequency, the oscillator feeds the amplifier's audio
    // inlet, and the envelope drives its gain. The amplifier is the graph's output.
    g.connect(Source::from(pitch), osc, Inlet::named("freq_hz"));
    g.connect(Source::from(osc), amp, Inlet::audio());
    g.connect(Source::from(env), amp, Inlet::named("gain"));
    g.output = amp;

    spec::SynthConfig config;
    config.mode = spec::SynthMode::poly;
    config.voice_count = 8;
    config.glide_s = 0.0;
    config.legato = true;
    config.phase_mode = spec::PhaseMode::continuous;
    config.oversample = spec::Oversample::off;
    return spec::synth_spec_from_graph("New Synth", std::move(g), config);
}

}  // namespace kivel::daw_shell
