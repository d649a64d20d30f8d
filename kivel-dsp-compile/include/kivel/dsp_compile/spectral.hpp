#pragma once
// The per-frame bin processors of the `spectral` op, run inside the audio node library's
// resynthesis node (window 1024, a frame every 256 samples, bins 0..512 in and out). Every array
// a processor needs is made when it is built; processing allocates, locks and logs nothing.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kivel/audio_node/spectral.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_ir/tempo.hpp"

namespace kivel::dsp_compile {

inline constexpr std::size_t kSpectralWindow = 1024;

// Output bin k copies input bin round(k / ratio) (halves away from zero) when that bin exists,
// else 0; phases are copied as they are. Ratios above 1 repeat bins, below 1 skip them.
class SpectralPitchShift final : public audio_node::BinProcessor {
 public:
  explicit SpectralPitchShift(float ratio) : ratio_(ratio) {}
  std::unique_ptr<BinProcessor> clone() const override { return std::make_unique<SpectralPitchShift>(*this); }
  void process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) override;
  float ratio() const { return ratio_; }

 private:
  float ratio_;
};

// Captures the magnitudes of the first frame it sees, once for its lifetime (a reset of the node
// keeps them), then outputs a * captured magnitude at the current phase + (1 - a) * input.
class SpectralFreeze final : public audio_node::BinProcessor {
 public:
  SpectralFreeze(std::size_t bins, float amount) : amount_(amount), captured_(bins, 0.0f) {}
  std::unique_ptr<BinProcessor> clone() const override { return std::make_unique<SpectralFreeze>(*this); }
  void process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) override;
  float amount() const { return amount_; }
  bool has_capture() const { return has_capture_; }

 private:
  float amount_;
  std::vector<float> captured_;
  bool has_capture_ = false;
};

// Each bin keeps its phase and takes the mean magnitude of the bins k - w .. k + w (fewer at the
// edges). The magnitudes are computed once per frame; their running sum is kept in f64 so the
// mean of any span costs one subtraction.
class SpectralBlur final : public audio_node::BinProcessor {
 public:
  SpectralBlur(std::size_t bins, std::uint64_t width);
  std::unique_ptr<BinProcessor> clone() const override { return std::make_unique<SpectralBlur>(*this); }
  void process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) override;
  std::uint64_t width() const { return width_; }

 private:
  std::uint64_t width_;
  std::vector<double> prefix_;  // prefix_[j] = sum of the magnitudes of bins 0 .. j - 1
};

// Bins whose unnormalised magnitude is below the threshold are zeroed; equal ones pass. A sine of
// amplitude A centred on a bin reads about 256 A there.
class SpectralGate final : public audio_node::BinProcessor {
 public:
  explicit SpectralGate(float threshold) : threshold_(threshold) {}
  std::unique_ptr<BinProcessor> clone() const override { return std::make_unique<SpectralGate>(*this); }
  void process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) override;
  float threshold() const { return threshold_; }

 private:
  float threshold_;
};

// The build-time conversions of a mode's number.
float spectral_shift_ratio(double semitones);    // max(2^(s/12), 0.001) in f32; NaN gives 0.001
float spectral_freeze_amount(double amount);     // clamped to [0, 1]
std::uint64_t spectral_blur_width(double width);  // toward zero, saturated, NaN and <= 0 give 1

// The `spectral` op's unit: the resynthesis node with the mode's processor.
Compiled<UnitPtr> build_spectral_unit(const dsp_ir::SpectralMode& mode);

}  // namespace kivel::dsp_compile
