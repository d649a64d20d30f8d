/*
 * Compiles an instrument spec into a VoiceBank. VoiceBank::compile picks the voice node and the
 * optional fx node, compiles the voice graph once for each voice, has compile_master_fx build the
 * insert, and passes the parts to the constructor. One control bridge serves all the voices and
 * the insert, while each voice has its own pitch, gate and velocity cells. An error at any step
 * returns before a bank exists and drops the voices compiled so far.
 */
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "kivel/node_graph/live_wires.hpp"
#include "kivel/runtime_synth/voice_bank.hpp"

namespace kivel::runtime_synth {
namespace {

using spec::NodeSpec;
using spec::NodeType;
using spec::SynthRole;

// With `fx` false, a dsp graph of any role but fx matches. The first match in the spec's node
// order wins and later ones are ignored. The result points into `spec`, so it must not outlive it;
// null means no match.
const NodeSpec* first_dsp_node(const spec::KivelSpec& spec, bool fx) {
  for (const NodeSpec& n : spec.graph.nodes) {
    if (n.type == NodeType::dsp_graph && (n.synth_role == SynthRole::fx) == fx) return &n;
  }
  return nullptr;
}

std::uint32_t oversample_factor(spec::Oversample o) {
  switch (o) {
    case spec::Oversample::off: return 1;
    case spec::Oversample::x2: return 2;
    case spec::Oversample::x4: return 4;
  }
  // A value that no case names runs without oversampling.
  return 1;
}

void prepare(audio_node::AudioUnit& net, float sample_rate) { net.prepare(static_cast<double>(sample_rate)); }

}  // namespace

VoiceBank::VoiceBank(std::vector<Voice> voices_in, std::optional<MasterInsert> master_in,
                     std::shared_ptr<ControlBridge> bridge_in, std::shared_ptr<EngineShared> transport_in,
                     VoiceBankSettings settings)
    : voices(std::move(voices_in)),
      master(std::move(master_in)),
      bridge(std::move(bridge_in)),
      transport(std::move(transport_in)),
      glide_s(settings.glide_s),
      sample_rate(settings.sample_rate),
      mono(settings.mono),
      legato(settings.legato),
      retrigger(settings.retrigger),
      taps_(EngineTaps::create()) {
  // Room for every note number, so the audio thread never grows the stack.
  held_notes.reserve(kHeldNotes);
  // Reads the member, since `master_in` has been moved from. Without an insert, the rest fields
  // keep their defaults.
  if (master && master->net) {
    master_outputs_ = master->net->outputs();
    master_held_.assign(master_outputs_, audio_node::Held::any());
    // The compile's environment has gone: another handle on a transport cell is a unit's.
    const HostValues& h = master->host;
    // A count of 1 is the handle in master->host alone, so the insert's network does not read that
    // cell.
    master_reads_host_ = h.position.use_count() > 1 || h.playing.use_count() > 1 || h.tempo.use_count() > 1;
    // The controls a bridge entry drives (a constant one never moves), in a few slots of the
    // bank's own.
    std::size_t sourced = 0;
    // Counted before any slot is filled, so the list is either complete or empty: 8 driven
    // controls fill the 8 slots, while 9 leave rest_control_count_ at 0 and master_controls_fit_
    // false.
    for (const ArgControl& c : master->controls) sourced += c.source ? 1 : 0;
    master_controls_fit_ = sourced <= rest_sources_.size();
    if (master_controls_fit_) {
      for (const ArgControl& c : master->controls) {
        if (c.source) rest_sources_[rest_control_count_++] = static_cast<std::uint32_t>(*c.source);
      }
    }
  }
}

RuntimeCompiled<MasterInsert> VoiceBank::compile_master_fx(const NodeSpec& node,
                                                           const std::shared_ptr<ControlBridge>& bridge,
                                                           const EngineContext& context) {
  if (!node.dsp) return std::unexpected(RuntimeCompileError::dsp_ir(node.id, "synth fx node missing `dsp` graph"));
  runtime::DspNodeOptions options;
  // A graph without outputs is accepted here; run_net_block then writes silence to both sides.
  options.require_output = false;
  auto compiled = runtime::compile_dsp_node(node, bridge, context, options);
  if (!compiled) return std::unexpected(compiled.error());
  MasterInsert m;
  m.inputs = compiled->net->inputs();
  if (m.inputs > 2) {
    return std::unexpected(RuntimeCompileError::dsp_ir(
        node.id, fmt::format("the master insert takes at most 2 audio inputs, its graph has {}", m.inputs)));
  }
  // Only two outputs are used, but the buffer below has room for each one the network has: with 3
  // outputs, m.outputs is 2 and m.out holds 3 channels.
  m.outputs = std::min<std::size_t>(compiled->net->outputs(), 2);
  m.controls = std::move(compiled->controls);
  m.net = std::move(compiled->net);
  m.host = std::move(compiled->host);
  m.in.resize(m.inputs);
  m.out.resize(m.net->outputs());
  // Skipped when the compile has already prepared the network at this rate.
  if (compiled->prepared_rate != context.sample_rate) prepare(*m.net, context.sample_rate);
  // Gives every cell a defined start, so a control with a bridge source holds its constant until a
  // bridge value is written.
  for (const ArgControl& c : m.controls) c.cell.set(c.constant);
  return m;
}

RuntimeCompiled<std::unique_ptr<VoiceBank>> VoiceBank::compile(const spec::KivelSpec& spec,
                                                               const EngineContext& context,
                                                               std::shared_ptr<ControlBridge> bridge,
                                                               std::shared_ptr<EngineShared> transport) {
  const spec::SpecNodeId synth_id("<synth>");
  if (!spec.synth) {
    return std::unexpected(RuntimeCompileError::dsp_ir(synth_id, "VoiceBank::compile called on a non-synth spec"));
  }
  const spec::SynthConfig& config = *spec.synth;
  const std::uint32_t oversample = oversample_factor(config.oversample);
  // A configured count of 0 still gives one voice, so the bank is never empty.
  const std::uint32_t count = std::max<std::uint32_t>(config.effective_voices(), 1);
  const NodeSpec* voice_node = first_dsp_node(spec, false);
  if (voice_node == nullptr) {
    return std::unexpected(RuntimeCompileError::dsp_ir(synth_id, "synth spec has no dsp_graph voice node"));
  }
  if (!voice_node->dsp) {
    return std::unexpected(RuntimeCompileError::dsp_ir(voice_node->id, "synth voice node missing `dsp` graph"));
  }
  // The previous engine's meters and modulation values go now, also when this compile fails.
  if (context.meter_bank) context.meter_bank->clear();
  if (context.mod_bank) context.mod_bank->clear();

  std::vector<Voice> voices(count);
  for (std::uint32_t v = 0; v < count; ++v) {
    // Made anew for each voice: emplace creates that voice's own cells. With shared cells, one
    // note's pitch and gate would reach all the voices.
    runtime::DspNodeOptions options;
    options.voice.emplace();
    options.oversample = oversample;
    // These are handles on the cells the network is compiled against. The layer keeps them, so
    // what it writes to freq, gate and velocity is what the network reads.
    const runtime::VoiceCells cells = *options.voice;
    auto compiled = runtime::compile_dsp_node(*voice_node, bridge, context, options);
    if (!compiled) return std::unexpected(compiled.error());
    // Each voice its own seed, so noise in two voices is independent; still fixed per compile.
    compiled->net->set_hash(audio_node::hash_step(compiled->net->ping(true, 0), v));
    prepare(*compiled->net, context.sample_rate);
    VoiceLayer layer;
    layer.controls = std::move(compiled->controls);
    // Sized while `compiled` still owns the network; the next line moves it away.
    layer.out.resize(compiled->net->outputs());
    layer.net = std::move(compiled->net);
    layer.freq = cells.freq;
    layer.gate = cells.gate;
    layer.velocity = cells.velocity;
    layer.host = std::move(compiled->host);
    voices[v].layers.push_back(std::move(layer));
  }

  std::optional<MasterInsert> master;
  // Without an fx node `master` stays empty and the bank has no insert. A faulty fx graph, by
  // contrast, fails the whole compile.
  if (const NodeSpec* fx = first_dsp_node(spec, true)) {
    auto m = compile_master_fx(*fx, bridge, context);
    if (!m) return std::unexpected(m.error());
    master = std::move(*m);
  }

  VoiceBankSettings settings;
  settings.sample_rate = context.sample_rate;
  settings.glide_s = config.glide_s;
  settings.mono = config.mode == spec::SynthMode::mono;
  settings.legato = config.legato;
  settings.retrigger = config.phase_mode == spec::PhaseMode::retrigger;
  // The bridge is moved only here, since each voice and the insert needed it for their own
  // compile.
  return std::make_unique<VoiceBank>(std::move(voices), std::move(master), std::move(bridge), std::move(transport),
                                     settings);
}

}  // namespace kivel::runtime_synth
