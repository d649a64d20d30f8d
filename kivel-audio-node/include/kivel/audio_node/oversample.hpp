#pragma once
// 2x oversampling wrapper around a one-input, one-output unit; nest two for 4x.
//
// The rate is raised with a polyphase IIR half-band interpolator and lowered with the matching
// decimator: two paths of two first-order allpass sections each (f64), coefficients
//   path A: 0.07986642623635751, 0.5453536510711322
//   path B: 0.28382934487410993, 0.8344118914807379
// section step y = x1 + c (x - y1), then x1 = x, y1 = y. Interpolation writes A(x), B(x) as the
// two raised-rate samples; decimation of the pair (e, o) gives (A(o) + B(e)) / 2. Each acts as
// a half-band lowpass at the raised rate: flat within 0.0035 dB to 0.22 of the raised rate,
// 3.01 dB down at 0.25, at least 68.9 dB down from 0.3 to 0.5; a constant passes with gain 1.
// The inner unit runs at twice the rate, in blocks of at most 64 samples (input chunks of 32).

#include <array>
#include <cstdint>

#include "kivel/audio_node/finite.hpp"
#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

class HalfbandAllpassPair {
 public:
  static constexpr std::array<double, 2> kPathA = {0.07986642623635751, 0.5453536510711322};
  static constexpr std::array<double, 2> kPathB = {0.28382934487410993, 0.8344118914807379};
  double path_a(double x) { return run(x, 0); }
  double path_b(double x) { return run(x, 2); }
  void reset() { x1_.fill(0.0); y1_.fill(0.0); }

 private:
  // A path whose state turns non-finite starts again from silence (see finite.hpp).
  double run(double x, std::size_t first) {
    for (std::size_t s = first; s < first + 2; ++s) {
      const double c = s < 2 ? kPathA[s] : kPathB[s - 2];
      const double y = x1_[s] + c * (x - y1_[s]);
      x1_[s] = x;
      y1_[s] = y;
      x = y;
    }
    return mend_non_finite(x, x1_[first], y1_[first], x1_[first + 1], y1_[first + 1]);
  }
  std::array<double, 4> x1_{};
  std::array<double, 4> y1_{};
};

// 1 input, 1 output. An inner unit that is not one-in/one-out is replaced by silence.
class Oversample2x final : public UnitImpl<Oversample2x> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000701;
  explicit Oversample2x(UnitPtr inner);
  Oversample2x(const Oversample2x& other);
  Oversample2x& operator=(const Oversample2x&) = delete;

  std::uint64_t id() const override { return kId; }
  void reset() override;
  // The inner unit gets twice the rate.
  void set_sample_rate(double sample_rate) override;
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;
  AudioUnit* inner() { return inner_.get(); }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void chunk(const float* x, float* y, std::size_t n);
  UnitPtr inner_;
  AudioBuffer up_;
  AudioBuffer inner_out_;
  HalfbandAllpassPair up_filter_;
  HalfbandAllpassPair down_filter_;
};

// factor 2 wraps once, 4 twice; any other factor returns the unit unwrapped.
UnitPtr oversample(UnitPtr inner, int factor);

}  // namespace kivel::audio_node
