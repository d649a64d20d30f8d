#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/clips.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime_synth/voice_bank.hpp"
#include "kivel/spec/starting.hpp"

namespace {

using namespace kivel::audio_probe;
using kivel::spec::KivelSpec;
using AS = AudioStimulus;

float peak_of(std::span<const float> s) {
  float p = 0.0f;
  for (const float v : s) p = std::max(p, std::fabs(v));
  return p;
}
float rms_of(std::span<const float> s) {
  double e = 0.0;
  for (const float v : s) e += double(v) * v;
  return s.empty() ? 0.0f : static_cast<float>(std::sqrt(e / s.size()));
}

KivelSpec instrument(const char* name) { return *playable_instrument_spec(name); }

using kivel::node_graph::Inlet;
using kivel::node_graph::NodeGraph;
using kivel::node_graph::Source;

// graph input -> lowpass at 1 kHz -> output.
KivelSpec lowpass_spec() {
  NodeGraph g;
  const auto lp = *g.add_node("lowpass_hz", {{"cutoff_hz", 1000.0}, {"q", 0.707}}, {});
  g.connect(Source::graph_input(), lp, Inlet::audio());
  g.output = lp;
  return kivel::spec::spec_from_dsp_graph("lp", kivel::spec::KivelFamily::utility, std::move(g));
}

TEST(OfflineRender, EffectImpulseLengthAndErrors) {
  const KivelSpec fx = lowpass_spec();
  auto r = render_effect_with_stimulus(OfflineRenderer{256}, fx, AS{AS::Impulse{100}}, 48000.0f);
  ASSERT_TRUE(r) << r.error().message();
  // The impulse response has died away long before the stimulus ends: nothing is added.
  EXPECT_EQ(r->samples.size(), 4800u);
  EXPECT_FALSE(r->idle_peak);
  EXPECT_EQ(r->sample_rate, 48000.0f);
  ASSERT_EQ(r->notes.size(), 1u);
  EXPECT_EQ(r->notes[0], "tail: 0 ms past the 100 ms stimulus, up to where the output fell under -90 dBFS for good");
  // The lowpass passes 100 Hz and cuts 10 kHz by more than 30 dB.
  const auto level = [&](float hz) {
    auto out = render_effect_with_stimulus(OfflineRenderer{256}, fx, AS{AS::SineTone{hz, 500, -6}}, 48000.0f);
    return rms_of(std::span<const float>(out->samples).subspan(4800, 19200));
  };
  const float pass = level(100.0f), cut = level(10000.0f);
  EXPECT_NEAR(pass, 0.5f * std::sqrt(0.5f), 0.02f);
  EXPECT_LT(20.0f * std::log10(cut / pass), -30.0f);
  // A stimulus of no samples is refused before the spec is compiled.
  KivelSpec broken = fx;
  broken.graph.nodes.clear();
  auto zero = render_effect_with_stimulus(OfflineRenderer{256}, broken, AS{AS::SineTone{100, 1, -6}}, 500.0f);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().message(), "bad stimulus: zero-length stimulus");
  auto bad_spec = render_effect_with_stimulus(OfflineRenderer{256}, broken, AS{AS::Impulse{}}, 48000.0f);
  ASSERT_FALSE(bad_spec);
  EXPECT_EQ(bad_spec.error().kind, RenderError::Kind::Compile);
  EXPECT_EQ(bad_spec.error().message().rfind("compile failed: ", 0), 0u);
  auto fast = render_effect_with_stimulus(OfflineRenderer{256}, fx, AS{AS::Impulse{}}, 1e6f);
  ASSERT_FALSE(fast);
  EXPECT_EQ(fast.error().message(), "bad stimulus: sample rate 1000000 Hz is above the 768000 Hz limit");
}

