#pragma once
// Per-sample phase and oscillator kernels of the source ops: the live-rate ramp and the phase
// offset/direction stages of `phasor`, `lfo` and `curve`, the analog shapes and the pulse under
// phase modulation, the `fm_op` operator, the live pitch stage of an oscillator and the live pan
// and detune stages of a unison voice.
//
// Every kernel is an audio unit with fixed f32 inputs (the audio or frequency input first, then
// the live arguments in the order each comment gives) whose block form runs exactly the tick's
// arithmetic over the block. Phases are fractions of a cycle in [0, 1). No kernel state keeps a
// value that is not finite: an update that would make one is skipped (audio_node::keep_finite),
// so the kernel carries on from its last good state once its input is finite again, and a
// sample whose output is not finite outputs 0. All of this runs on the audio thread
// without allocating; construction and clone run on the compiling thread.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <tuple>

#include "kivel/audio_node/finite.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/dsp_ir/tempo.hpp"

namespace kivel::dsp_compile {

using dsp_ir::Direction;

// 2 pi as the f32 constant the phase kernels use.
inline constexpr float kTwoPiF = 6.2831855f;

// wrap(u): the f32 remainder of u by 1 with the sign of u, plus 1 when negative. The result can
// be exactly 1 for a tiny negative u; wrapping twice gives [0, 1).
// Values already in [0, 1) or [1, 2) skip the floating remainder; the result is the same.
inline float wrap_cycle(float u) {
  if (u >= 0.0f && u < 1.0f) return u;
  if (u >= 1.0f && u < 2.0f) return u - 1.0f;
  return audio_node::wrap_phase(u);
}
// floor-wrap(v) = v - floor(v); by truncation where that is exact (a call to floor costs more
// than the rest of a kernel's step).
inline float floor_wrap(float v) {
  if (v >= 0.0f && v < 8388608.0f) return v - static_cast<float>(static_cast<std::int32_t>(v));
  return v - std::floor(v);
}

// max(v, lo) that gives lo for a NaN v, inline (std::fmax is a library call per sample).
inline float at_least(float v, float lo) { return v > lo ? v : lo; }
inline double at_least(double v, double lo) { return v > lo ? v : lo; }
// min(max(v, lo), hi) with a NaN v as lo.
inline float within(float v, float lo, float hi) {
  const float a = at_least(v, lo);
  return a < hi ? a : hi;
}

// p as played in `direction`: p, 1 - p, or 1 - |2p - 1|.
inline float direct_phase(Direction direction, float p) {
  switch (direction) {
    case Direction::Forward: return p;
    case Direction::Reverse: return 1.0f - p;
    case Direction::PingPong: return 1.0f - std::fabs(2.0f * p - 1.0f);
  }
  return p;
}
// The phasor phase stage: dir(wrap(wrap(x + offset))), always below 1 before the direction.
inline float phasor_phase(float x, float offset, Direction direction) {
  return direct_phase(direction, wrap_cycle(wrap_cycle(x + offset)));
}
// The content phase stage of `lfo` and `curve`: dir(wrap(x + offset)), one wrap (a result of
// exactly 1 is read as 0 by the table lookup that follows).
inline float content_phase(float x, float offset, Direction direction) {
  return direct_phase(direction, wrap_cycle(x + offset));
}
// wrap(degrees / 360): the start phase of a `phase` argument in degrees (NaN and infinities
// give 0).
inline float start_phase_of_degrees(float degrees) {
  const float p = wrap_cycle(degrees / 360.0f);
  return std::isfinite(p) && p < 1.0f ? p : 0.0f;
}

// Live-rate ramp of `phasor`. Input: rate in Hz. Output: the phase, then
// phase = wrap(max(rate, 0) / sample_rate + phase); a negative or NaN rate holds the phase.
class PhaseAccumulator final : public audio_node::UnitImpl<PhaseAccumulator> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000040;
  PhaseAccumulator() : UnitImpl(1, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { phase_ = 0.0f; }
  void set_sample_rate(double sample_rate) override {
    sample_rate_ = static_cast<float>(audio_node::clamp_sample_rate(sample_rate));
  }
  float step(float rate) {
    const float y = phase_;
    const float r = rate > 0.0f ? rate : 0.0f;
    // Two wraps: a sum that rounds to 1 ends as 0, so the ramp never outputs 1.
    phase_ = audio_node::keep_finite(wrap_cycle(wrap_cycle(r / sample_rate_ + phase_)), phase_);
    return y;
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* x = input.channel(0);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = step(x[i]);
  }

 private:
  float sample_rate_ = 44100.0f;
  float phase_ = 0.0f;
};

// Phase offset and direction stage. Input: a phase. Output: phasor_phase (kTwice) or
// content_phase (one wrap). Stateless.
template <bool kTwice>
class BasicPhaseShaper final : public audio_node::UnitImpl<BasicPhaseShaper<kTwice>> {
 public:
  static constexpr std::uint64_t kId = kTwice ? 0x4B56444300000041 : 0x4B56444300000042;
  BasicPhaseShaper(float offset, Direction direction)
      : audio_node::UnitImpl<BasicPhaseShaper<kTwice>>(1, 1), offset_(offset), direction_(direction) {}
  std::uint64_t id() const override { return kId; }
  float offset() const { return offset_; }
  Direction direction() const { return direction_; }
  float shape(float x) const {
    return kTwice ? phasor_phase(x, offset_, direction_) : content_phase(x, offset_, direction_);
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = shape(input[0]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* x = input.channel(0);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = shape(x[i]);
  }

 private:
  float offset_;
  Direction direction_;
};
using PhaseShaper = BasicPhaseShaper<true>;
using ContentPhaseShaper = BasicPhaseShaper<false>;

// Shape codes of PmShapeOsc, in the order of the analog shape names (3, the pulse, has its own
// kernel).
enum class PmShape : std::uint8_t { Sine = 0, Saw = 1, Square = 2, Triangle = 4, SoftSaw = 5 };
PmShape pm_shape_of(dsp_ir::BuiltinCycle shape);

// Analog shape under phase modulation. Inputs: frequency (Hz), phase modulation (radians).
// Per sample: d = wrap(wrap(m / 2pi + phase)); sine sin(2pi d), square +1 below 0.5 else -1,
// triangle 1 - 4|d - 0.5|, saw and soft saw 2d - 1; then phase = floor-wrap(phase + f dt).
// Built at phase 0; reset starts at the start phase.
class PmShapeOsc final : public audio_node::UnitImpl<PmShapeOsc> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000043;
  PmShapeOsc(PmShape shape, float start_phase) : UnitImpl(2, 1), start_phase_(start_phase), shape_(shape) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { phase_ = start_phase_; }
  void set_sample_rate(double sample_rate) override {
    sample_duration_ = static_cast<float>(1.0 / audio_node::clamp_sample_rate(sample_rate));
  }
  PmShape shape() const { return shape_; }
  float step(float f, float m) {
    const float d = read_phase(m / kTwoPiF);
    advance(f * sample_duration_);
    return audio_node::keep_finite(shape_at(shape_, d), 0.0f);
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0], input[1]); }
  // The tick's arithmetic in two passes: the divisions and products of every sample (they
  // vectorise), then the phase recursion and the shape, chosen once for the block; the shape's
  // work overlaps the recursion's latency.
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* f = input.channel(0);
    const float* m = input.channel(1);
    std::array<float, audio_node::kMaxBlock> offset, steps;
    for (std::size_t i = 0; i < size; ++i) {
      offset[i] = m[i] / kTwoPiF;
      steps[i] = f[i] * sample_duration_;
    }
    float* y = output.channel(0);
    // Finite steps keep a phase in [0, 1) finite, so its per-sample test can go; the outputs
    // are tested once for the block.
    if (audio_node::block_finite(steps.data(), size)) {
      run_shape<false>(offset.data(), steps.data(), size, y);
      if (!audio_node::block_finite(y, size))
        for (std::size_t i = 0; i < size; ++i) y[i] = audio_node::keep_finite(y[i], 0.0f);
    } else {
      run_shape<true>(offset.data(), steps.data(), size, y);
    }
  }

 private:
  template <bool kChecked>
  void run_shape(const float* offset, const float* steps, std::size_t size, float* y) {
    switch (shape_) {
      case PmShape::Sine: run<PmShape::Sine, kChecked>(offset, steps, size, y); break;
      case PmShape::Square: run<PmShape::Square, kChecked>(offset, steps, size, y); break;
      case PmShape::Triangle: run<PmShape::Triangle, kChecked>(offset, steps, size, y); break;
      default: run<PmShape::Saw, kChecked>(offset, steps, size, y); break;
    }
  }
  template <PmShape kShape, bool kChecked>
  void run(const float* offset, const float* steps, std::size_t size, float* y) {
    for (std::size_t i = 0; i < size; ++i) {
      const float d = read_phase(offset[i]);
      if constexpr (kChecked) {
        advance(steps[i]);
        y[i] = audio_node::keep_finite(shape_at(kShape, d), 0.0f);
      } else {
        phase_ = floor_wrap(phase_ + steps[i]);
        y[i] = shape_at(kShape, d);
      }
    }
  }
  float read_phase(float offset) const { return wrap_cycle(wrap_cycle(offset + phase_)); }
  void advance(float step) { phase_ = audio_node::keep_finite(floor_wrap(phase_ + step), phase_); }
  static float shape_at(PmShape shape, float d) {
    switch (shape) {
      case PmShape::Sine: return std::sin(kTwoPiF * d);
      case PmShape::Square: return d < 0.5f ? 1.0f : -1.0f;
      case PmShape::Triangle: return 1.0f - 4.0f * std::fabs(d - 0.5f);
      default: return 2.0f * d - 1.0f;
    }
  }
  float phase_ = 0.0f;
  float sample_duration_ = 1.0f / 44100.0f;
  float start_phase_;
  PmShape shape_;
};

