/*
 * Turns blocks of real samples into a few logarithmically spaced bands, each with a peak
 * magnitude, a level from 0 to 1 and a frequency. A single windowed frame goes from spectrum_bands
 * through ForwardFft into band_spectrum, while averaged_power_spectrum covers a whole span with
 * overlapping frames and returns power per bin. Both band_spectrum functions share one band walk
 * and differ only in how a bin's amplitude is read. Making and destroying a plan here happens
 * under the planner mutex; running one takes no lock.
 */
#include "kivel/audio_node/spectrum_bands.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

#include "fft.hpp"
#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/audio_node/fftw_lock.hpp"

namespace kivel::audio_node {

// The plan keeps raw pointers into both buffers, so they must live as long as it does. Nothing
// here destroys the plan; ~ForwardFft does that.
struct ForwardFft::Impl {
  detail::FftwArray<float> input;
  detail::FftwArray<fftwf_complex> output;
  fftwf_plan plan = nullptr;
};

// A failed construction leaves impl_ null but keeps size_, which spectrum_bands still uses to
// place its bands.
ForwardFft::ForwardFft(std::size_t size) : size_(size) {
  // FFTW takes the length as an int.
  if (size == 0 || size > static_cast<std::size_t>(std::numeric_limits<int>::max() / 2)) return;
  auto impl = std::unique_ptr<Impl>(new (std::nothrow) Impl());
  if (!impl) return;
  impl->input = detail::fftw_reals(size);
  impl->output = detail::fftw_complexes(size / 2 + 1);
  if (!impl->input || !impl->output) return;
  {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    // FFTW_ESTIMATE leaves the zeroed buffers untouched while planning.
    impl->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(size), impl->input.get(), impl->output.get(), FFTW_ESTIMATE);
  }
  // Published only with a working plan, so a non-null impl_ is all that ok() has to test.
  if (impl->plan) impl_ = std::move(impl);
}

ForwardFft::ForwardFft(ForwardFft&& other) noexcept : impl_(std::move(other.impl_)), size_(other.size_) {}

ForwardFft& ForwardFft::operator=(ForwardFft&& other) noexcept {
  if (this != &other) {
    // Assigning over impl_ directly would free the buffers but leak the plan. Moving the old state
    // into a local lets its destructor destroy the plan under the lock.
    ForwardFft dropped(std::move(*this));
    impl_ = std::move(other.impl_);
    size_ = other.size_;
  }
  return *this;
}

ForwardFft::~ForwardFft() {
  if (impl_ && impl_->plan) {
    std::lock_guard<std::mutex> lock(fftw_planner_mutex());
    fftwf_destroy_plan(impl_->plan);
  }
}

bool ForwardFft::ok() const { return impl_ != nullptr; }

std::span<float> ForwardFft::input() {
  if (!impl_) return {};
  return {impl_->input.get(), size_};
}

std::span<const std::complex<float>> ForwardFft::output() const {
  if (!impl_) return {};
  // fftwf_complex is float[2], laid out as std::complex<float> (FFTW documents the equivalence).
  return {reinterpret_cast<const std::complex<float>*>(impl_->output.get()), size_ / 2 + 1};
}

bool ForwardFft::run() {
  if (!impl_) return false;
  fftwf_execute(impl_->plan);
  return true;
}

namespace {

// ceil(K^((i + 1) / B)) in 32-bit floats, as a bin count (saturating).
std::size_t band_edge(std::size_t bins, std::size_t i, std::size_t bands) {
  const float exponent = static_cast<float>(i + 1) / static_cast<float>(bands);
  const float edge = std::ceil(std::pow(static_cast<float>(bins), exponent));
  // Written as a negation so that NaN also lands here; converting NaN or an out-of-range float to
  // an integer is undefined.
  if (!(edge >= 0.0f)) return 0;
  if (edge >= static_cast<float>(std::numeric_limits<std::size_t>::max())) return std::numeric_limits<std::size_t>::max();
  return static_cast<std::size_t>(edge);
}

SpectrumBands zero_bands(std::size_t bands) {
  SpectrumBands out;
  out.bin_hz.assign(bands, 0.0f);
  out.bin_db_0_1.assign(bands, 0.0f);
  out.magnitude.assign(bands, 0.0f);
  return out;
}

}  // namespace