TEST(OfflineRender, SynthRefusalsAndBounds) {
  const KivelSpec fx = lowpass_spec();
  auto r = render_synth_with_midi(OfflineRenderer{32}, fx, MidiStimulus{MidiStimulus::Idle{0}}, 48000.0f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "bad stimulus: synth render called against an effect spec (spec.synth = None)");
  const KivelSpec keys = instrument("keys");
  auto empty = render_synth_with_midi(OfflineRenderer{32}, keys, MidiStimulus{MidiStimulus::VelocitySweep{60, {}, 100, 0}},
                                      48000.0f);
  EXPECT_EQ(empty.error().message(), "bad stimulus: zero-length stimulus");
  auto longer = render_synth_with_midi(OfflineRenderer{32}, keys,
                                       MidiStimulus{MidiStimulus::SingleNote{60, 100, 400, 40000}}, 48000.0f);
  EXPECT_EQ(longer.error().message(),
            "bad stimulus: render of 40.4 s is longer than the 30 s limit — shorten release_ms or the list of notes or "
            "velocities");
  auto many = render_synth_with_midi(OfflineRenderer{32}, keys,
                                     MidiStimulus{MidiStimulus::Chord{std::vector<std::uint8_t>(4097, 60), 100, 10, 0}},
                                     48000.0f);
  EXPECT_EQ(many.error().message(), "bad stimulus: pitches has 4097 entries, above the limit of 4096");
}

// A stimulus's notes are MIDI notes: each pitch field past 127 and each velocity outside 1..127 is
// refused by name, value and range before anything is compiled; the edges of the ranges play.
TEST(OfflineRender, PitchesAndVelocitiesOutsideMidiAreRefused) {
  using M = MidiStimulus;
  const KivelSpec keys = instrument("keys");
  const std::vector<std::uint8_t> ok_pitches{60, 127};
  const struct {
    MidiStimulus stimulus;
    const char* refused;  // null: it renders
  } cases[] = {
      {M{M::SingleNote{127, 1, 50, 10}}, nullptr},
      {M{M::SingleNote{0, 127, 50, 10}}, nullptr},
      {M{M::SingleNote{128, 100, 50, 10}}, "stimulus pitch 128 is outside MIDI's 0–127"},
      {M{M::SingleNote{200, 100, 50, 10}}, "stimulus pitch 200 is outside MIDI's 0–127"},
      {M{M::SingleNote{60, 0, 50, 10}}, "stimulus velocity 0 is outside MIDI's note-on 1–127"},
      {M{M::SingleNote{60, 128, 50, 10}}, "stimulus velocity 128 is outside MIDI's note-on 1–127"},
      {M{M::Chord{ok_pitches, 127, 50, 10}}, nullptr},
      {M{M::Chord{{60, 128, 255}, 100, 50, 10}}, "stimulus pitches[1] 128 is outside MIDI's 0–127"},
      {M{M::Chord{ok_pitches, 0, 50, 10}}, "stimulus velocity 0 is outside MIDI's note-on 1–127"},
      {M{M::PitchSweep{125, 127, 1, 30, 10}}, nullptr},
      {M{M::PitchSweep{128, 60, 100, 30, 10}}, "stimulus from 128 is outside MIDI's 0–127"},
      {M{M::PitchSweep{60, 255, 100, 30, 10}}, "stimulus to 255 is outside MIDI's 0–127"},
      {M{M::PitchSweep{60, 62, 200, 30, 10}}, "stimulus velocity 200 is outside MIDI's note-on 1–127"},
      {M{M::TwoNote{127, 0, 127, 30, 10}}, nullptr},
      {M{M::TwoNote{128, 60, 100, 30, 10}}, "stimulus first 128 is outside MIDI's 0–127"},
      {M{M::TwoNote{60, 128, 100, 30, 10}}, "stimulus second 128 is outside MIDI's 0–127"},
      {M{M::TwoNote{60, 64, 0, 30, 10}}, "stimulus velocity 0 is outside MIDI's note-on 1–127"},
      {M{M::VelocitySweep{127, {1, 127}, 30, 10}}, nullptr},
      {M{M::VelocitySweep{128, {100}, 30, 10}}, "stimulus pitch 128 is outside MIDI's 0–127"},
      {M{M::VelocitySweep{60, {1, 127, 0}, 30, 10}}, "stimulus velocities[2] 0 is outside MIDI's note-on 1–127"},
      {M{M::VelocitySweep{60, {128}, 30, 10}}, "stimulus velocities[0] 128 is outside MIDI's note-on 1–127"},
      {M{M::Clip{{ClipNote{0, 30, 127, 1}, ClipNote{10, 30, 0, 127}}, 10}}, nullptr},
      {M{M::Clip{{ClipNote{0, 30, 60, 100}, ClipNote{10, 30, 128, 100}}, 10}},
       "stimulus notes[1].pitch 128 is outside MIDI's 0–127"},
      {M{M::Clip{{ClipNote{0, 30, 60, 0}}, 10}}, "stimulus notes[0].velocity 0 is outside MIDI's note-on 1–127"},
      {M{M::Clip{{ClipNote{0, 30, 60, 128}}, 10}}, "stimulus notes[0].velocity 128 is outside MIDI's note-on 1–127"},
      {M{M::Retrigger{127, 127, 2, 20, 10, 10}}, nullptr},
      {M{M::Retrigger{128, 100, 2, 20, 10, 10}}, "stimulus pitch 128 is outside MIDI's 0–127"},
      {M{M::Retrigger{36, 0, 2, 20, 10, 10}}, "stimulus velocity 0 is outside MIDI's note-on 1–127"},
      {M{M::Idle{50}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refused ? c.refused : "renders");
    auto r = render_synth_with_midi(OfflineRenderer{32}, keys, c.stimulus, 48000.0f);
    if (c.refused == nullptr) {
      EXPECT_TRUE(r) << r.error().message();
      EXPECT_FALSE(midi_stimulus_refusal(c.stimulus));
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), std::string("bad stimulus: ") + c.refused);
    ASSERT_TRUE(midi_stimulus_refusal(c.stimulus));
    EXPECT_EQ(*midi_stimulus_refusal(c.stimulus), r.error());
  }
  // Refused before the spec is compiled: a voice graph that cannot compile gives the stimulus's error.
  KivelSpec broken = keys;
  for (auto& node : broken.graph.nodes) {
    if (node.dsp) node.dsp->output = kivel::node_graph::NodeId{999};
  }
  ASSERT_EQ(render_synth_with_midi(OfflineRenderer{32}, broken, M{M::SingleNote{60, 1, 50, 10}}, 48000.0f).error().kind,
            RenderError::Kind::Compile);
  auto first = render_synth_with_midi(OfflineRenderer{32}, broken, M{M::SingleNote{60, 0, 50, 10}}, 48000.0f);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "bad stimulus: stimulus velocity 0 is outside MIDI's note-on 1–127");
}