// Pulse under phase modulation. Inputs: frequency (Hz), width, phase modulation (radians).
// Per sample: d = wrap(m / 2pi + phase); w' = min(max(0.01, w), 0.99); output +1 when w' > d,
// else -1 (a NaN width counts as 0.01); then phase = floor-wrap(phase + f dt). Reset as PmShapeOsc.
class PmPulseOsc final : public audio_node::UnitImpl<PmPulseOsc> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000044;
  explicit PmPulseOsc(float start_phase) : UnitImpl(3, 1), start_phase_(start_phase) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { phase_ = start_phase_; }
  void set_sample_rate(double sample_rate) override {
    sample_duration_ = static_cast<float>(1.0 / audio_node::clamp_sample_rate(sample_rate));
  }
  float step(float f, float w, float m) {
    const float d = wrap_cycle(m / kTwoPiF + phase_);
    const float width = std::min(std::max(0.01f, w), 0.99f);
    phase_ = audio_node::keep_finite(floor_wrap(phase_ + f * sample_duration_), phase_);
    return width > d ? 1.0f : -1.0f;
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0], input[1], input[2]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* f = input.channel(0);
    const float* w = input.channel(1);
    const float* m = input.channel(2);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = step(f[i], w[i], m[i]);
  }

 private:
  float phase_ = 0.0f;
  float sample_duration_ = 1.0f / 44100.0f;
  float start_phase_;
};