std::vector<float> periodic_hann_window(std::size_t n) {
  std::vector<float> window(n);
  const float count = static_cast<float>(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Dividing by n, not n - 1, makes the window periodic: n = 4 gives 0, 0.5, 1, 0.5, which sums
    // to n / 2.
    window[i] = 0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(i) / count);
  }
  return window;
}

namespace {

// The band walk over k_bins bins of a `length`-point transform; amplitude(k) gives bin k on the
// 4 / N scale.
template <class Amplitude>
SpectrumBands reduce_bands(std::size_t k_bins, float sample_rate, std::size_t length, std::size_t bands,
                           Amplitude amplitude) {
  bands = std::min(bands, kMaxSpectrumBands);
  SpectrumBands out = zero_bands(bands);
  if (length == 0 || k_bins == 0) return out;
  const float bin_width = sample_rate / static_cast<float>(length);
  // Bin 0, the DC term, belongs to no band.
  std::size_t lower = 1;
  for (std::size_t i = 0; i < bands; ++i) {
    // The bins can run out before the bands do; the remaining bands stay silent and sit at the
    // last bin's frequency.
    if (lower >= k_bins) {
      const float nyquist = bin_width * static_cast<float>(k_bins - 1);
      std::fill(out.bin_hz.begin() + static_cast<std::ptrdiff_t>(i), out.bin_hz.end(), nyquist);
      break;
    }
    // Each band takes at least one bin, even where low edges bunch together. With 513 bins and 4
    // bands the edges are 5, 23, 108 and 513, giving [1,5), [5,23), [23,108) and [108,513).
    std::size_t upper = std::min(std::max(band_edge(k_bins, i, bands), lower + 1), k_bins);
    float peak = 0.0f;
    for (std::size_t k = lower; k < upper; ++k) {
      const float m = amplitude(k);
      if (m > peak) peak = m;  // NaN compares false and is passed over
    }
    out.magnitude[i] = peak;
    // Maps -90 dB to 0 and 0 dB to 1: a peak of 0.001 is -60 dB, so 30 / 90 = 0.33. The 1e-7 floor
    // keeps log10 away from zero.
    out.bin_db_0_1[i] = std::clamp((20.0f * std::log10(std::max(peak, 1e-7f)) + 90.0f) / 90.0f, 0.0f, 1.0f);
    out.bin_hz[i] = static_cast<float>(lower + upper) * 0.5f * bin_width;
    lower = upper;
  }
  return out;
}

// Periodic Hann windows of every power of two up to the averaged frame, made once.
std::span<const float> averaged_window(std::size_t length) {
  static const std::vector<std::vector<float>> windows = [] {
    std::vector<std::vector<float>> w;
    for (std::size_t n = 1; n <= kAveragedFrameLength; n *= 2) w.push_back(periodic_hann_window(n));
    return w;
  }();
  // Entry i holds the window of 2^i points, so length must be a power of two no greater than
  // kAveragedFrameLength; 1024 reads entry 10.
  return windows[static_cast<std::size_t>(std::countr_zero(length))];
}

}  // namespace

SpectrumBands band_spectrum(std::span<const std::complex<float>> bins, float sample_rate, std::size_t length,
                            std::size_t bands) {
  // A periodic Hann sums to N / 2 and a real sine splits between two mirrored bins, so a
  // bin-centred sine of amplitude 1 peaks at N / 4. This scale brings it back to 1.
  const float scale = length == 0 ? 0.0f : 4.0f / static_cast<float>(length);
  return reduce_bands(bins.size(), sample_rate, length, bands,
                      [&](std::size_t k) { return std::hypot(bins[k].real(), bins[k].imag()) * scale; });
}

SpectrumBands band_spectrum_of_amplitudes(std::span<const float> amplitudes, float sample_rate, std::size_t length,
                                          std::size_t bands) {
  // The amplitudes must already be on the 4 / N scale, as the square roots of
  // averaged_power_spectrum's values are.
  return reduce_bands(amplitudes.size(), sample_rate, length, bands, [&](std::size_t k) { return amplitudes[k]; });
}

