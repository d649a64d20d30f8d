#pragma once
// Level and dynamics kernels of the `follow`, `normalize`, `limiter` and `gain_db` leaves: the
// live one-pole forms that read their times per sample, the gain stage of the fixed normaliser
// and the fixed look-ahead limiter.
//
// Live kernels keep one f32 of state (0 after reset) and the sample period 1 / max(sr, 1); each
// costs one exponential per sample. Times are floored at 0.0001 s, a NaN time counting as the
// floor; a sample that would make the state non-finite leaves it as it was. Construction and
// set_sample_rate run on the compiling thread (the look-ahead limiter sizes its buffers there);
// processing allocates, locks and logs nothing.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// Live `follow`. Inputs: x, time_s. c = exp(-dt / max(time, 0.0001)); y = (1 - c) x + c y.
class LiveSmoother final : public audio_node::UnitImpl<LiveSmoother> {
 public:
  static constexpr std::uint64_t kId = 0x4B564443000001B0;
  LiveSmoother() : UnitImpl(2, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { y_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  float step(float x, float time_s);
  // At rest under a held input and time once one step leaves y where the step before put it.
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override;
  void rest_skip(std::size_t frames) override {
    if (frames > 0) y_ = rest_y_;
  }
  void rest_clocks(audio_node::RestClocks& clocks) override {
    if (rest_moves_) clocks.add(*this);
  }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0], input[1]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  // step's value of y from y.
  float next(float y, float x, float time_s) const;
  float sample_duration_ = 1.0f / 44100.0f;
  float y_ = 0.0f;
  float rest_y_ = 0.0f;
  bool rest_moves_ = false;
};

// Live `normalize`. Inputs: x, target, time_s. r = |x|; tau = 0.005 s while the envelope is
// below r, else max(time, 0.001) s; env = (1 - e) r + e env with e = exp(-dt / tau); output
// x min(max(target, 0) / max(env, 0.001), 4). A NaN target counts as 0, a NaN time as 0.001 s.
class LiveNormalizer final : public audio_node::UnitImpl<LiveNormalizer> {
 public:
  static constexpr std::uint64_t kId = 0x4B564443000001B1;
  LiveNormalizer() : UnitImpl(3, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { env_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  float step(float x, float target, float time_s);

 protected:
  void tick_frame(const float* input, float* output) override {
    output[0] = step(input[0], input[1], input[2]);
  }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  float sample_duration_ = 1.0f / 44100.0f;
  float env_ = 0.0f;
};

// Live `limiter`, no look-ahead and no latency. Inputs: x, attack_s, release_s. r = |x|; tau =
// attack while the envelope is below r, else release; env = (1 - e) r + e env, e = exp(-dt /
// max(tau, 0.0001)); output clamp(x g, -1, 1) with g = 1 / env above 1, else 1. A NaN input
// outputs 0, so the output never leaves [-1, 1].
class LiveLimiter final : public audio_node::UnitImpl<LiveLimiter> {
 public:
  static constexpr std::uint64_t kId = 0x4B564443000001B2;
  LiveLimiter() : UnitImpl(3, 1) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { env_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;
  float step(float x, float attack_s, float release_s);
  // At rest with +0 in and a +0 envelope, whatever its times.
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override;

 protected:
  void tick_frame(const float* input, float* output) override {
    output[0] = step(input[0], input[1], input[2]);
  }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  float sample_duration_ = 1.0f / 44100.0f;
  float env_ = 0.0f;
};

// Gain stage of the fixed `normalize`. Inputs: x, level (the smoothed |x|). Output
// x min(target / max(level, 0.001), 4), the target max(target, 0) taken when built (NaN as 0).
class NormalizeGain final : public audio_node::UnitImpl<NormalizeGain> {
 public:
  static constexpr std::uint64_t kId = 0x4B564443000001B3;
  explicit NormalizeGain(float target);
  std::uint64_t id() const override { return kId; }
  float target() const { return target_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  float target_;
  float floor_ = 0.001f;
  float max_gain_ = 4.0f;
};

// Fixed `limiter`: a look-ahead limiter that holds the signal back by n = max(round(attack_s sr),
// 1) samples (at most one second of them) and divides it by a three-stage envelope that moves
// towards T = max(1.1 peak, 1), the peak being the largest magnitude of the last n inputs, read
// from a binary max tree (one walk up the tree per sample, not a scan of the window).
//
// The first n samples after creation, reset or a rate change fill the delay line and output 0;
// the sample that fills it sets the three stages to the window peak. Each later sample moves the
// third stage towards T, the second towards the third, the first towards the second, each by
// s += a max(goal - s, 0) - r max(s - goal, 0), and outputs the sample stored n samples ago
// divided by the first stage. (a, r) is (1, 1) for the first update after creation, so that it
// sets every stage to T, then the attack and release coefficients: the halfway coefficients of
// 0.4 attack_s sr and 0.4 release_s sr samples. A non-finite input is stored as 0. Latency n.
class LookaheadLimiter final : public audio_node::UnitImpl<LookaheadLimiter> {
 public:
  static constexpr std::uint64_t kId = 0x4B564443000001B4;
  LookaheadLimiter(float attack_s, float release_s);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override;
  // The look-ahead in samples at the current rate.
  std::size_t lookahead() const { return delay_.size(); }
  // The look-ahead of an attack time at a rate: the product in f32, rounded half away from
  // zero, held to [1, round(rate)] (NaN gives 1), so that it agrees with the graph's latency.
  static std::size_t lookahead_of(float attack_s, double sample_rate);
  float step(float x);
  // At rest with +0 in, a window of +0 and an envelope that its step toward 1 leaves where it
  // stands (a gain still recovering is not at rest): only the window's position moves.
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override;
  void rest_skip(std::size_t size) override;

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = step(input[0]); }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  void configure();
  float attack_s_;
  float release_s_;
  double sample_rate_ = 44100.0;
  float attack_coef_ = 1.0f;
  float release_coef_ = 1.0f;
  // The pair used by the next update.
  float next_attack_ = 1.0f;
  float next_release_ = 1.0f;
  float s0_ = 0.0f, s1_ = 0.0f, s2_ = 0.0f;
  std::vector<float> delay_;
  // Max tree: leaves_ leaves at [leaves_, 2 leaves_), node i the larger of 2i and 2i + 1.
  std::vector<float> tree_;
  std::size_t leaves_ = 1;
  std::size_t pos_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace kivel::dsp_compile