// FM operator with self-feedback. Inputs: frequency (Hz), phase modulation (radians), feedback
// amount (0..8). Per sample: d = wrap(wrap(((y2 + y1) k/2 + m) / 2pi + phase)); y = sin(2pi d);
// phase = floor-wrap(phase + f dt); y2 = y1; y1 = y. A sample whose output is not finite
// outputs 0 and leaves the history as it was, so one NaN input does not silence the operator
// until a reset.
class FmOperator final : public audio_node::UnitImpl<FmOperator> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000045;
  FmOperator() : UnitImpl(3, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { phase_ = y1_ = y2_ = 0.0f; }
  void set_sample_rate(double sample_rate) override {
    sample_duration_ = static_cast<float>(1.0 / audio_node::clamp_sample_rate(sample_rate));
  }
  float step(float f, float m, float k) {
    float amount = k < 0.0f ? 0.0f : k;
    amount = amount > 8.0f ? 8.0f : amount;
    const float d = wrap_cycle(wrap_cycle(((y2_ + y1_) * (amount * 0.5f) + m) / kTwoPiF + phase_));
    const float y = std::sin(kTwoPiF * d);
    phase_ = audio_node::keep_finite(floor_wrap(phase_ + f * sample_duration_), phase_);
    if (!std::isfinite(y)) return 0.0f;
    y2_ = y1_;
    y1_ = y;
    return y;
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0], input[1], input[2]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* f = input.channel(0);
    const float* m = input.channel(1);
    const float* k = input.channel(2);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = step(f[i], m[i], k[i]);
  }

 private:
  float phase_ = 0.0f;
  float sample_duration_ = 1.0f / 44100.0f;
  float y1_ = 0.0f;
  float y2_ = 0.0f;
};

// 2^round(octave), the octave rounded half away from zero (NaN counts as 0).
float octave_factor(float octave);

// Live pitch stage of an oscillator. Inputs: frequency (Hz), detune (cents). Output:
// octave_factor * f * 2^(c' / 1200) with c' the detune limited to [-100, 100].
class DetuneRatio final : public audio_node::UnitImpl<DetuneRatio> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000046;
  explicit DetuneRatio(float octave) : UnitImpl(2, 1), octave_factor_(octave_factor(octave)) {}
  std::uint64_t id() const override { return kId; }
  float factor() const { return octave_factor_; }
  float step(float f, float c) const {
    // A NaN detune counts as 0 cents, so the pitch survives it.
    float cents = c < -100.0f ? -100.0f : (c == c ? c : 0.0f);
    cents = cents > 100.0f ? 100.0f : cents;
    return octave_factor_ * f * std::exp2(cents / 1200.0f);
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0], input[1]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* f = input.channel(0);
    const float* c = input.channel(1);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = step(f[i], c[i]);
  }

 private:
  float octave_factor_;
};

