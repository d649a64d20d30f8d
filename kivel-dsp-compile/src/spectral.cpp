/*
 * Processors that rewrite one spectrum frame at a time, plus the code that turns a mode
 * description into a working unit. The builder first limits the mode's number to what the
 * processor can use, then hands the processor to a resynthesis node. Freeze and blur size their
 * storage from the bin count when they are built. Blur and the held part of freeze change
 * magnitudes and take the phase from the current input.
 */
#include "kivel/dsp_compile/spectral.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {
// The bin's phase as a unit vector; a zero bin has angle 0.
std::complex<float> unit_phase(std::complex<float> x) {
  const float phi = std::atan2(x.imag(), x.real());
  return {std::cos(phi), std::sin(phi)};
}
}  // namespace

// Fills each output bin from input bin k / ratio_: at ratio 2, bin 10 reads bin 5, and at ratio
// 0.5 it reads bin 20. Input and output must be separate storage, since at ratios above one the
// source bin has already been written.
void SpectralPitchShift::process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  const std::size_t last = input.size();
  for (std::size_t k = 0; k < output.size(); ++k) {
    const float s = std::round(static_cast<float>(k) / ratio_);
    // Negative or NaN sources read bin 0; a source past the last bin leaves the output bin empty.
    const double source = s >= 0.0f ? static_cast<double>(s) : 0.0;
    // The comparison is made in floating point before the cast, so a huge source index never
    // reaches the integer conversion.
    output[k] = source < static_cast<double>(last) ? input[static_cast<std::size_t>(source)] : std::complex<float>{};
  }
}

// The first frame's magnitudes are captured once and held for later frames, while the phase keeps
// following the input.
void SpectralFreeze::process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  const std::size_t n = std::min(input.size(), output.size());
  if (!has_capture_) {
    // captured_ was sized at build: the capture writes into it and never grows it.
    for (std::size_t k = 0; k < captured_.size(); ++k) captured_[k] = k < n ? std::abs(input[k]) : 0.0f;
    has_capture_ = true;
  }
  const float a = amount_;
  for (std::size_t k = 0; k < n; ++k) {
    const float m = k < captured_.size() ? captured_[k] : 0.0f;
    // Both terms share the input's phase, so their magnitudes blend directly: amount 0.25,
    // captured 2 and live 1 give 0.5 + 0.75 = 1.25.
    output[k] = a * m * unit_phase(input[k]) + (1.0f - a) * input[k];
  }
}

// The extra entry holds the leading zero of the running sums. It also keeps prefix_ from being
// empty, so size() - 1 in process cannot wrap.
SpectralBlur::SpectralBlur(std::size_t bins, std::uint64_t width) : width_(width == 0 ? 1 : width), prefix_(bins + 1, 0.0) {}

// Replaces each magnitude by the mean over up to width_ bins on either side. Running sums make the
// cost per bin independent of the width.
void SpectralBlur::process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  const std::size_t n = std::min({input.size(), output.size(), prefix_.size() - 1});
  if (n == 0) return;
  prefix_[0] = 0.0;
  for (std::size_t j = 0; j < n; ++j) prefix_[j + 1] = prefix_[j] + static_cast<double>(std::abs(input[j]));
  const std::size_t top = n - 1;
  for (std::size_t k = 0; k < n; ++k) {
    const std::size_t lo = k < width_ ? 0 : k - static_cast<std::size_t>(width_);
    // Compares with the distance to the top instead of adding first, because k + width_ could
    // overflow for the largest width. With 5 bins, width 2 and k = 1, lo is 0 and hi is 3, so the
    // mean covers four bins.
    const std::size_t hi = width_ >= top - k ? top : k + static_cast<std::size_t>(width_);
    const double mean = (prefix_[hi + 1] - prefix_[lo]) / static_cast<double>(hi - lo + 1);
    output[k] = static_cast<float>(mean) * unit_phase(input[k]);
  }
}

void SpectralGate::process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  const std::size_t n = std::min(input.size(), output.size());
  // A bin exactly at the threshold passes, and a NaN threshold lets all bins through.
  for (std::size_t k = 0; k < n; ++k) output[k] = threshold_ > std::abs(input[k]) ? std::complex<float>{} : input[k];
}

// Twelve semitones give 2 and -12 give 0.5. The floor keeps the ratio above zero for the division
// in SpectralPitchShift.
float spectral_shift_ratio(double semitones) {
  const float r = std::exp2(static_cast<float>(semitones) / 12.0f);
  return r >= 0.001f ? r : 0.001f;  // also catches NaN
}

// Limits the amount to [0, 1]; the negated test sends NaN to 0.
float spectral_freeze_amount(double amount) {
  const float a = static_cast<float>(amount);
  if (!(a > 0.0f)) return 0.0f;
  return a < 1.0f ? a : 1.0f;
}

std::uint64_t spectral_blur_width(double width) {
  if (!(width >= 1.0)) return 1;  // negative, below one bin, NaN
  // As a double this constant is 2 to the power 64. Converting a value that large to the integer
  // type is undefined, so it is caught before the cast; 2.7 goes on and becomes 2.
  if (width >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(width);
}

Compiled<UnitPtr> build_spectral_unit(const dsp_ir::SpectralMode& mode) {
  // The spectrum of a real window of N samples has N / 2 + 1 distinct bins, so a window of 1024
  // would have 513.
  constexpr std::size_t bins = kSpectralWindow / 2 + 1;
  std::unique_ptr<an::BinProcessor> processor;
  switch (mode.kind) {
    case dsp_ir::SpectralModeKind::PitchShift:
      processor = std::make_unique<SpectralPitchShift>(spectral_shift_ratio(mode.value));
      break;
    case dsp_ir::SpectralModeKind::Freeze:
      processor = std::make_unique<SpectralFreeze>(bins, spectral_freeze_amount(mode.value));
      break;
    case dsp_ir::SpectralModeKind::Blur:
      processor = std::make_unique<SpectralBlur>(bins, spectral_blur_width(mode.value));
      break;
    case dsp_ir::SpectralModeKind::Gate:
      processor = std::make_unique<SpectralGate>(static_cast<float>(mode.value));
      break;
  }
  auto node = an::Resynth::create(kSpectralWindow, std::move(processor));
  if (!node) return std::unexpected(DspCompileError::internal(node.error().message()));
  return UnitPtr(std::move(*node));
}

}  // namespace kivel::dsp_compile
