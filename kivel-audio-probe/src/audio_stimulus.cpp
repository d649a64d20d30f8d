// Audio stimulus synthesis and the DI loops. Arithmetic is 32-bit float throughout, so a render is
// the same bit for bit wherever it runs.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <string_view>

#include <fmt/format.h>

#include "kivel/audio_probe/audio_stimulus.hpp"
#include "kivel/audio_probe/stimulus.hpp"

namespace kivel::audio_probe {
namespace {

constexpr float kTwoPi = 6.2831855f;

float rate1(float sr) { return sr >= 1.0f ? sr : 1.0f; }  // NaN counts as 1 too

// Zero becomes 1 ms and long requests stop at the cap, so the duration of a render is bounded
// whatever was asked for.
std::uint32_t clamp_ms(std::uint32_t ms) { return ms == 0 ? 1 : std::min(ms, MAX_DURATION_MS); }

// Milliseconds to samples in 32-bit floats, truncated, saturating at both ends.
std::size_t samples_of(float ms, float sr1) {
  const float s = ms / 1000.0f * sr1;
  // Written as a negated test so that NaN lands here too and gives 0.
  if (!(s > 0.0f)) return 0;
  // This is 2^64 as a float; converting a value this large to a 64-bit integer would be undefined,
  // so it saturates first.
  if (s >= 1.8446744e19f) return SIZE_MAX;
  return static_cast<std::size_t>(s);
}

float amplitude(float level_db) { return std::pow(10.0f, level_db / 20.0f); }

// Repeatable noise source: the sequence follows from the starting x alone. The seed must not be
// zero, since the shifts and xors would then leave x at zero for good.
struct XorShift {
  std::uint64_t x;
  // One step, then the top 32 bits as a fraction of 2^32.
  float next_unit() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    // Rounding the 32-bit integer to a float can reach 2^32, so the result runs from 0 to 1 with 1
    // included.
    return static_cast<float>(x >> 32) * 2.3283064e-10f;
  }
};

// Only ever turns the signal down: a peak of 1.4 against a limit of 0.7 halves the samples, a peak
// of 0.5 changes nothing. NaN samples don't count towards the peak.
void peak_normalise(std::vector<float>& s, float limit) {
  float p = 0.0f;
  for (const float v : s) p = std::max(p, std::fabs(v));
  if (p > limit) {
    const float g = limit / p;
    for (float& v : s) v *= g;
  }
}

}  // namespace

