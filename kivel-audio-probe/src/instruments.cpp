// The built-in test instruments (Keys, Pad, Pluck): a small subtractive voice each, and the
// synth-DI render that plays a built-in clip on one of them.

#include <array>
#include <map>
#include <string>
#include <utility>

#include "kivel/audio_probe/clips.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/starting.hpp"

namespace kivel::audio_probe {
namespace {

using node_graph::Inlet;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::Source;
using Envelope = std::array<std::pair<const char*, double>, 4>;

// Shared by all three instruments, so they differ only in their graph. Poly mode with eight voices
// lets the notes of a clip overlap, and with glide at 0 a note starts at its own pitch instead of
// sliding there.
spec::SynthConfig playable_synth_config() {
  spec::SynthConfig c;
  c.mode = spec::SynthMode::poly;
  c.voice_count = 8;
  c.glide_s = 0.0;
  c.legato = false;
  c.phase_mode = spec::PhaseMode::continuous;
  c.oversample = spec::Oversample::x2;
  return c;
}

// note_hz -> oscillator -> lowpass_hz -> vca, the vca's gain from an adsr; ids 0 to 4.
NodeGraph build_playable_graph(dsp_ir::BuiltinCycle shape, double cutoff_hz, double q, const Envelope& env) {
  NodeGraph g;
  std::map<std::string, double> env_args;
  for (const auto& [name, value] : env) env_args.emplace(name, value);
  // Every name is a catalogue op or argument, so none of these can be refused.
  const NodeId pitch = g.add_node("note_hz", {}, {}).value_or(NodeId{0});
  // The order of the add_node calls matters: the pad branch below reaches this oscillator as
  // NodeId{1}, so a node added before it would take the pad's unison settings instead.
  const NodeId osc = g.add_node("oscillator", {}, {}).value_or(NodeId{1});
  const NodeId lp = g.add_node("lowpass_hz", {{"cutoff_hz", cutoff_hz}, {"q", q}}, {}).value_or(NodeId{2});
  const NodeId adsr = g.add_node("adsr", env_args, {}).value_or(NodeId{3});
  const NodeId vca = g.add_node("vca", {}, {}).value_or(NodeId{4});
  const dsp_ir::OscSource source{dsp_ir::OscSource::Analog{shape}};
  // add_node's argument map holds plain numbers here, so the wave shape, a struct argument, is set
  // once the node exists.
  g.set_struct_arg(osc, "source", dsp_ir::StructArg{source});
  g.connect(Source::from(pitch), osc, Inlet::named("freq_hz"));
  g.connect(Source::from(osc), lp, Inlet::audio());
  g.connect(Source::from(lp), vca, Inlet::audio());
  // The envelope drives the vca's gain, not its audio inlet, so a sustain of 0 silences a note
  // that is still held.
  g.connect(Source::from(adsr), vca, Inlet::named("gain"));
  g.output = vca;
  return g;
}

}  // namespace

std::optional<spec::KivelSpec> playable_instrument_spec(std::string_view name) {
  using dsp_ir::BuiltinCycle;
  if (name == "keys") {
    return spec::synth_spec_from_graph(
        "Keys",
        build_playable_graph(BuiltinCycle::Triangle, 4000, 0.6,
                             {{{"attack_s", 0.005}, {"decay_s", 0.25}, {"sustain", 0.55}, {"release_s", 0.25}}}),
        playable_synth_config());
  }
  if (name == "pad") {
    NodeGraph g = build_playable_graph(BuiltinCycle::Saw, 1400, 0.7,
                                       {{{"attack_s", 0.35}, {"decay_s", 0.3}, {"sustain", 0.8}, {"release_s", 0.6}}});
    g.set_arg(NodeId{1}, "unison", 3.0);
    g.set_arg(NodeId{1}, "unison_detune", 14.0);
    g.set_arg(NodeId{1}, "unison_width", 0.6);
    return spec::synth_spec_from_graph("Pad", std::move(g), playable_synth_config());
  }
  // Sustain 0 makes the decay end in silence: a held note is gone after about 0.002 + 0.18 = 0.182
  // s, and release_s matters just for one let go sooner.
  if (name == "pluck") {
    return spec::synth_spec_from_graph(
        "Pluck",
        build_playable_graph(BuiltinCycle::Saw, 3000, 0.7,
                             {{{"attack_s", 0.002}, {"decay_s", 0.18}, {"sustain", 0.0}, {"release_s", 0.12}}}),
        playable_synth_config());
  }
  return std::nullopt;
}

std::expected<std::vector<float>, std::string> synth_di(const std::string& clip, const std::string& instrument,
                                                        float sample_rate) {
  std::optional<spec::KivelSpec> spec = playable_instrument_spec(instrument);
  // An unknown instrument falls back to the pluck instead of failing, which also gives the *spec
  // below a value, since that name is matched above.
  if (!spec) spec = playable_instrument_spec("pluck");
  const MidiStimulus notes = clips::by_name(clip).value_or(clips::bass_riff());
  // The renderer applies events at the start of the block that holds them, so blocks of 32 samples
  // bound how early a note can sound: one at sample 100 is struck at 96.
  auto rendered = render_synth_with_midi(OfflineRenderer{32}, *spec, notes, sample_rate);
  if (!rendered) return std::unexpected(rendered.error().message());
  return std::move(rendered->samples);
}

}  // namespace kivel::audio_probe