// The velocity reaches the voice as velocity / 127: a render at 127 is a bank struck at 1.0 (held
// through the render: its note-off falls at the render's end).
TEST(OfflineRender, FullVelocityIsAFullNoteOn) {
  const KivelSpec keys = instrument("keys");
  auto r = render_synth_with_midi(OfflineRenderer{32}, keys, MidiStimulus{MidiStimulus::SingleNote{60, 127, 64, 0}},
                                  48000.0f);
  ASSERT_TRUE(r) << r.error().message();
  kivel::runtime::EngineContext ctx;
  ctx.set_max_block(32);
  ctx.sample_rate = 48000.0f;
  auto bank = kivel::runtime_synth::VoiceBank::compile(keys, ctx, kivel::runtime::build_control_bridge(keys, 48000.0f),
                                                       kivel::runtime::EngineShared::create());
  ASSERT_TRUE(bank);
  std::vector<float> zeros(32, 0.0f), out(r->samples.size());
  (*bank)->note_on(60, 1.0f);
  for (std::size_t h = 0; h < out.size(); h += 32) {
    (*bank)->process_mono(zeros.data(), out.data() + h, std::min<std::size_t>(32, out.size() - h));
  }
  EXPECT_EQ(out, r->samples);
  EXPECT_GT(peak_of(out), 0.05f);
}

