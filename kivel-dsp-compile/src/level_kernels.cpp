/*
 * Smooths, normalises and limits audio one sample at a time, with state carried from sample to
 * sample. The live kernels read their times and targets as input channels and recompute the
 * exponential coefficient at each step, whereas the look-ahead limiter derives its coefficients
 * and buffers once per sample rate. Where there is a step method, process_block just loops over
 * it, so the result does not depend on how the signal is cut into blocks. The sample rate must be
 * set before processing, because every time constant is scaled by it. The rest_plan methods report
 * whether held inputs have brought a kernel to a standstill and what it then outputs; they must
 * agree exactly with step.
 */
#include "kivel/dsp_compile/level_kernels.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/finite.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// The rate is clamped and divided in double and narrowed only at the end; 48000 Hz gives about
// 0.0000208 s.
float period_of(double sample_rate) { return static_cast<float>(1.0 / an::clamp_sample_rate(sample_rate)); }

// One stage of the three-stage envelopes, s + a max(goal - s, 0) - r max(s - goal, 0): rises by
// a, falls by r. Written as one product of the step, which gives the same value for finite
// stages and keeps the per-sample dependency chain short.
inline float stage_towards(float s, float goal, float a, float r) {
  const float d = goal - s;
  // With s = 1, goal = 2 and a = 0.5 the stage moves to 1.5; with s = 2, goal = 1 and r = 0.1 it
  // falls to 1.9. A coefficient of 1 jumps to the goal.
  return s + (d > 0.0f ? a : r) * d;
}

// A block of a kernel of three inputs, sample by sample.
template <class Kernel>
void process3(Kernel& kernel, std::size_t size, an::BufferRef input, an::BufferMut output) {
  // Channel order must match the parameters of step: the signal first, then the two controls, such
  // as target and time or attack and release.
  const float* a = input.channel(0);
  const float* b = input.channel(1);
  const float* c = input.channel(2);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = kernel.step(a[i], b[i], c[i]);
}

}  // namespace

// --- live smoother -----------------------------------------------------------------------------

void LiveSmoother::set_sample_rate(double sample_rate) { sample_duration_ = period_of(sample_rate); }

// One-pole smoothing towards x. It is const and works on the y passed in, so rest_plan can try
// steps without moving the real state. At 48 kHz and 0.01 s, c is about 0.9979, so a step from 0
// to 1 first yields about 0.0021. The time floor keeps the division away from 0, and a non-finite
// result falls back to the previous y.
float LiveSmoother::next(float y, float x, float time_s) const {
  const float c = std::exp(-sample_duration_ / at_least(time_s, 0.0001f));
  return an::keep_finite((1.0f - c) * x + c * y, y);
}

float LiveSmoother::step(float x, float time_s) {
  y_ = next(y_, x, time_s);
  return y_;
}

bool LiveSmoother::rest_plan(std::span<const an::Held> input, std::span<an::Held> output) {
  // The weakest answer is stored first, so each early return below leaves a valid one behind.
  output[0] = an::Held::any();
  rest_moves_ = false;
  if (!input[0].fixed() || !input[1].fixed()) return false;
  // Runs the same formula as step on whichever state it is handed, with both inputs held at their
  // fixed values.
  const auto stepped = [&](float& y) { return y = next(y, input[0].value, input[1].value); };
  float y = 0.0f;
  if (!an::rest_settles(y_, rest_y_, y, rest_moves_, stepped)) return false;
  output[0] = an::rest_output(input[0], input[1].known(), rest_y_ == 0.0f, y);
  return true;
}

void LiveSmoother::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const float* x = input.channel(0);
  const float* t = input.channel(1);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = step(x[i], t[i]);
}

// --- live normaliser ---------------------------------------------------------------------------

void LiveNormalizer::set_sample_rate(double sample_rate) { sample_duration_ = period_of(sample_rate); }

// Follows the magnitude with a fixed 5 ms rise and a fall set by time_s, then scales towards the
// target. The envelope is updated first, so the current sample already affects its own gain.
float LiveNormalizer::step(float x, float target, float time_s) {
  const float r = std::fabs(x);
  const float tau = env_ < r ? 0.005f : at_least(time_s, 0.001f);
  const float e = std::exp(-sample_duration_ / tau);
  env_ = an::keep_finite((1.0f - e) * r + e * env_, env_);
  // The envelope floor prevents a division by 0 in silence, and the cap limits the boost. A target
  // of 0.5 with an envelope of 0.25 gives a gain of 2; an envelope of 0.05 would give 10 and is
  // held to 4.
  const float g = at_least(target, 0.0f) / at_least(env_, 0.001f);
  return x * std::min(g, 4.0f);
}