namespace di_loops {

// Adds twelve decaying notes into one buffer. A note can ring for about 4.1 s, so they overlap,
// and the mix is scaled only at the end.
std::vector<float> guitar_riff(float sample_rate) {
  const float sr = rate1(sample_rate);
  std::vector<float> out(samples_of(4400.0f, sr), 0.0f);
  static constexpr std::pair<int, int> kNotes[] = {{0, 40},    {250, 40},  {500, 43},  {750, 45},
                                                   {1000, 47}, {1500, 45}, {2000, 40}, {2250, 40},
                                                   {2500, 43}, {2750, 45}, {3000, 47}, {3500, 52}};
  static constexpr float kWeights[] = {1.0f, 0.6f, 0.4f, 0.25f, 0.15f};
  const float nyquist = 0.5f * sr;
  const float attack = std::max(0.004f * sr, 1.0f);
  const float decay = std::max(0.45f * sr, 1.0f);
  for (const auto& [ms, note] : kNotes) {
    const std::size_t s = samples_of(static_cast<float>(ms), sr);
    if (s >= out.size()) continue;
    // Equal temperament: note 40 is 29 semitones under 69, so 440 * 2^(-29/12) gives about 82.4
    // Hz.
    const float f = 440.0f * std::pow(2.0f, static_cast<float>(note - 69) / 12.0f);
    if (f > nyquist) continue;
    for (std::size_t k = 0; s + k < out.size(); ++k) {
      const float kf = static_cast<float>(k);
      const float env = std::exp(-kf / decay) * (1.0f - std::exp(-kf / attack));
      // The envelope is 0 at k = 0, so the silence test waits until the attack has passed;
      // otherwise each note would stop at its first sample.
      if (kf > attack && env < 1e-4f) break;
      float w = 0.0f;
      for (int m = 1; m <= 5; ++m) {
        const float fm = static_cast<float>(m) * f;
        // Harmonics rise with m, so the first one over Nyquist ends the sum; keeping it would fold
        // it back to a wrong pitch.
        if (fm > nyquist) break;
        w += kWeights[m - 1] * std::sin(kTwoPi * fm * kf / sr);
      }
      // 2.4 is the sum of the five weights, which holds one note to 0.5 at most before the notes
      // are mixed.
      out[s + k] += env * 0.5f * w / 2.4f;
    }
  }
  peak_normalise(out, 0.7f);
  return out;
}

// Two bars of 2 s. Snare and hat draw from one noise generator, so a change to a decay, a
// threshold or the order of hits alters the noise of later hits too.
std::vector<float> drum_loop(float sample_rate) {
  const float sr = rate1(sample_rate);
  // Lengths and hit starts in 64 bits: 4.2 s at 48 kHz is exactly 201,600 samples.
  const auto at = [&](double ms) { return static_cast<std::size_t>(ms / 1000.0 * static_cast<double>(sr)); };
  std::vector<float> out(at(4200.0), 0.0f);
  XorShift rng{0x5eedd8064b17c0deull};
  const auto noise = [&] { return rng.next_unit() * 2.0f - 1.0f; };
  const auto start = [&](int ms) { return at(ms); };
  // The pitch falls from about 155 Hz towards 45 Hz. Summing the phase sample by sample keeps the
  // wave continuous while the frequency moves.
  const auto kick = [&](int ms) {
    float phase = 0.0f;
    for (std::size_t s = start(ms), k = 0; s + k < out.size(); ++k) {
      const float kf = static_cast<float>(k);
      const float env = std::exp(-kf / (0.18f * sr));
      if (env < 1e-4f) break;
      phase += (110.0f * std::exp(-kf / (0.04f * sr)) + 45.0f) * kTwoPi / sr;
      out[s + k] += env * 0.9f * std::sin(phase);
    }
  };
  const auto snare = [&](int ms) {
    for (std::size_t s = start(ms), k = 0; s + k < out.size(); ++k) {
      const float kf = static_cast<float>(k);
      const float env = std::exp(-kf / (0.12f * sr));
      if (env < 1e-4f) break;
      out[s + k] += (0.3f * std::sin(kf * kTwoPi * 180.0f / sr) + 0.7f * noise()) * (env * 0.6f);
    }
  };
  const auto hat = [&](int ms) {
    float prev = 0.0f;
    for (std::size_t s = start(ms), k = 0; s + k < out.size(); ++k) {
      const float env = std::exp(-static_cast<float>(k) / (0.03f * sr));
      if (env < 1e-4f) break;
      const float n = noise();
      out[s + k] += (n - prev) * (env * 0.25f);
      prev = n;
    }
  };
  // The order of the hits fixes the order in which noise is drawn.
  for (const int b : {0, 2000}) {
    kick(b);
    kick(b + 1000);
    snare(b + 500);
    snare(b + 1500);
    for (int i = 0; i < 4; ++i) {
      hat(b + 250 * i);
      hat(b + 250 * i + 1000);
    }
  }
  peak_normalise(out, 0.8f);
  return out;
}

}  // namespace di_loops

namespace {

constexpr float kMaxLevelDb = 24.0f;

// Returns the reason for a refusal, or nullopt if the frequency is accepted. Nyquist itself is
// refused: at 48000 Hz the value must be under 24000.
std::optional<std::string> frequency_refused(std::string_view field, float hz, float sample_rate) {
  const float nyquist = sample_rate / 2.0f;
  if (std::isfinite(hz) && hz > 0.0f && hz < nyquist) return std::nullopt;
  return fmt::format("{} must be a finite frequency above 0 and below Nyquist ({} Hz at {} Hz), got {}", field,
                     nyquist, sample_rate, hz);
}

std::optional<std::string> level_refused(std::string_view field, float db) {
  if (std::isfinite(db) && db <= kMaxLevelDb) return std::nullopt;
  return fmt::format("{} must be a finite level of at most +{} dBFS, got {}", field, kMaxLevelDb, db);
}

}  // namespace