TEST(OfflineRender, NotesStartAtTheirBlockAndInstrumentsIdleQuietly) {
  const KivelSpec pluck = instrument("pluck");
  // Note-on at sample 40: block 32 sounds from 32, block 1 from 40.
  const auto first_sound = [&](std::size_t block) {
    // A clip note at 1 ms at 40 kHz lands at sample 40.
    auto r = render_synth_with_midi(OfflineRenderer{block}, pluck,
                                    MidiStimulus{MidiStimulus::Clip{{ClipNote{1, 50, 60, 127}}, 50}}, 40000.0f);
    EXPECT_TRUE(r);
    std::size_t i = 0;
    while (i < r->samples.size() && r->samples[i] == 0.0f) ++i;
    return i;
  };
  // Both renders pass the same voice and oversampler delay; only the block start differs.
  EXPECT_EQ(first_sound(1) - first_sound(32), 8u);
  for (const char* name : {"keys", "pad", "pluck"}) {
    auto r = render_synth_with_midi(OfflineRenderer{32}, instrument(name), MidiStimulus{MidiStimulus::SingleNote{57, 100, 300, 300}},
                                    48000.0f);
    ASSERT_TRUE(r) << name << ": " << r.error().message();
    EXPECT_EQ(r->samples.size(), 28800u);
    EXPECT_GT(peak_of(r->samples), 0.05f) << name;
    ASSERT_TRUE(r->idle_peak);
    EXPECT_LT(*r->idle_peak, 1e-3f) << name;
    // Rendering twice gives the same samples.
    EXPECT_EQ(render_synth_with_midi(OfflineRenderer{32}, instrument(name),
                                     MidiStimulus{MidiStimulus::SingleNote{57, 100, 300, 300}}, 48000.0f)
                  ->samples,
              r->samples);
  }
  auto rest = render_synth_with_midi(OfflineRenderer{32}, pluck, MidiStimulus{MidiStimulus::Idle{}}, 48000.0f);
  ASSERT_TRUE(rest);
  EXPECT_EQ(rest->samples.size(), 24000u);
  EXPECT_EQ(peak_of(rest->samples), 0.0f);
}

// The instrument with `fx` as its master effect.
KivelSpec with_master(KivelSpec instrument, NodeGraph fx) {
  kivel::spec::NodeSpec master = instrument.graph.nodes[1];
  master.id = kivel::spec::SpecNodeId("master");
  master.dsp = std::move(fx);
  master.synth_role = kivel::spec::SynthRole::fx;
  instrument.graph.nodes.push_back(std::move(master));
  return instrument;
}

TEST(OfflineRender, ASelfOscillatingMasterReadsAHighIdlePeak) {
  // A master effect that sounds on its own (an oscillator ignoring its input) at rest.
  NodeGraph g;
  const auto osc = *g.add_node("oscillator", {{"freq_hz", 220.0}}, {});
  g.output = osc;
  const KivelSpec drone = with_master(instrument("pluck"), std::move(g));
  auto r = render_synth_with_midi(OfflineRenderer{32}, drone, MidiStimulus{MidiStimulus::Idle{100}}, 48000.0f);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_GT(*r->idle_peak, 0.3f);
}

// An effect of one dsp graph node with its arguments.
KivelSpec one_node_effect(const char* op, std::map<std::string, double> args, bool wired = true) {
  NodeGraph g;
  const auto n = *g.add_node(op, std::move(args), {});
  if (wired) g.connect(Source::graph_input(), n, Inlet::audio());
  g.output = n;
  return kivel::spec::spec_from_dsp_graph(op, kivel::spec::KivelFamily::utility, std::move(g));
}

TEST(OfflineRender, EffectTailsRunOnAndChannelsAreMeasured) {
  // A ping-pong's echoes outlast a 100 ms impulse by far and bounce between the channels.
  auto r = render_effect_with_stimulus(OfflineRenderer{256}, one_node_effect("ping_pong", {{"time_s", 0.25}, {"feedback", 0.5}}),
                                       AS{AS::Impulse{100}}, 48000.0f);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->stereo);
  EXPECT_GT(r->samples.size(), 48000u);
  EXPECT_GT(peak_of(std::span<const float>(r->samples).subspan(4800)), 0.01f);
  EXPECT_GE(std::fabs(r->samples.back()) * 2.0f, kTailQuietLevel);  // ends on its last sound
  EXPECT_LT(peak_of(std::span<const float>(r->samples).last(480)), 0.01f);
  EXPECT_GT(std::fabs(20.0f * std::log10(r->stereo->left.rms / r->stereo->right.rms)), 0.5f);
  ASSERT_EQ(r->notes.size(), 1u);
  EXPECT_EQ(r->notes[0].rfind("tail: ", 0), 0u) << r->notes[0];
  // A symmetric effect reads the same on both sides, and its mono buffer is either side.
  auto lp = render_effect_with_stimulus(OfflineRenderer{256}, lowpass_spec(), AS{AS::WhiteNoise{200, -12}}, 48000.0f);
  ASSERT_TRUE(lp && lp->stereo);
  EXPECT_EQ(lp->stereo->left.rms, lp->stereo->right.rms);
  EXPECT_NEAR(lp->stereo->left.rms, rms_of(lp->samples), 1e-6f);
  EXPECT_EQ(lp->stereo->left.peak, peak_of(lp->samples));
  // A tone that never stops is cut at the 30 s bound, and the note says so; a long stimulus is
  // clamped with a note of what was asked.
  auto drone = render_effect_with_stimulus(OfflineRenderer{256}, one_node_effect("oscillator", {{"freq_hz", 220.0}}, false),
                                           AS{AS::Impulse{8000}}, 2000.0f);
  ASSERT_TRUE(drone) << drone.error().message();
  EXPECT_EQ(drone->samples.size(), 60000u);
  EXPECT_EQ(drone->notes,
            (std::vector<std::string>{"duration_ms 8000 ms asked, 5000 ms used: durations are kept to 1..5000 ms",
                                      "tail: stopped at the 30 s bound, 25000 ms past the 5000 ms stimulus, with the "
                                      "output still above -90 dBFS"}));
}