void LiveNormalizer::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  process3(*this, size, input, output);
}

// --- live limiter ------------------------------------------------------------------------------

void LiveLimiter::set_sample_rate(double sample_rate) { sample_duration_ = period_of(sample_rate); }

// The gain is 1 until the envelope passes 1, then its reciprocal. Because the envelope lags behind
// a rising signal, the final clamp is still needed: an envelope of 1.25 with a sample of 2 gives
// 1.6, which is cut to 1.
float LiveLimiter::step(float x, float attack_s, float release_s) {
  const float r = std::fabs(x);
  const float tau = env_ < r ? attack_s : release_s;
  const float e = std::exp(-sample_duration_ / at_least(tau, 0.0001f));
  env_ = an::keep_finite((1.0f - e) * r + e * env_, env_);
  const float g = env_ > 1.0f ? 1.0f / env_ : 1.0f;
  const float y = x * g;
  // Must precede the clamp, which would let a NaN through.
  if (std::isnan(y)) return 0.0f;
  return std::clamp(y, -1.0f, 1.0f);
}

bool LiveLimiter::rest_plan(std::span<const an::Held> input, std::span<an::Held> output) {
  // env = (1 - e) 0 + e env with env +0 gives +0 (or NaN, which keep_finite turns back to env);
  // the output is +0 times a gain of 1, +0.
  if (input[0].zero() && std::bit_cast<std::uint32_t>(env_) == 0u) {
    output[0] = an::Held::of(0.0f);
    return true;
  }
  // Not at rest, but step replaces NaN and clamps to [-1, 1], so a finite output can still be
  // promised.
  output[0] = an::Held::finite();
  return false;
}

void LiveLimiter::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  process3(*this, size, input, output);
}

// --- normaliser gain ---------------------------------------------------------------------------

NormalizeGain::NormalizeGain(float target) : UnitImpl(2, 1), target_(at_least(target, 0.0f)) {}

// Input 1 is a level measured outside this unit. The floor bounds the quotient when that level is
// near 0, and max_gain_ caps the boost. process_block repeats this formula, so the two must change
// together.
void NormalizeGain::tick_frame(const float* input, float* output) {
  output[0] = input[0] * std::min(target_ / at_least(input[1], floor_), max_gain_);
}

void NormalizeGain::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const float* x = input.channel(0);
  const float* level = input.channel(1);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = x[i] * std::min(target_ / at_least(level[i], floor_), max_gain_);
}

// --- look-ahead limiter ------------------------------------------------------------------------

LookaheadLimiter::LookaheadLimiter(float attack_s, float release_s)
    : UnitImpl(1, 1), attack_s_(attack_s), release_s_(release_s) {
  configure();
}

// Window length in samples, from 1 up to one second's worth: 0.005 s at 48000 Hz gives 240, and 2
// s gives 48000. The negated test also sends a NaN to 1, before the cast to an integer.
std::size_t LookaheadLimiter::lookahead_of(float attack_s, double sample_rate) {
  const float rate = static_cast<float>(an::clamp_sample_rate(sample_rate));
  const float n = std::round(rate * attack_s);
  const float most = std::round(rate);
  if (!(n >= 1.0f)) return 1;
  return static_cast<std::size_t>(std::min(n, most));
}

void LookaheadLimiter::configure() {
  attack_coef_ = static_cast<float>(an::follow_coefficient(0.4 * double(attack_s_) * sample_rate_));
  release_coef_ = static_cast<float>(an::follow_coefficient(0.4 * double(release_s_) * sample_rate_));
  const std::size_t n = lookahead_of(attack_s_, sample_rate_);
  // Buffers are resized only when the window length changes. The tree needs a power of two of
  // leaves: 240 samples give 256 leaves and 512 nodes, with the root at index 1.
  if (n != delay_.size()) {
    leaves_ = std::bit_ceil(n);
    delay_.assign(n, 0.0f);
    tree_.assign(2 * leaves_, 0.0f);
  }
  reset();
}

// The envelope stages are not cleared here, because step overwrites them with the peak once the
// window has filled again.
void LookaheadLimiter::reset() {
  std::fill(delay_.begin(), delay_.end(), 0.0f);
  std::fill(tree_.begin(), tree_.end(), 0.0f);
  pos_ = 0;
  filled_ = 0;
}

void LookaheadLimiter::set_sample_rate(double sample_rate) {
  sample_rate_ = an::clamp_sample_rate(sample_rate);
  configure();
  // Coefficients of 1 make the stages jump to their target at the next envelope step. That pending
  // jump survives a rate change; other values are replaced by the new coefficients.
  if (next_attack_ != 1.0f || next_release_ != 1.0f) {
    next_attack_ = attack_coef_;
    next_release_ = release_coef_;
  }
}

