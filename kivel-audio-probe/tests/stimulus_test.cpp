/*
 * Renders audio stimuli at fixed rates and checks the samples by measuring them. A stimulus goes
 * through render() to a sample buffer, which peak_of and strongest_hz each reduce to one number
 * that can be compared with a level or a frequency. The MIDI tests work on note values instead:
 * they shift a stimulus by whole octaves, take the expected alternative out of its variant and
 * compare pitches, then look clips up by name. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>
#include <fftw3.h>

#include <cmath>
#include <vector>

#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/audio_stimulus.hpp"
#include "kivel/audio_probe/clips.hpp"

namespace {

using namespace kivel::audio_probe;
using AS = AudioStimulus;

// Gives 0 for an empty buffer. A NaN sample is passed over, because std::max keeps p when the
// comparison is false, so finiteness needs a check of its own.
float peak_of(const std::vector<float>& s) {
  float p = 0.0f;
  for (const float v : s) p = std::max(p, std::fabs(v));
  return p;
}

// Frequency of the strongest bin of the buffer's spectrum (no window, whole buffer).
float strongest_hz(const std::vector<float>& s, float rate) {
  std::vector<float> in(s);
  std::vector<fftwf_complex> out(s.size() / 2 + 1);
  // FFTW_ESTIMATE plans without writing to the arrays, so the samples can already be in place
  // here.
  fftwf_plan p = fftwf_plan_dft_r2c_1d(static_cast<int>(in.size()), in.data(), out.data(), FFTW_ESTIMATE);
  fftwf_execute(p);
  fftwf_destroy_plan(p);
  // Bin 0 is the constant offset and is left out. Bins lie rate / size apart: 48000 samples at 48
  // kHz resolve 1 Hz, 4800 samples only 10 Hz.
  std::size_t best = 1;
  for (std::size_t k = 1; k < out.size(); ++k) {
    if (std::hypot(out[k][0], out[k][1]) > std::hypot(out[best][0], out[best][1])) best = k;
  }
  return static_cast<float>(best) * rate / static_cast<float>(s.size());
}

TEST(AudioStimulusRender, LengthsLevelsAndRepeats) {
  // The length is held to a range: 0 ms gives the 48 samples of 1 ms, and 60000 ms gives the
  // 240000 samples of 5 s.
  EXPECT_EQ(AS{AS::Impulse{0}}.render(48000).samples.size(), 48u);
  const auto imp = AS{AS::Impulse{60000}}.render(48000).samples;
  ASSERT_EQ(imp.size(), 240000u);
  EXPECT_EQ(imp[0], 1.0f);
  EXPECT_EQ(peak_of(std::vector<float>(imp.begin() + 1, imp.end())), 0.0f);
  EXPECT_EQ(AS{AS::Impulse{1}}.render(500).samples.size(), 1u);        // at least one sample
  EXPECT_TRUE((AS{AS::SineTone{100, 1, -6}}.render(500).samples.empty()));  // under one sample

  const AS noise{AS::WhiteNoise{100, -12.0f}};
  const auto n1 = noise.render(48000), n2 = noise.render(48000);
  EXPECT_EQ(n1.samples, n2.samples);
  EXPECT_EQ(n1.sample_rate, 48000.0f);
  // -12 dB is an amplitude of about 0.251. The noise may reach -a but stays below +a.
  const float a = std::pow(10.0f, -12.0f / 20.0f);
  for (const float v : n1.samples) {
    ASSERT_GE(v, -a);
    ASSERT_LT(v, a);
  }
  EXPECT_GT(peak_of(n1.samples), 0.95f * a);
}

TEST(AudioStimulusRender, SineAndChirpFrequencies) {
  const auto sine = AS{AS::SineTone{1000.0f, 1000, -6.0f}}.render(48000).samples;
  EXPECT_NEAR(strongest_hz(sine, 48000), 1000.0f, 1.0f);
  EXPECT_NEAR(peak_of(sine), std::pow(10.0f, -6.0f / 20.0f), 1e-3f);
  // Equal ends render a plain sine; a zero start sweeps from 0.001 Hz without breaking.
  const auto flat = AS{AS::LogChirp{440.0f, 440.0f, 1000, -6.0f}}.render(48000).samples;
  // The usual sweep formula divides by the logarithm of the ratio of the ends, which is 0 here.
  EXPECT_NEAR(strongest_hz(flat, 48000), 440.0f, 1.0f);
  const auto from0 = AS{AS::LogChirp{0.0f, 1000.0f, 500, 0.0f}}.render(48000).samples;
  for (const float v : from0) ASSERT_TRUE(std::isfinite(v));
  // The sweep's first and last quarters sit near its ends.
  const auto chirp = AS{AS::LogChirp{200.0f, 8000.0f, 2000, -6.0f}}.render(48000).samples;
  // Each slice is 0.1 s of the 2 s sweep. Rising 40-fold in all, the sweep gets from 200 Hz to
  // about 241 Hz in the first slice and starts the last one near 6650 Hz.
  const std::vector<float> head(chirp.begin(), chirp.begin() + 4800), tail(chirp.end() - 4800, chirp.end());
  EXPECT_LT(strongest_hz(head, 48000), 300.0f);
  EXPECT_GT(strongest_hz(tail, 48000), 6000.0f);
}

TEST(AudioStimulusRender, DiLoops) {
  const auto riff = di_loops::guitar_riff(48000);
  EXPECT_EQ(riff.size(), 211200u);
  EXPECT_LE(peak_of(riff), 0.7f);
  EXPECT_GT(peak_of(riff), 0.1f);
  EXPECT_EQ(AS{AS::GuitarRiff{}}.render(48000).samples, riff);
  // At 8 kHz the partials above 4 kHz are left out: nothing sounds near Nyquist.
  const auto low = di_loops::guitar_riff(8000);
  const SpectrumBands b = analyze_spectrum(low, 8000, 64);
  EXPECT_LT(b.bin_db_0_1.back(), 0.3f);
  const auto drums = di_loops::drum_loop(48000);
  EXPECT_EQ(drums.size(), 201600u);
  EXPECT_LE(peak_of(drums), 0.8f);
  EXPECT_EQ(di_loops::drum_loop(48000), drums);
}

TEST(MidiStimulusEdits, OctaveShiftAndClips) {
  const MidiStimulus chord{MidiStimulus::Chord{{10, 120}, 100, 800, 500}};
  // Each pitch is clamped to 0..127 by itself, so a chord's intervals can shrink: 10 - 12 stops at
  // 0 while 120 - 12 is 108.
  EXPECT_EQ(std::get<MidiStimulus::Chord>(shift_octaves(chord, -1).value).pitches, (std::vector<std::uint8_t>{0, 108}));
  EXPECT_EQ(std::get<MidiStimulus::Chord>(shift_octaves(chord, 1).value).pitches, (std::vector<std::uint8_t>{22, 127}));
  EXPECT_EQ(std::get<MidiStimulus::Chord>(shift_octaves(chord, 0).value).pitches, (std::vector<std::uint8_t>{10, 120}));
  // Twelve times this count does not fit in 32 bits, yet the result must still be the upper clamp.
  EXPECT_EQ(std::get<MidiStimulus::Chord>(shift_octaves(chord, 2'000'000'000).value).pitches,
            (std::vector<std::uint8_t>{127, 127}));
  const MidiStimulus sweep{MidiStimulus::PitchSweep{60, 57, 100, 1000, 500}};
  const auto s = std::get<MidiStimulus::PitchSweep>(shift_octaves(sweep, 1).value);
  EXPECT_EQ(s.from, 72);
  EXPECT_EQ(s.to, 69);
  const auto melody = clips::by_name("melody");
  ASSERT_TRUE(melody);
  EXPECT_EQ(std::get<MidiStimulus::Clip>(shift_octaves(*melody, 1).value).notes[0].pitch, 72);
  EXPECT_FALSE(clips::by_name("Melody"));
  EXPECT_FALSE(clips::by_name("melody "));
  EXPECT_FALSE(clips::by_name(""));
  for (const auto name : clips::NAMES) EXPECT_TRUE(clips::by_name(name)) << name;
  const auto riff = std::get<MidiStimulus::Clip>(clips::bass_riff().value);
  EXPECT_EQ(riff.notes.size(), 10u);
  EXPECT_EQ(riff.release_ms, 400u);
  EXPECT_EQ(std::get<MidiStimulus::Clip>(clips::by_name("chord_progression")->value).notes.size(), 12u);
  // bass_riff lasts until its last note-off plus the release: 3940 + 400 ms.
  EXPECT_EQ(clips::bass_riff().events(48000).total_samples, 208320u);
}

}  // namespace