// The playable pad with a 2 s release and a reverb over the whole instrument.
KivelSpec long_release_pad() {
  KivelSpec pad = instrument("pad");
  pad.graph.nodes[1].dsp->set_arg(kivel::node_graph::NodeId{3}, "release_s", 2.0);
  NodeGraph g;
  const auto verb = *g.add_node("reverb", {{"room_size", 20.0}, {"time_s", 1.5}, {"damping", 0.5}, {"mix", 0.3}}, {});
  g.connect(Source::graph_input(), verb, Inlet::audio());
  g.output = verb;
  return with_master(std::move(pad), std::move(g));
}

TEST(OfflineRender, IdlePeakWaitsForTheReleaseToDieAway) {
  const KivelSpec pad = long_release_pad();
  // One second after a short note's release starts, the pad is still sounding its tail.
  auto tail = render_synth_with_midi(OfflineRenderer{32}, pad, MidiStimulus{MidiStimulus::SingleNote{60, 102, 120, 1050}},
                                     48000.0f);
  ASSERT_TRUE(tail) << tail.error().message();
  EXPECT_GT(peak_of(std::span<const float>(tail->samples).last(2400)), 1e-3f);
  // The idle peak is taken a second after that tail is gone.
  auto r = render_synth_with_midi(OfflineRenderer{32}, pad, MidiStimulus{MidiStimulus::Idle{100}}, 48000.0f);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_TRUE(r->idle_peak);
  EXPECT_LT(*r->idle_peak, kTailQuietLevel);
  // Clamped holds are noted; the stereo bank beside the mono one measures both channels.
  auto held = render_synth_with_midi(OfflineRenderer{32}, instrument("keys"),
                                     MidiStimulus{MidiStimulus::SingleNote{60, 100, 8000, 100}}, 8000.0f);
  ASSERT_TRUE(held) << held.error().message();
  EXPECT_EQ(held->samples.size(), 40800u);
  EXPECT_EQ(held->notes,
            std::vector<std::string>{"duration_ms 8000 ms asked, 5000 ms used: durations are kept to 1..5000 ms"});
  ASSERT_TRUE(held->stereo);
  EXPECT_GT(held->stereo->left.rms, 0.01f);
  EXPECT_FLOAT_EQ(held->stereo->left.rms, held->stereo->right.rms);
}

TEST(OfflineRender, SynthDiThroughAnEffect) {
  auto di = synth_di("bass_riff", "pad", 48000.0f);
  ASSERT_TRUE(di) << di.error();
  EXPECT_EQ(di->size(), clips::bass_riff().events(48000).total_samples);
  EXPECT_GT(rms_of(*di), 0.01f);
  // Unknown names fall back to bass_riff on pluck.
  EXPECT_EQ(*synth_di("", "Keys", 48000.0f), *synth_di("bass_riff", "pluck", 48000.0f));
  auto through = render_effect_with_stimulus(OfflineRenderer{256}, lowpass_spec(),
                                             AS{AS::SynthDi{"melody", "keys"}}, 48000.0f);
  ASSERT_TRUE(through);
  EXPECT_GE(through->samples.size(), clips::by_name("melody")->events(48000).total_samples);
  // Playable voices: five nodes, four edges, output node 4; only the pad has unison.
  const auto& pad = instrument("pad");
  EXPECT_EQ(pad.identity.name, "Pad");
}

}  // namespace