// A slot is read n steps after it was written, so the window length is added to the incoming
// latency.
void LookaheadLimiter::route(std::span<const an::Signal> input, std::span<an::Signal> output) const {
  output[0] = input[0].kind == an::Signal::Kind::Latency
                  ? an::Signal::latency(input[0].value + static_cast<double>(delay_.size()))
                  : an::Signal::unknown();
}

float LookaheadLimiter::step(float x) {
  // A non-finite sample would otherwise enter both the peak tree and the delay line, so it counts
  // as 0.
  const float v = std::isfinite(x) ? x : 0.0f;
  // Write |v| at the current leaf and walk up: each node on the path is the larger of the value
  // carried up and its sibling (no early stop: a data-dependent exit costs more in mispredicted
  // branches than the few levels it saves).
  std::size_t i = leaves_ + pos_;
  float m = std::fabs(v);
  tree_[i] = m;
  while (i > 1) {
    // Index i ^ 1 is the sibling and i / 2 the parent. With 4 leaves and position 2, the walk
    // visits 6, 3 and 1, comparing with 7 and then 2. Leaves beyond the window stay 0 and never
    // win.
    m = std::max(m, tree_[i ^ 1]);
    i >>= 1;
    tree_[i] = m;
  }
  const float peak = tree_[1];
  // The old sample has to be read before its slot is overwritten.
  const float delayed = delay_[pos_];
  delay_[pos_] = v;
  const std::size_t n = delay_.size();
  pos_ = pos_ + 1 == n ? 0 : pos_ + 1;
  if (filled_ < n) {
    // Seeds all stages with the window's peak. This call still returns 0; delayed audio starts
    // with the next one.
    if (++filled_ == n) s0_ = s1_ = s2_ = peak;
    return 0.0f;
  }
  // A settled envelope sits 10 percent above the peak: a peak of 2 gives 2.2, so that sample
  // leaves at about 0.91. The lower bound of 1 keeps quiet audio from being amplified.
  float target = std::max(1.1f * peak, 1.0f);
  // A peak near the largest float overflows when multiplied by 1.1.
  if (!std::isfinite(target)) target = std::numeric_limits<float>::max();
  // The order matters: each stage follows the value the previous one has just taken, and s0_ ends
  // up as the divisor.
  s2_ = stage_towards(s2_, target, next_attack_, next_release_);
  s1_ = stage_towards(s1_, s2_, next_attack_, next_release_);
  s0_ = stage_towards(s0_, s1_, next_attack_, next_release_);
  next_attack_ = attack_coef_;
  next_release_ = release_coef_;
  return delayed / s0_;
}

bool LookaheadLimiter::rest_plan(std::span<const an::Held> input, std::span<an::Held> output) {
  output[0] = an::Held::any();
  const std::size_t n = delay_.size();
  if (!input[0].zero() || n == 0 || filled_ < n) return false;
  // Every magnitude in the window is 0 (the tree's root is their largest) and every sample +0:
  // what leaves the window is +0, divided by a positive envelope +0, and the target is 1.
  if (std::bit_cast<std::uint32_t>(tree_[1]) != 0u || !an::line_all_plus_zero(delay_.data(), n, pos_ == 0 ? n - 1 : pos_ - 1)) {
    return false;
  }
  // Coefficients still waiting to be replaced would make the next step differ from the ones after
  // it, so that is not rest yet.
  if (next_attack_ != attack_coef_ || next_release_ != release_coef_ || !(s0_ > 0.0f) || !std::isfinite(s0_)) return false;
  const float s2 = stage_towards(s2_, 1.0f, next_attack_, next_release_);
  const float s1 = stage_towards(s1_, s2, next_attack_, next_release_);
  const float s0 = stage_towards(s0_, s1, next_attack_, next_release_);
  const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
  // Tests for a bitwise fixed point rather than for the value 1, because rounding can stop a stage
  // just short of its target. If one bit still moved, skipping steps would alter later output.
  if (!same(s2, s2_) || !same(s1, s1_) || !same(s0, s0_)) return false;
  output[0] = an::Held::of(0.0f);
  return true;
}

void LookaheadLimiter::rest_skip(std::size_t size) {
  const std::size_t n = delay_.size();
  // Only the position moves, as the stages are at a fixed point and the line holds zeros. Reducing
  // size first avoids overflow in the sum: n = 240, position 200 and size 512 give 232.
  if (n > 0) pos_ = (pos_ + size % n) % n;
}

void LookaheadLimiter::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = step(x[i]);
}

}  // namespace kivel::dsp_compile
