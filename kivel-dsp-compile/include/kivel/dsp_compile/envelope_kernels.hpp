#pragma once
// Envelopes: the control-rate ramps of a constant-rate `lfo`, `curve` and `phasor`, the fixed
// (control-rate) and live (per-sample) ADSR of `adsr`, and the live follower of `env`.
//
// Control-rate units are the audio node library's envelope node: the function is evaluated
// every 0.002 s (times a per-step factor in [0.75, 1.25)) and interpolated linearly between
// evaluations. Time is f64. No state keeps a value that is not finite. Construction runs on the
// compiling thread; processing on the audio thread, without allocating.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>

#include <xmmintrin.h>

#include "kivel/audio_node/envelope.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"

namespace kivel::dsp_compile {

inline constexpr double kControlInterval = 0.002;

// Segment shape: x when |k| < 0.001, else (e^(-k x) - 1) / (e^(-k) - 1); 0 at 0, 1 at 1.
inline float segment_shape(float x, float k) {
  if (std::fabs(k) < 0.001f) return x;
  return (std::exp(-k * x) - 1.0f) / (std::exp(-k) - 1.0f);
}
double segment_shape(double x, double k);

// segment_shape for a curve input that rarely changes: the amount, limited to [-8, 8] (NaN as 0),
// and 1 / (e^(-k) - 1) are kept until the input moves.
class SegmentShape {
 public:
  // The limited amount of a raw curve input.
  float set(float raw) {
    if (raw != raw_) {
      raw_ = raw;
      k_ = std::isnan(raw) ? 0.0f : std::clamp(raw, -8.0f, 8.0f);
      linear_ = std::fabs(k_) < 0.001f;
      scale_ = 1.0f / (std::exp(-k_) - 1.0f);
    }
    return k_;
  }
  float operator()(float x) const { return linear_ ? x : (std::exp(-k_ * x) - 1.0f) * scale_; }

 private:
  float raw_ = 0.0f;
  float k_ = 0.0f;
  bool linear_ = true;
  float scale_ = 0.0f;
};

// The LFO phase ramp frac(rate t), interpolated on the unwrapped phase (no input, one output);
// a negative rate runs backwards.
struct LfoRamp {
  double rate_hz = 0.0;
  double operator()(double t) const { return rate_hz * t; }
};
using LfoEnvelope = audio_node::Envelope<LfoRamp, 0, true>;
std::unique_ptr<LfoEnvelope> new_lfo_envelope(double interval_s, float rate_hz);
// The LFO ramp with its rate read from a host lane at each control step: the phase grows by the
// rate times the step (a non-finite rate as 0), so that at rest it is the fixed ramp step for
// step and a bound rate leaves the cycle where it was.
struct LaneLfoRamp {
  audio_node::SharedValue rate_hz;
  bool non_negative = false;  // a negative rate counts as 0, as the fixed phasor's does
  double phase = 0.0;
  double at_s = 0.0;
  void on_reset(double) {
    phase = 0.0;
    at_s = 0.0;
  }
  double operator()(double t);
};
using LaneLfoEnvelope = audio_node::Envelope<LaneLfoRamp, 0, true>;
// The phasor at control rate: the LFO ramp, then the phasor phase stage (start, direction), so
// its value at time t is dir(frac(rate t + start)).
Compiled<UnitPtr> new_phasor_envelope(double interval_s, float rate_hz, float start, Direction direction);

// The fixed `adsr` contour (the function of a one-input envelope node whose input is the gate).
// Edges are taken on every gate sample at that sample's time (a gate low for a single sample
// between two evaluations releases and retriggers): a gate above 0 after one at or below 0
// starts the note (attack from 0 at that time), a gate at or below 0 while the note is held
// starts the release; a NaN gate changes nothing. A gate above 0 before it has been seen at or
// below 0 starts nothing. The note-on and release-start times are f64 state of each copy.
// Value at time t: before the first note 0; otherwise with e = t - note-on, shape(e / A, Ka)
// during the attack, 1 + (S - 1) shape((e - A) / D, Kd) during the decay, then S; while
// released that value times 1 - shape(clamp((t - release start) / R, 0, 1), Kr).
struct AdsrContour {
  float attack_s = 0.0f, attack_curve = 0.0f;
  float decay_s = 0.0f, decay_curve = 0.0f;
  float sustain = 1.0f;
  float release_s = 0.0f, release_curve = 0.0f;
  double note_on_s = 0.0;
  double release_start_s = 0.0;
  bool active = false;    // a note has started
  bool released = false;  // the gate has been seen at or below 0 since the last note-on