// Gives the first problem found, frequency before level. Kinds not tested here are accepted.
std::optional<std::string> AudioStimulus::refusal(float sample_rate) const {
  if (const auto* n = std::get_if<WhiteNoise>(&value)) return level_refused("white_noise.level_db", n->level_db);
  if (const auto* s = std::get_if<SineTone>(&value)) {
    if (auto f = frequency_refused("sine_tone.freq_hz", s->freq_hz, sample_rate)) return f;
    return level_refused("sine_tone.level_db", s->level_db);
  }
  if (const auto* c = std::get_if<LogChirp>(&value)) {
    if (auto f = frequency_refused("log_chirp.from_hz", c->from_hz, sample_rate)) return f;
    if (auto f = frequency_refused("log_chirp.to_hz", c->to_hz, sample_rate)) return f;
    return level_refused("log_chirp.level_db", c->level_db);
  }
  return std::nullopt;
}

std::vector<std::string> AudioStimulus::notes() const {
  std::vector<std::string> out;
  std::visit(
      [&](const auto& v) {
        // Chosen at compile time by the presence of the field, so a new kind with duration_ms is
        // covered without an edit here.
        if constexpr (requires { v.duration_ms; }) {
          if (auto note = duration_kept_note("duration_ms", v.duration_ms)) out.push_back(std::move(*note));
        }
      },
      value);
  return out;
}

// Stores the requested rate as given, while the sample arithmetic uses the floored one. It doesn't
// call refusal(), so a caller who wants bad values reported must ask first.
SampleBuffer AudioStimulus::render(float sample_rate) const {
  const float sr1 = rate1(sample_rate);
  SampleBuffer out;
  out.sample_rate = sample_rate;
  std::vector<float>& s = out.samples;
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, Impulse>) {
          // At least one sample, since s[0] is written next: 1 ms at 500 Hz truncates to 0
          // samples.
          s.assign(std::max<std::size_t>(samples_of(static_cast<float>(clamp_ms(v.duration_ms)), sr1), 1), 0.0f);
          s[0] = 1.0f;
        } else if constexpr (std::is_same_v<T, WhiteNoise>) {
          const float a = amplitude(v.level_db);
          XorShift rng{0xa5c35a3cull};
          s.resize(samples_of(static_cast<float>(clamp_ms(v.duration_ms)), sr1));
          for (float& x : s) {
            const float u = rng.next_unit();
            x = (u + u - 1.0f) * a;
          }
        } else if constexpr (std::is_same_v<T, SineTone>) {
          const float a = amplitude(v.level_db);
          const float w = v.freq_hz * kTwoPi / sr1;
          s.resize(samples_of(static_cast<float>(clamp_ms(v.duration_ms)), sr1));
          for (std::size_t i = 0; i < s.size(); ++i) s[i] = std::sin(static_cast<float>(i) * w) * a;
        } else if constexpr (std::is_same_v<T, LogChirp>) {
          const float a = amplitude(v.level_db);
          const float f0 = std::max(v.from_hz, 0.001f), f1 = std::max(v.to_hz, 0.001f);
          const float r = f1 / f0;
          s.resize(samples_of(static_cast<float>(clamp_ms(v.duration_ms)), sr1));
          const float total = static_cast<float>(s.size()) / sr1;
          // Equal ends make log(r) zero and k unusable, so the phase falls back to a plain sine at
          // f0. The negated test sends a NaN ratio the same way.
          const bool flat = !(std::fabs(r - 1.0f) >= 1e-6f);
          const float k = total * (kTwoPi * f0) / std::log(r);
          for (std::size_t i = 0; i < s.size(); ++i) {
            const float t = static_cast<float>(i) / sr1;
            // The slope of this phase is the frequency f0 * r^(t / total): from 100 to 1000 Hz, r
            // is 10 and the midpoint sounds at about 316 Hz.
            const float phase = flat ? f0 * kTwoPi * t : (std::pow(r, t / total) - 1.0f) * k;
            s[i] = std::sin(phase) * a;
          }
        } else if constexpr (std::is_same_v<T, GuitarRiff>) {
          s = di_loops::guitar_riff(sample_rate);
        } else if constexpr (std::is_same_v<T, DrumLoop>) {
          s = di_loops::drum_loop(sample_rate);
        } else {
          if (auto di = synth_di(v.clip, v.instrument, sample_rate)) s = std::move(*di);
        }
      },
      value);
  return out;
}

}  // namespace kivel::audio_probe