// A pitch detuned from a host lane: y = f * (DetuneRatio's ratio of the lane's cents), the ratio
// taken once per block (each sample when ticked). In the seed sequence it takes the step of the
// fixed form of its resting value (none for a unit ratio, else a Scale's), so that binding the
// detune leaves every other unit's seed, and with it the sound, as it was.
class LaneDetune final : public audio_node::UnitImpl<LaneDetune> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000049;
  LaneDetune(audio_node::SharedValue cents, float octave) : UnitImpl(1, 1), cents_(std::move(cents)), ratio_(octave) {}
  std::uint64_t id() const override { return kId; }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  float ratio() const { return ratio_.step(1.0f, cents_.value()); }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = input[0] * ratio(); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* f = input.channel(0);
    float* y = output.channel(0);
    const float r = ratio();
    for (std::size_t i = 0; i < size; ++i) y[i] = f[i] * r;
  }

 private:
  audio_node::SharedValue cents_;
  DetuneRatio ratio_;
};

// Live pan stage of one unison voice. Inputs: signal, width. Outputs: left, right.
// a = clamp(clamp(w, 0, 1) * spread, -1, 1); theta = (a + 1) * 0.5 * 1.5707964;
// left = x cos(theta), right = x sin(theta). `spread` is the voice's place in the stack, -1..1.
class VoicePan final : public audio_node::UnitImpl<VoicePan> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000047;
  explicit VoicePan(float spread) : UnitImpl(2, 2), spread_(spread) {}
  std::uint64_t id() const override { return kId; }
  float spread() const { return spread_; }
  // (cos theta, sin theta) for a width.
  std::pair<float, float> gains(float w) const {
    // A NaN width counts as 0 (the centre).
    const float width = within(w, 0.0f, 1.0f);
    const float a = std::clamp(width * spread_, -1.0f, 1.0f);
    const float theta = (a + 1.0f) * 0.5f * 1.5707964f;
    return {std::cos(theta), std::sin(theta)};
  }

 protected:
  void tick_frame(const float* input, float* output) override {
    follow(input[1]);
    output[0] = input[0] * left_;
    output[1] = input[0] * right_;
  }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* x = input.channel(0);
    const float* w = input.channel(1);
    float* left = output.channel(0);
    float* right = output.channel(1);
    for (std::size_t i = 0; i < size; ++i) {
      follow(w[i]);
      left[i] = x[i] * left_;
      right[i] = x[i] * right_;
    }
  }

 private:
  // The cosine and sine are recomputed only when the (limited) width moves.
  void follow(float w) {
    const float width = std::fmin(std::fmax(w, 0.0f), 1.0f);
    if (width == width_) return;
    width_ = width;
    std::tie(left_, right_) = gains(width);
  }
  float spread_;
  float width_ = -1.0f;
  float left_ = 0.0f, right_ = 0.0f;
};

// Live detune stage of one unison voice. Inputs: frequency (Hz), detune spread (cents). Output:
// x * 2^(clamp(c, 0, 50) * spread / 1200).
class VoiceDetune final : public audio_node::UnitImpl<VoiceDetune> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000048;
  explicit VoiceDetune(float spread) : UnitImpl(2, 1), spread_(spread) {}
  std::uint64_t id() const override { return kId; }
  float spread() const { return spread_; }
  // A NaN detune counts as 0.
  float step(float x, float c) const { return x * std::exp2(within(c, 0.0f, 50.0f) * spread_ / 1200.0f); }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0], input[1]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override {
    const float* x = input.channel(0);
    const float* c = input.channel(1);
    float* y = output.channel(0);
    for (std::size_t i = 0; i < size; ++i) y[i] = step(x[i], c[i]);
  }

 private:
  float spread_;
};

// The soft saw's lowpass: the library's f64 state-variable lowpass at 6000 Hz, Q 0.5.
UnitPtr soft_saw_lowpass();

// The phase-modulated analog kernel of a shape other than the pulse, built at phase 0 with the
// start phase for resets; the soft saw gets its lowpass after the kernel (two inputs, one
// output either way). A pulse shape is built as the saw; use PmPulseOsc for it.
Compiled<UnitPtr> pm_shape_osc(dsp_ir::BuiltinCycle shape, float start_phase);

}  // namespace kivel::dsp_compile