PowerSpectrum averaged_power_spectrum(std::span<const float> samples) {
  const std::size_t n = samples.size();
  PowerSpectrum out;
  // The minimum of 2 keeps hop at 1 or more, so the frame count never divides by zero.
  out.length = std::min(kAveragedFrameLength, std::bit_ceil(std::max<std::size_t>(n, 2)));
  const std::size_t length = out.length;
  const std::size_t k_bins = length / 2 + 1;
  out.power.assign(k_bins, 0.0f);
  if (n == 0) return out;
  const detail::FftPlans& plans = detail::fft_plans(length);
  auto in = detail::fftw_reals(length);
  auto bins = detail::fftw_complexes(k_bins);
  if (!plans.forward || !in || !bins) return out;
  const std::span<const float> window = averaged_window(length);
  const std::size_t hop = length / 2;
  // Every sample falls in exactly two frames. With length 1024 and n = 1000, three frames start at
  // -512, 0 and 512.
  const std::size_t frames = (n - 1) / hop + 2;
  std::vector<double> sum(k_bins, 0.0);
  double weight = 0.0;  // full frames' worth of window the frames held
  float* x = in.get();
  for (std::size_t f = 0; f < frames; ++f) {
    // Frame f starts half a frame before sample f * hop.
    const std::ptrdiff_t start = static_cast<std::ptrdiff_t>(f * hop) - static_cast<std::ptrdiff_t>(hop);
    if (start >= 0 && static_cast<std::size_t>(start) + length <= n) {
      const float* s = samples.data() + start;
      for (std::size_t m = 0; m < length; ++m) x[m] = s[m] * window[m];
      weight += 1.0;
    } else {
      double held = 0.0;
      for (std::size_t m = 0; m < length; ++m) {
        const std::ptrdiff_t j = start + static_cast<std::ptrdiff_t>(m);
        const bool inside = j >= 0 && static_cast<std::size_t>(j) < n;
        x[m] = inside ? samples[static_cast<std::size_t>(j)] * window[m] : 0.0f;
        if (inside) held += window[m];
      }
      // Power grows with the square of amplitude, so a frame holding about half the window counts
      // as about 0.25 of a frame. Without this, the silence around the ends would pull the average
      // down.
      const double share = held / static_cast<double>(hop);  // a whole periodic Hann sums to length / 2
      weight += share * share;
    }
    // Runs the plan on this call's own buffers, which FFTW requires to match the alignment of
    // those it was planned with.
    fftwf_execute_dft_r2c(plans.forward, x, bins.get());
    const fftwf_complex* b = bins.get();
    for (std::size_t k = 0; k < k_bins; ++k) {
      const double re = b[k][0], im = b[k][1];
      sum[k] += re * re + im * im;
    }
  }
  const double scale = 4.0 / static_cast<double>(length);
  const double norm = weight > 0.0 ? scale * scale / weight : 0.0;
  for (std::size_t k = 0; k < k_bins; ++k) out.power[k] = static_cast<float>(sum[k] * norm);
  return out;
}

SpectrumBands spectrum_bands(std::span<const float> samples, std::span<const float> window, float sample_rate,
                             std::size_t bands, ForwardFft& fft) {
  std::span<float> input = fft.input();
  for (std::size_t i = 0; i < input.size(); ++i) {
    // Short samples or a short window are padded with zeros, and anything past the transform
    // length is ignored.
    input[i] = (i < samples.size() ? samples[i] : 0.0f) * (i < window.size() ? window[i] : 0.0f);
  }
  if (fft.run()) return band_spectrum(fft.output(), sample_rate, fft.size(), bands);

  bands = std::min(bands, kMaxSpectrumBands);
  SpectrumBands out = zero_bands(bands);
  const std::size_t length = fft.size();
  if (length == 0) return out;
  const std::size_t k_bins = length / 2 + 1;
  const float bin_width = sample_rate / static_cast<float>(length);
  // Without a transform the bands are silent and placed at their upper edge, not their centre: at
  // 48 kHz and 1024 points, an edge at bin 5 gives 234.375 Hz.
  for (std::size_t i = 0; i < bands; ++i) out.bin_hz[i] = static_cast<float>(band_edge(k_bins, i, bands)) * bin_width;
  return out;
}

}  // namespace kivel::audio_node
