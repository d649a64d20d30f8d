// The exemplar sounds do what their character texts say, measured at 48 kHz through the probe's
// offline renders and, for stereo, macro and sidechain claims, on the engine the plug-in builds.

#include <gtest/gtest.h>

#include <string>

#include "exemplar_audio.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/frontier_builder/exemplars.hpp"

namespace kivel::frontier_builder {
namespace {

using namespace testing;
using audio_probe::AudioStimulus;
using audio_probe::MidiStimulus;

spec::KivelSpec spec_of(std::string_view name) {
  auto e = find_exemplar(name);
  if (!e) return {};
  return decode_exemplar_spec(**e).value_or(spec::KivelSpec{});
}

double note_hz(int pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

std::vector<float> probe_effect(const spec::KivelSpec& s, AudioStimulus stimulus) {
  auto r = audio_probe::render_effect_with_stimulus(audio_probe::OfflineRenderer{}, s, stimulus, kRate);
  return r ? std::move(r->samples) : std::vector<float>{};
}

audio_probe::RenderedAudio probe_notes(const spec::KivelSpec& s, MidiStimulus stimulus) {
  auto r = audio_probe::render_synth_with_midi(audio_probe::OfflineRenderer{}, s, stimulus, kRate);
  return r ? std::move(*r) : audio_probe::RenderedAudio{};
}

std::vector<float> held_note(const spec::KivelSpec& s, int pitch, std::uint32_t hold_ms, std::uint32_t release_ms = 500) {
  return probe_notes(s, MidiStimulus{MidiStimulus::SingleNote{static_cast<std::uint8_t>(pitch), 100, hold_ms, release_ms}})
      .samples;
}

// ---- what every exemplar does ----

struct Stimulus {
  std::string_view name;
  // Effects: the signal its claims are stated on. Instruments: none (a note and a chord).
  std::vector<float> (*signal)();
};

std::vector<float> guitar() { return audio_probe::di_loops::guitar_riff(kRate); }
std::vector<float> loud_noise() { return noise(5.0, 0.0); }

class EveryExemplar : public ::testing::TestWithParam<std::size_t> {};

TEST_P(EveryExemplar, BuildsAndPlaysFiniteBoundedAudio) {
  const Exemplar& e = exemplars()[GetParam()];
  auto decoded = decode_exemplar_spec(e);
  ASSERT_TRUE(decoded.has_value()) << decoded.error();
  const spec::KivelSpec& s = *decoded;
  runtime::EngineContext ctx;
  ASSERT_TRUE(runtime_synth::build_engine(s, ctx, runtime::EngineShared::create()).has_value());
  if (e.family == ExemplarFamily::synth) {
    auto note = probe_notes(s, MidiStimulus{MidiStimulus::SingleNote{48, 100, 800, 600}});
    ASSERT_FALSE(note.samples.empty());
    EXPECT_TRUE(all_finite(note.samples));
    EXPECT_GT(rms(note.samples), 1e-3);
    ASSERT_TRUE(note.idle_peak.has_value());
    EXPECT_LT(*note.idle_peak, 1e-3f);
    // A loud chord across the keyboard at full velocity.
    auto chord = probe_notes(s, MidiStimulus{MidiStimulus::Chord{{24, 36, 48, 55, 60, 64, 67, 72, 84, 96}, 127, 1500, 800}});
    EXPECT_TRUE(all_finite(chord.samples));
    EXPECT_GT(rms(chord.samples), 1e-3);
  } else {
    for (const auto& out : {play_effect(s, loud_noise()), play_effect(s, guitar())}) {
      EXPECT_TRUE(all_finite(out.left) && all_finite(out.right));
      EXPECT_LE(peak(out.left), 1.0);
      EXPECT_LE(peak(out.right), 1.0);
      EXPECT_GT(rms(out.left), 1e-3);
    }
    EXPECT_LE(peak(probe_effect(s, AudioStimulus{AudioStimulus::WhiteNoise{5000, 0.0f}})), 1.0);
  }
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EveryExemplar, ::testing::Range<std::size_t>(0, kExemplarCount),
                         [](const auto& info) {
                           std::string n(exemplars()[info.param].name);
                           std::erase_if(n, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return n;
                         });

// The largest change of the centroid between two renders over their 100 ms stretches that are
// within 20 dB of the loudest: a time or rate knob moves the sound in time, not on average.
double stretch_centroid_change(std::span<const float> a, std::span<const float> c) {
  const double loudest = peak(a);
  double change = 0.0;
  for (double t = 0.0; t + 0.1 <= static_cast<double>(a.size()) / kRate; t += 0.1) {
    const auto wa = window(a, t, t + 0.1), wc = window(c, t, t + 0.1);
    if (db(rms(wa)) < db(loudest) - 30.0 || db(rms(wc)) < db(loudest) - 30.0) continue;
    change = std::max(change, std::fabs(centroid(wc) / centroid(wa) - 1.0));
  }
  return change;
}

// Each macro of rows 1 to 12, moved from its minimum to its maximum, is heard: the level of the
// render moves by 1 dB, or the centroid of the render or of one of its stretches by 5 %.
TEST(ExemplarMacros, EveryMacroIsHeard) {
  for (std::size_t row = 0; row < 12; ++row) {
    const Exemplar& e = exemplars()[row];
    const spec::KivelSpec s = spec_of(e.name);
    ASSERT_FALSE(s.controls.bindings.empty()) << e.name;
    for (const auto& b : s.controls.bindings) {
      SCOPED_TRACE(fmt::format("{} {}", e.name, b.label));
      const MacroAt low[] = {{std::string(b.slot.name()), 0.0}};
      const MacroAt high[] = {{std::string(b.slot.name()), 1.0}};
      std::vector<float> a, c;
      if (s.synth) {
        const NoteAt note[] = {{48, 0.0, 1.2}};
        a = play_notes(s, note, 1.5, low).mid();
        c = play_notes(s, note, 1.5, high).mid();
      } else {
        const auto in = e.name == "Echo" ? guitar() : noise(3.0, -12.0);
        a = play_effect(s, in, low).mid();
        c = play_effect(s, in, high).mid();
      }
      const double level = std::fabs(db(rms(a)) - db(rms(c)));
      const double bright = std::max(std::fabs(centroid(c) / centroid(a) - 1.0), stretch_centroid_change(a, c));
      EXPECT_TRUE(level >= 1.0 || bright >= 0.05) << "level " << level << " dB, centroid " << bright * 100 << " %";
    }
  }
}

// ---- the instruments ----

// A spec whose one modulation edge into `param` of the voice is silenced.
spec::KivelSpec without_modulation(spec::KivelSpec s, std::string_view param) {
  for (auto& edge : s.graph.nodes[1].dsp->edges) {
    if (edge.inlet.param && *edge.inlet.param == param) edge.amount = node_graph::ModAmount::fixed_raw(0.0);
  }
  return s;
}

double centroid_spread(std::span<const float> s, double from_s, double to_s) {
  return spread(over_windows(s, from_s, to_s, 0.25, [](auto w) { return centroid(w); }));
}

// How far an LFO moves the centroid: the spread of the ratio between the centroids of 250 ms
// stretches of a render and of the same render with the LFO's edge silenced (everything else in
// the two renders moves alike, so only the LFO's motion is left).
double lfo_motion(std::span<const float> moving, std::span<const float> still, double from_s, double to_s) {
  const auto a = over_windows(moving, from_s, to_s, 0.25, [](auto w) { return centroid(w); });
  const auto b = over_windows(still, from_s, to_s, 0.25, [](auto w) { return centroid(w); });
  std::vector<double> ratio;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratio.push_back(b[i] > 0.0 ? a[i] / b[i] : 0.0);
  return spread(ratio);
}

TEST(SoulPad, HoldsAChordWideOverASubWithMovingTimbre) {
  const auto s = spec_of("Soul Pad");
  const NoteAt chord[] = {{48, 0.0, 4.8}, {52, 0.0, 4.8}, {55, 0.0, 4.8}};
  const Stereo out = play_notes(s, chord, 5.0);
  const auto mid = out.mid();
  EXPECT_NEAR(db(rms(window(mid, 0.8, 1.2))), db(rms(window(mid, 2.6, 3.0))), 1.5);
  EXPECT_LT(correlation(out.left, out.right), 0.9);
  // The triangle sub an octave under the lowest note carries the body.
  const auto held = window(mid, 1.0, 2.0);
  EXPECT_GT(db(band_level(held, note_hz(48) / 2)), db(band_level(held, note_hz(48))) - 6.0);
  // The slow position LFO moves the centroid; without it the timbre stands still.
  const auto still = play_notes(without_modulation(s, "position"), chord, 5.0).mid();
  EXPECT_GE(lfo_motion(mid, still, 0.8, 4.8), 1.1);
}

TEST(JunoStab, BouncesOverASubAndIsWide) {
  const auto s = spec_of("Juno Stab");
  const auto mono = held_note(s, 48, 800);
  EXPECT_LE(rms(window(mono, 0.4, 0.6)), 0.3 * rms(window(mono, 0.0, 0.1)));
  const auto strike = window(mono, 0.0, 0.2);
  EXPECT_GT(db(band_level(strike, note_hz(48) / 2)), db(band_level(strike, note_hz(48))) - 6.0);
  const NoteAt note[] = {{48, 0.0, 0.8}};
  const Stereo out = play_notes(s, note, 1.0);
  EXPECT_LT(correlation(out.left, out.right), 0.999);
}

TEST(FmBell, StrikesInharmonicallyAndRingsOn) {
  const auto s = spec_of("FM Bell");
  const auto bell = held_note(s, 60, 2000);
  const double f = note_hz(60);
  const auto strike = window(bell, 0.0, 0.15);
  const double carrier = db(band_level(strike, f));
  EXPECT_GT(db(band_level(strike, 2.5 * f)), carrier - 30.0);
  EXPECT_GT(db(band_level(strike, 4.5 * f)), carrier - 30.0);
  EXPECT_GE(centroid(window(bell, 0.0, 0.1)), 1.5 * centroid(window(bell, 1.2, 1.6)));
  EXPECT_GT(db(rms(window(bell, 1.45, 1.55))), db(rms(window(bell, 0.0, 0.1))) - 40.0);
}

TEST(PluckBass, PlucksMonoOverALowSub) {
  const auto s = spec_of("Pluck Bass");
  ASSERT_TRUE(s.synth.has_value());
  EXPECT_EQ(s.synth->mode, spec::SynthMode::mono);
  const NoteAt note[] = {{40, 0.0, 0.8}};
  const Stereo out = play_notes(s, note, 1.0);
  EXPECT_GT(correlation(out.left, out.right), 0.999);
  const auto mono = held_note(s, 40, 800);
  EXPECT_LE(rms(window(mono, 0.4, 0.6)), 0.3 * rms(window(mono, 0.0, 0.1)));
  EXPECT_GE(power_below(window(mono, 0.0, 0.6), 500.0), 0.7);
  const auto strike = window(mono, 0.0, 0.3);
  EXPECT_GT(db(band_level(strike, note_hz(40) / 2)), db(band_level(strike, note_hz(40))) - 6.0);
}

TEST(SupersawLead, IsWideBrightAndHasABodyUnderneath) {
  const auto s = spec_of("Supersaw Lead");
  const NoteAt note[] = {{60, 0.0, 1.0}};
  const Stereo out = play_notes(s, note, 1.2);
  EXPECT_LT(correlation(out.left, out.right), 0.8);
  const auto lead = held_note(s, 48, 3000);
  const auto bass = held_note(spec_of("Rich Ladder Bass"), 48, 3000);
  EXPECT_GT(centroid(window(lead, 0.1, 0.9)), centroid(window(bass, 0.1, 0.9)));
  // Held a while, so the evenly spread phases of the unison copies have drifted apart.
  const auto held = window(lead, 0.2, 3.0);
  const double under = db(band_level(held, note_hz(48))) - db(band_level(held, note_hz(48) / 2));
  EXPECT_GE(under, 4.0);
  EXPECT_LE(under, 20.0);
}

TEST(ReeseBass, BeatsDarkAndKeepsItsLowEndAboveFortyHertz) {
  const auto s = spec_of("Reese Bass");
  const auto note = held_note(s, 43, 4000);
  const auto levels = over_windows(note, 0.3, 4.0, 0.05, [](auto w) { return rms(w); });
  EXPECT_GE(spread(levels), 1.1);
  const auto held = window(note, 0.3, 4.0);
  EXPECT_LT(centroid(held), 1000.0);
  EXPECT_GE(lfo_motion(note, held_note(without_modulation(s, "cutoff_hz"), 43, 4000), 0.3, 4.0), 1.1);
  // No band under 40 Hz comes within 20 dB of the loudest.
  const auto bands = audio_probe::analyze_spectrum(held, kRate, 64);
  float loudest = 0.0f, under_40 = 0.0f;
  for (std::size_t i = 0; i < bands.magnitude.size(); ++i) {
    loudest = std::max(loudest, bands.magnitude[i]);
    if (bands.bin_hz[i] < 40.0f) under_40 = std::max(under_40, bands.magnitude[i]);
  }
  EXPECT_LT(db(under_40), db(loudest) - 20.0);
}

TEST(RichLadderBass, IsMonoLowAndSteady) {
  const auto s = spec_of("Rich Ladder Bass");
  ASSERT_TRUE(s.synth.has_value());
  EXPECT_EQ(s.synth->mode, spec::SynthMode::mono);
  const NoteAt n[] = {{36, 0.0, 1.5}};
  const Stereo out = play_notes(s, n, 1.6);
  EXPECT_GT(correlation(out.left, out.right), 0.999);
  const auto note = held_note(s, 36, 1500);
  EXPECT_GE(power_below(window(note, 0.0, 1.5), 1000.0), 0.8);
  // No filter envelope: the centroid stays within a fifth of itself (an acid note falls 1.5 times).
  EXPECT_LT(centroid_spread(note, 0.1, 1.5), 1.25);
}

// The filter envelope opens on the strike and closes into a resonant sustain.
void expect_acid(std::span<const float> note) {
  EXPECT_GE(centroid(window(note, 0.0, 0.05)), 1.5 * centroid(window(note, 0.3, 0.4)));
  // The partial nearest the resonance stands 6 dB over the partials beside it.
  const auto held = window(note, 0.5, 1.5);
  double best = 0.0;
  for (int k = 2; k < 30; ++k) {
    const double here = band_level(held, k * note_hz(36), 20.0);
    const double beside = 0.5 * (band_level(held, (k - 1) * note_hz(36), 20.0) + band_level(held, (k + 1) * note_hz(36), 20.0));
    best = std::max(best, db(here) - db(beside));
  }
  EXPECT_GE(best, 6.0);
}

TEST(AcidBass, SquelchesThroughAResonantFilterEnvelope) {
  expect_acid(held_note(spec_of("Acid Bass"), 36, 1500));
}

TEST(MorphAcidBass, SquelchesAndKeepsMovingWithThePositionLfo) {
  const auto s = spec_of("Morph Acid Bass");
  expect_acid(held_note(s, 36, 1500));
  const auto note = held_note(s, 36, 4000);
  EXPECT_GE(centroid_spread(note, 0.5, 4.0), 1.1);
  EXPECT_GE(lfo_motion(note, held_note(without_modulation(s, "position"), 36, 4000), 0.5, 4.0), 1.1);
}

// ---- the effects ----

// The gain at `hz` of a quiet sine through the effect, in dB.
double gain_at(const spec::KivelSpec& s, double hz) {
  const auto in = sine(hz, 1.0, -30.0);
  const auto out = probe_effect(s, AudioStimulus{AudioStimulus::SineTone{static_cast<float>(hz), 1000, -30.0f}});
  return db(partial(window(out, 0.5, 1.0), hz)) - db(partial(window(in, 0.5, 1.0), hz));
}

std::vector<float> probe_sine(const spec::KivelSpec& s, float hz, float level_db) {
  return probe_effect(s, AudioStimulus{AudioStimulus::SineTone{hz, 1000, level_db}});
}

TEST(Grit, DistortsMoreWithDriveAndTightensTheLows) {
  const auto s = spec_of("Grit");
  const auto out = probe_sine(s, 200.0f, -12.0f);
  EXPECT_GE(thd(window(out, 0.5, 1.0), 200.0), 0.03);
  const auto in = sine(200.0, 1.0, -12.0);
  const MacroAt low[] = {{"macro_01", 0.0}}, high[] = {{"macro_01", 1.0}};
  EXPECT_GT(thd(window(play_effect(s, in, high).left, 0.5, 1.0), 200.0),
            1.5 * thd(window(play_effect(s, in, low).left, 0.5, 1.0), 200.0));
  EXPECT_LE(gain_at(s, 40.0), gain_at(s, 1000.0) - 6.0);
}

TEST(WoolyFuzz, ClipsHardIntoOddHarmonicsWithoutDc) {
  const auto out = probe_sine(spec_of("Wooly Fuzz"), 200.0f, -12.0f);
  const auto held = window(out, 0.5, 1.0);
  EXPECT_GE(thd(held, 200.0), 0.10);
  EXPECT_GE(db(partial(held, 600.0)), db(partial(held, 400.0)) + 6.0);
  EXPECT_LT(std::fabs(mean(held)), 1e-3);
}

TEST(Ensemble, WidensAMonoSource) {
  const Stereo out = play_effect(spec_of("Ensemble"), noise(2.0, -12.0));
  EXPECT_LT(correlation(out.left, out.right), 0.9);
  EXPECT_NEAR(db(rms(out.left)), db(rms(out.right)), 6.0);
}

// Where the echoes of an impulse fall: the loudest sample of each stretch between two repeats.
struct Repeat {
  double at_s = 0.0;
  double peak = 0.0;
  double centroid_hz = 0.0;
};

std::vector<Repeat> repeats(std::span<const float> out, double period_s, std::size_t count) {
  std::vector<Repeat> found;
  for (std::size_t k = 1; k <= count; ++k) {
    const double from = (static_cast<double>(k) - 0.5) * period_s, to = (static_cast<double>(k) + 0.5) * period_s;
    const auto w = window(out, from, to);
    std::size_t best = 0;
    for (std::size_t i = 0; i < w.size(); ++i) best = std::fabs(w[i]) > std::fabs(w[best]) ? i : best;
    const double at = from + static_cast<double>(best) / kRate;
    found.push_back({at, std::fabs(w[best]), centroid(window(out, at - 0.01, at + 0.03))});
  }
  return found;
}

// The time of the loudest sample after the first `skip_s` seconds.
double loudest_after(std::span<const float> out, double skip_s) {
  const auto w = window(out, skip_s, static_cast<double>(out.size()) / kRate);
  std::size_t best = 0;
  for (std::size_t i = 0; i < w.size(); ++i) best = std::fabs(w[i]) > std::fabs(w[best]) ? i : best;
  return skip_s + static_cast<double>(best) / kRate;
}

TEST(Echo, RepeatsAtAFixedPeriodEachSmallerAndDarker) {
  const auto out = probe_effect(spec_of("Echo"), AudioStimulus{AudioStimulus::Impulse{3000}});
  const double dry = loudest_after(out, 0.0);
  const double period = loudest_after(out, dry + 0.02) - dry;
  ASSERT_GT(period, 0.05);
  const auto r = repeats(window(out, dry, 3.0), period, 4);
  for (std::size_t k = 0; k < r.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(r[k].at_s, period * static_cast<double>(k + 1), 0.002);
    if (k == 0) continue;
    EXPECT_LT(r[k].peak, r[k - 1].peak);
    EXPECT_LT(r[k].centroid_hz, r[k - 1].centroid_hz);
  }
}

TEST(Quack, OpensWithThePlayingLevel) {
  const auto s = spec_of("Quack");
  const auto loud = play_effect(s, noise(0.5, -6.0)).left;
  const auto soft = play_effect(s, noise(0.5, -30.0)).left;
  // Level-matched: the centroid does not depend on the level of what it measures.
  EXPECT_GE(centroid(window(loud, 0.05, 0.5)), 1.3 * centroid(window(soft, 0.05, 0.5)));
}

TEST(Sweep, GlidesItsNotchesWithTheLfo) {
  const auto s = spec_of("Sweep");
  const auto in = noise(4.0, -12.0);
  const auto swept = play_effect(s, in).left;
  // Two periods of the 0.5 Hz LFO, against the same noise through unmoving stages.
  spec::KivelSpec still = s;
  for (auto& edge : still.graph.nodes[1].dsp->edges) {
    if (edge.inlet.param && *edge.inlet.param == "cutoff_hz") edge.amount = node_graph::ModAmount::fixed_raw(0.0);
  }
  const auto steady = play_effect(still, in).left;
  EXPECT_GE(spread(over_windows(swept, 0.0, 4.0, 0.1, [](auto w) { return centroid(w); })), 1.05);
  std::vector<double> ratio;
  for (double t = 0.0; t + 0.1 <= 4.0; t += 0.1) ratio.push_back(centroid(window(swept, t, t + 0.1)) / centroid(window(steady, t, t + 0.1)));
  EXPECT_GE(spread(ratio), 1.05);
}

// Seconds until the energy still to come after the direct sound lies 60 dB under its start.
double decay_60(std::span<const float> out, double from_s) {
  const auto tail = window(out, from_s, static_cast<double>(out.size()) / kRate);
  std::vector<double> remaining(tail.size() + 1, 0.0);
  for (std::size_t i = tail.size(); i > 0; --i) remaining[i - 1] = remaining[i] + static_cast<double>(tail[i - 1]) * tail[i - 1];
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (remaining[i] <= remaining[0] * 1e-6) return static_cast<double>(i) / kRate;
  }
  return static_cast<double>(tail.size()) / kRate;
}

TEST(HallReverb, AnImpulseDecaysSixtyDecibelsInAHallsTime) {
  const auto out = probe_effect(spec_of("Hall Reverb"), AudioStimulus{AudioStimulus::Impulse{5000}});
  const double t60 = decay_60(out, 0.02);
  EXPECT_GE(t60, 1.25);
  EXPECT_LE(t60, 4.0);
}

TEST(ShimmerReverb, AddsTheOctaveAboveAndLeavesATail) {
  const auto s = spec_of("Shimmer Reverb");
  const auto out = probe_sine(s, 440.0f, -12.0f);
  const auto held = window(out, 0.4, 1.0);
  EXPECT_GT(db(band_level(held, 880.0)), db(band_level(held, 440.0)) - 30.0);
  // A second of the tone, then silence: the wet bus rings on.
  const auto tone = play_effect(s, concat(sine(440.0, 1.0, -12.0), std::vector<float>(kRate * 2, 0.0f))).left;
  EXPECT_GT(db(rms(window(tone, 1.3, 1.8))), db(rms(window(tone, 0.4, 1.0))) - 40.0);
}

TEST(Compressor, BringsLoudAndQuietSectionsCloser) {
  const auto in = concat(sine(440.0, 1.0, -6.0), sine(440.0, 1.0, -30.0));
  const auto out = play_effect(spec_of("Compressor"), in).left;
  const double loud_in = db(rms(window(in, 0.5, 0.95))), quiet_in = db(rms(window(in, 1.5, 1.95)));
  const double loud_out = db(rms(window(out, 0.5, 0.95))), quiet_out = db(rms(window(out, 1.5, 1.95)));
  EXPECT_NEAR((loud_in - quiet_in) - (loud_out - quiet_out), 8.0, 3.0);
  EXPECT_NEAR(quiet_out - quiet_in, 3.0, 1.0);
}

TEST(SidechainDuck, AKeyOnTheExternalInputDucksTheSignal) {
  const auto s = spec_of("Sidechain Duck");
  const auto in = sine(220.0, 2.0, -12.0);
  const auto key = concat(std::vector<float>(kRate, 0.0f), sine(60.0, 1.0, -6.0));
  const auto keyed = play_effect(s, in, {}, key).left;
  const auto free = play_effect(s, in).left;
  EXPECT_NEAR(db(rms(window(free, 0.2, 1.9))), db(rms(window(in, 0.2, 1.9))), 1.0);
  EXPECT_NEAR(db(rms(window(keyed, 0.2, 0.9))), db(rms(window(in, 0.2, 0.9))), 1.0);
  EXPECT_LE(db(rms(window(keyed, 1.2, 1.9))), db(rms(window(in, 1.2, 1.9))) - 6.0);
}

TEST(PingPongDelay, RepeatsAlternateBetweenTheSides) {
  const Stereo out = play_effect(spec_of("Ping-Pong Delay"), impulse(2.5));
  // Each repeat, in time order, and the side that carries it.
  std::string sides;
  for (double t = 0.02; t + 0.02 <= 2.5; t += 0.02) {
    const double l = peak(window(out.left, t, t + 0.02)), r = peak(window(out.right, t, t + 0.02));
    if (std::max(l, r) < 0.02) continue;
    const char side = l > 2.0 * r ? 'L' : r > 2.0 * l ? 'R' : '=';
    if (sides.empty() || sides.back() != side) sides += side;
  }
  ASSERT_GE(sides.size(), 4u) << sides;
  for (std::size_t i = 1; i < sides.size(); ++i) EXPECT_NE(sides[i], sides[i - 1]) << sides;
  EXPECT_EQ(sides.find('='), std::string::npos) << sides;
}

TEST(ToneStack, CutsMudAndAirAndKeepsTheMiddle) {
  const auto s = spec_of("Tone Stack");
  EXPECT_LE(gain_at(s, 30.0), -6.0);
  EXPECT_LE(gain_at(s, 16000.0), -6.0);
  EXPECT_NEAR(gain_at(s, 1000.0), 0.0, 1.5);
}

TEST(SlapbackDelay, OneShortSlapThenQuieterRepeats) {
  const auto out = probe_effect(spec_of("Slapback Delay"), AudioStimulus{AudioStimulus::Impulse{1000}});
  const double dry = loudest_after(out, 0.0);
  EXPECT_GE(peak(window(out, dry - 0.001, dry + 0.001)), 0.9);
  const auto r = repeats(window(out, dry, 1.0), 0.12, 2);
  EXPECT_NEAR(r[0].at_s, 0.12, 0.002);
  EXPECT_NEAR(r[1].at_s, 0.24, 0.002);
  EXPECT_NEAR(db(r[0].peak) - db(r[1].peak), 12.0, 2.0);
}

}  // namespace
}  // namespace kivel::frontier_builder