  void observe(double t, float gate) {
    if (gate > 0.0f && released) {
      active = true;
      released = false;
      note_on_s = t;
    } else if (gate <= 0.0f && !released) {
      released = true;
      release_start_s = t;
    }
  }
  // The leading gate samples that start nothing: while released, those not above 0; while held,
  // those not at or below 0 (NaN among them).
  std::size_t quiet_prefix(const float* gate, std::size_t n) const {
    // Eight samples at a time while none of them starts anything (two vector compares and one
    // mask), then sample by sample to the first that does.
    constexpr std::size_t kChunk = 8;
    const __m128 zero = _mm_setzero_ps();
    std::size_t k = 0;
    if (released) {
      for (; k + kChunk <= n; k += kChunk) {
        const __m128 a = _mm_cmpgt_ps(_mm_loadu_ps(gate + k), zero);
        const __m128 b = _mm_cmpgt_ps(_mm_loadu_ps(gate + k + 4), zero);
        if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0) break;
      }
      while (k < n && !(gate[k] > 0.0f)) ++k;
    } else {
      for (; k + kChunk <= n; k += kChunk) {
        const __m128 a = _mm_cmple_ps(_mm_loadu_ps(gate + k), zero);
        const __m128 b = _mm_cmple_ps(_mm_loadu_ps(gate + k + 4), zero);
        if (_mm_movemask_ps(_mm_or_ps(a, b)) != 0) break;
      }
      while (k < n && !(gate[k] <= 0.0f)) ++k;
    }
    return k;
  }
  // A reset while the note is held restarts the attack at time 0; during the release both
  // times move with the clock so the release carries on.
  void on_reset(double t);
  float operator()(double t, float gate) const;
};
using AdsrEnvelope = audio_node::Envelope<AdsrContour, 1>;
// The contour with the builder's limits: times at least 0, sustain in [0, 1], curves in
// [-8, 8]; a NaN time counts as 0, a NaN sustain or curve as 0.
AdsrContour new_adsr_envelope(float attack_s, float attack_curve, float decay_s, float decay_curve, float sustain,
                              float release_s, float release_curve);
// The fixed contour whose arguments that are host lanes are read, with the same limits, at each
// control step: while the lanes rest it is the fixed envelope sample for sample, so that binding
// an argument to a lane leaves the note as it sounded. Arguments in LiveAdsr's order.
struct LaneAdsrContour {
  AdsrContour contour;
  std::array<float, 7> fixed{};
  std::array<std::optional<audio_node::SharedValue>, 7> lanes;
  void observe(double t, float gate) { contour.observe(t, gate); }
  std::size_t quiet_prefix(const float* gate, std::size_t n) const { return contour.quiet_prefix(gate, n); }
  void on_reset(double t) { contour.on_reset(t); }
  float operator()(double t, float gate);
};
using LaneAdsrEnvelope = audio_node::Envelope<LaneAdsrContour, 1>;

// Per-sample ADSR of `adsr` with live arguments. Inputs: gate, attack_s, decay_s, sustain,
// release_s, attack_curve, decay_curve, release_curve. A stage machine: idle, attack, decay,
// sustain, release. Curves are limited to [-8, 8] (NaN as 0), sustain to [0, 1] (NaN as 0),
// stage times floored at 0.0001 s (NaN as the floor). A gate above 0 while idle or releasing
// starts the attack from the current level (no jump); at or below 0 while active starts the
// release from the current level. Arguments that are constants can be fixed when the unit is
// built: they are then no input, and the inputs are the gate and the other arguments in order.
class LiveAdsr final : public audio_node::UnitImpl<LiveAdsr> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000060;
  enum class Stage : std::uint8_t { Idle = 0, Attack = 1, Decay = 2, Sustain = 3, Release = 4 };
  // attack_s, decay_s, sustain, release_s, attack_curve, decay_curve, release_curve.
  static constexpr std::size_t kArgs = 7;
  using Fixed = std::array<std::optional<float>, kArgs>;
  LiveAdsr() : LiveAdsr(Fixed{}) {}
  explicit LiveAdsr(const Fixed& fixed);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override {
    sample_duration_ = 1.0 / audio_node::clamp_sample_rate(sample_rate);
    stage_time_ = -1.0f;
  }
  Stage stage() const { return stage_; }
  float step(const float* in);

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  // The full input frame of step: the fixed arguments in place, the live ones filled per sample
  // from input 1 + k into slot live_[k].
  std::array<float, 1 + kArgs> frame_{};
  std::array<std::uint8_t, kArgs> live_{};
  std::size_t live_count_ = 0;
  void start_attack(float ka);
  float advance_attack(float a);
  float start_release(float r);
  float advance_release(float r);
  // Time and stage position in f64: a stage ends on the sample its length says, even for long
  // stages where f32 steps would drift.
  double advance(float stage_s);
  double sample_duration_ = 1.0 / 44100.0;
  // The stage step dt / max(time, 0.0001) for the last stage time seen.
  float stage_time_ = -1.0f;
  double stage_step_ = 0.0;
  double progress_ = 0.0;
  float level_ = 0.0f;
  float release_level_ = 0.0f;
  Stage stage_ = Stage::Idle;
  SegmentShape attack_shape_, decay_shape_, release_shape_;
};

// Per-sample follower of `env` with live times. Inputs: rectified signal r, attack_s, release_s.
// tau = attack when r > level, else release; d = exp(-dt / max(tau, 0.0001)); level = (1 - d) r
// + d level; output level clamped to [0, 1] (the state keeps the unclamped value). A sample
// that would make the level non-finite leaves it as it was.
class LiveEnvFollower final : public audio_node::UnitImpl<LiveEnvFollower> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000061;
  LiveEnvFollower() : UnitImpl(3, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { level_ = 0.0f; }
  void set_sample_rate(double sample_rate) override {
    sample_duration_ = static_cast<float>(1.0 / audio_node::clamp_sample_rate(sample_rate));
  }
  float step(float r, float attack_s, float release_s);

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0], input[1], input[2]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  float sample_duration_ = 1.0f / 44100.0f;
  float level_ = 0.0f;
};

}  // namespace kivel::dsp_compile
