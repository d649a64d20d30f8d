#pragma once
// Small units and helpers shared by the execution-layer tests.

#include <cmath>
#include <complex>
#include <cstddef>
#include <memory>
#include <numbers>
#include <span>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/audio_node/unit.hpp"

namespace kivel::dsp_exec::test {

namespace an = kivel::audio_node;

// One-pole lowpass: 1 input, 1 output: y += a (x - y). Block and tick paths agree exactly.
class OnePole final : public an::UnitImpl<OnePole> {
 public:
  explicit OnePole(float a) : UnitImpl(1, 1), a_(a) {}
  std::uint64_t id() const override { return 0x7E57000000000001; }
  void reset() override { y_ = 0.0f; }

 protected:
  void tick_frame(const float* input, float* output) override { output[0] = y_ = y_ + a_ * (input[0] - y_); }
  void process_block(std::size_t size, an::BufferRef input, an::BufferMut output) override {
    const float* x = input.channel(0);
    float* out = output.channel(0);
    float y = y_;
    for (std::size_t i = 0; i < size; ++i) out[i] = y = y + a_ * (x[i] - y);
    y_ = y;
  }

 private:
  float a_;
  float y_ = 0.0f;
};

// Source of the running sample count scaled by `step`: no inputs, 1 output (0, step, 2 step, ...).
class Counter final : public an::UnitImpl<Counter> {
 public:
  explicit Counter(float step = 1.0f) : UnitImpl(0, 1), step_(step) {}
  std::uint64_t id() const override { return 0x7E57000000000002; }
  void reset() override { n_ = 0; }

 protected:
  void tick_frame(const float*, float* output) override { output[0] = step_ * static_cast<float>(n_++); }

 private:
  float step_;
  std::size_t n_ = 0;
};

// Pass-through that records the block sizes it was called with (tick records 0).
class SizeRecorder final : public an::UnitImpl<SizeRecorder> {
 public:
  SizeRecorder(std::size_t channels, std::shared_ptr<std::vector<std::size_t>> sizes)
      : UnitImpl(channels, channels), sizes_(std::move(sizes)) {}
  std::uint64_t id() const override { return 0x7E57000000000003; }

 protected:
  void tick_frame(const float* input, float* output) override {
    sizes_->push_back(0);
    for (std::size_t c = 0; c < inputs(); ++c) output[c] = input[c];
  }
  void process_block(std::size_t size, an::BufferRef input, an::BufferMut output) override {
    sizes_->push_back(size);
    for (std::size_t c = 0; c < inputs(); ++c)
      for (std::size_t s = 0; s < size; ++s) output.at(c, s) = input.at(c, s);
  }

 private:
  std::shared_ptr<std::vector<std::size_t>> sizes_;
};

// Renders `frames` samples through the unit in blocks of `block` samples, feeding every input
// channel from `input(c, n)`; returns the outputs channel by channel.
template <class InputFn>
std::vector<std::vector<float>> render(an::AudioUnit& unit, std::size_t frames, std::size_t block, InputFn input) {
  std::vector<std::vector<float>> out(unit.outputs(), std::vector<float>(frames));
  an::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  an::AudioBuffer res(std::max<std::size_t>(unit.outputs(), 1));
  for (std::size_t pos = 0; pos < frames; pos += block) {
    const std::size_t n = std::min(block, frames - pos);
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t s = 0; s < n; ++s) in.channel(c)[s] = input(c, pos + s);
    unit.process(n, an::BufferRef(in.channel(0), unit.inputs()), an::BufferMut(res.channel(0), unit.outputs()));
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      for (std::size_t s = 0; s < n; ++s) out[c][pos + s] = res.channel(c)[s];
  }
  return out;
}

// The same through tick, one sample at a time.
template <class InputFn>
std::vector<std::vector<float>> render_ticks(an::AudioUnit& unit, std::size_t frames, InputFn input) {
  std::vector<std::vector<float>> out(unit.outputs(), std::vector<float>(frames));
  std::vector<float> in(unit.inputs());
  std::vector<float> res(unit.outputs());
  for (std::size_t n = 0; n < frames; ++n) {
    for (std::size_t c = 0; c < unit.inputs(); ++c) in[c] = input(c, n);
    unit.tick(in, res);
    for (std::size_t c = 0; c < unit.outputs(); ++c) out[c][n] = res[c];
  }
  return out;
}

// A deterministic test signal: a sine per channel at a channel-dependent frequency.
inline float test_signal(std::size_t channel, std::size_t n) {
  const double f = 0.013 * static_cast<double>(channel + 1);
  return static_cast<float>(std::sin(2.0 * std::numbers::pi * f * static_cast<double>(n)));
}

// Magnitude of the DFT of `x` at `frequency_hz`.
inline double dft_magnitude(std::span<const float> x, double frequency_hz, double sample_rate) {
  std::complex<double> sum{};
  const double w = -2.0 * std::numbers::pi * frequency_hz / sample_rate;
  for (std::size_t n = 0; n < x.size(); ++n) sum += static_cast<double>(x[n]) * std::polar(1.0, w * static_cast<double>(n));
  return std::abs(sum);
}

inline double rms(std::span<const float> x) {
  double s = 0.0;
  for (float v : x) s += static_cast<double>(v) * v;
  return x.empty() ? 0.0 : std::sqrt(s / static_cast<double>(x.size()));
}

}  // namespace kivel::dsp_exec::test
