#include "kivel/dsp_compile/autotune.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "kivel/audio_node/cpu_clones.hpp"
#include "kivel/audio_node/finite.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/spectral.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {
constexpr float kEpsilon = 1.1920929e-7f;  // 2^-23
constexpr float kHalfPi = 1.5707964f;
constexpr float kPi = 3.1415927f;
constexpr float kTwoPi = 6.2831855f;
constexpr std::size_t kLagBatch = 16;

// x reduced modulo 2 pi into [0, 2 pi), then shifted down by pi.
float wrap_phase(float x) {
  float r = std::fmod(x, kTwoPi);
  if (r < 0.0f) r += kTwoPi;
  return r - kPi;
}
// Sixteen lags side by side: lane j sums v[k] v[k + l0 + j] and v[k + l0 + j]^2 over k < count, in
// order of k. Built twice, for AVX2 and for the baseline, and picked when the library loads; the
// sums are the same either way (no fused multiply-adds, no reordering).
KIVEL_AVX2_CLONES void correlate_lags(const float* v, const float* shifted, std::size_t count, float* num, float* e2) {
  float a[kLagBatch] = {};
  float b[kLagBatch] = {};
  for (std::size_t k = 0; k < count; ++k) {
    const float x = v[k];
    const float* y = shifted + k;
    for (std::size_t j = 0; j < kLagBatch; ++j) {
      a[j] += x * y[j];
      b[j] += y[j] * y[j];
    }
  }
  for (std::size_t j = 0; j < kLagBatch; ++j) {
    num[j] = a[j];
    e2[j] = b[j];
  }
}
}  // namespace

AutotuneConfig autotune_config(double sample_rate) {
  const double r = std::max(an::clamp_sample_rate(sample_rate), 1.0);
  AutotuneConfig c;
  c.decimation = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::round(r / 12000.0)), 1);
  const double fd = r / c.decimation;
  c.decimated_rate = static_cast<float>(fd);
  c.min_lag = std::max<std::uint32_t>(static_cast<std::uint32_t>(std::floor(fd / 1000.0)), 1);
  c.max_lag = static_cast<std::uint32_t>(std::ceil(fd / 70.0));
  // Held inside the arrays that are sized for every rate (see the header).
  c.max_lag = std::clamp<std::uint32_t>(c.max_lag, c.min_lag, static_cast<std::uint32_t>(AutotuneTracker::kMaxLags));
  c.min_lag = std::min(c.min_lag, c.max_lag);
  c.ring = 512;
  while (c.ring < 3 * c.max_lag && c.ring < AutotuneTracker::kMaxRing) c.ring *= 2;
  return c;
}

int autotune_target(float midi, dsp_ir::PitchKey key, dsp_ir::PitchScale scale) {
  const int nearest = static_cast<int>(std::round(midi));
  const int tonic = static_cast<int>(key);
  int best = nearest;
  float best_distance = 0.0f;
  bool found = false;
  for (int c = nearest - 12; c <= nearest + 12; ++c) {
    const int pitch_class = ((c - tonic) % 12 + 12) % 12;
    if (!dsp_ir::pitch_scale_contains(scale, static_cast<unsigned>(pitch_class))) continue;
    const float distance = std::fabs(static_cast<float>(c) - midi);
    if (!found || distance < best_distance) {
      best = c;
      best_distance = distance;
      found = true;
    }
  }
  return best;
}

// ------------------------------------------------------------------------------------------------
// Tracker
// ------------------------------------------------------------------------------------------------

AutotuneTracker::AutotuneTracker(SharedValue ratio, dsp_ir::PitchKey key, dsp_ir::PitchScale scale)
    : UnitImpl(3, 1), ratio_(std::move(ratio)), key_(static_cast<std::uint32_t>(key)), scale_(scale) {
  configure(an::kDefaultSampleRate);
}

void AutotuneTracker::configure(double sample_rate) {
  host_rate_ = static_cast<float>(std::max(an::clamp_sample_rate(sample_rate), 1.0));
  config_ = autotune_config(sample_rate);
  mask_ = config_.ring - 1;
  clear_ring();
}

void AutotuneTracker::clear_ring() {
  ring_.fill(0.0f);
  write_ = 0;
  fill_ = 0;
  countdown_ = config_.ring / 4;
  decimation_counter_ = 0;
}

void AutotuneTracker::set_sample_rate(double sample_rate) { configure(sample_rate); }

void AutotuneTracker::reset() {
  clear_ring();
  smoothed_ = 0.0f;
  held_ = 0.0f;
  ratio_.cell.set(1.0f);
}

void AutotuneTracker::analyse() {
  const std::size_t n = config_.ring;
  // Oldest to newest; the write index points at the oldest value of a full ring.
  for (std::size_t i = 0; i < n; ++i) linear_[i] = ring_[(write_ + i) & mask_];
  std::fill(linear_.begin() + static_cast<std::ptrdiff_t>(n), linear_.end(), 0.0f);
  // energy_[m] = sum of v[k]^2 for k < m, accumulated in order of k: it is both the level gate's
  // sum and every lag's e1.
  energy_[0] = 0.0f;
  for (std::size_t k = 0; k < n; ++k) energy_[k + 1] = energy_[k] + linear_[k] * linear_[k];
  const float rms = std::sqrt(energy_[n] / static_cast<float>(n));
  if (!(rms >= 0.01f)) {
    held_ = 0.0f;
    return;
  }
  // Normalised autocorrelation. Lags run in batches of sixteen side by side (each still summed in
  // order of k), so the adds of one lag don't wait on each other.
  const std::size_t lo = config_.min_lag, hi = config_.max_lag;
  const float* v = linear_.data();
  for (std::size_t l0 = lo; l0 <= hi; l0 += kLagBatch) {
    const std::size_t lanes = std::min(kLagBatch, hi - l0 + 1);
    float num[kLagBatch] = {};
    float e2[kLagBatch] = {};
    const std::size_t common = n - (l0 + lanes - 1);  // every lane's range covers k < common
    correlate_lags(v, v + l0, common, num, e2);
    for (std::size_t j = 0; j < lanes; ++j) {
      const std::size_t lag = l0 + j;
      for (std::size_t k = common; k < n - lag; ++k) {
        num[j] += v[k] * v[k + lag];
        e2[j] += v[k + lag] * v[k + lag];
      }
      const float e1 = energy_[n - lag];
      correlation_[lag - lo] = num[j] / std::max(std::sqrt(e1 * e2[j]), kEpsilon);
    }
  }
  // The first local peak at or above 0.8, refined by a parabola through its neighbours.
  const std::size_t count = hi - lo + 1;
  held_ = 0.0f;
  if (count < 3) return;
  const float* q = correlation_.data();
  for (std::size_t j = 1; j + 1 < count; ++j) {
    if (!(q[j] >= 0.8f && q[j] > q[j - 1] && q[j] >= q[j + 1])) continue;
    const float den = q[j - 1] - 2.0f * q[j] + q[j + 1];
    const float offset = std::fabs(den) <= kEpsilon ? 0.0f : std::clamp(0.5f * (q[j - 1] - q[j + 1]) / den, -0.5f, 0.5f);
    const float period = static_cast<float>(j + lo) + offset;
    const float f = config_.decimated_rate / period;
    if (!(f > 0.0f && std::isfinite(f))) return;
    const float m = 12.0f * std::log2(f / 440.0f) + 69.0f;
    const int target = autotune_target(m, static_cast<dsp_ir::PitchKey>(key_), scale_);
    held_ = (static_cast<float>(target) - m) * 100.0f;
    return;
  }
}

float AutotuneTracker::step(float x, float strength, float retune_s) {
  const float s = std::clamp(strength, 0.0f, 1.0f);
  const float t = std::clamp(retune_s, 0.0f, 0.25f);
  if (++decimation_counter_ >= config_.decimation) {
    decimation_counter_ = 0;
    // Unfiltered: the tracker reads every D-th sample as it is.
    ring_[write_] = x;
    write_ = (write_ + 1) & mask_;
    if (fill_ < config_.ring) ++fill_;
    if (fill_ == config_.ring) {
      if (countdown_ != 0) {
        --countdown_;
      } else {
        countdown_ = config_.ring / 4;
        analyse();
      }
    }
  }
  float c = s * held_;
  if (!std::isfinite(c)) c = 0.0f;
  if (t > 0.0f) {
    if (t != last_retune_) {
      last_retune_ = t;
      last_h_ = std::exp(-1.0f / std::max(host_rate_, 1.0f) / std::max(t, 0.0001f));
    }
    c = c * (1.0f - last_h_) + last_h_ * smoothed_;
  }
  smoothed_ = c;
  const float ratio = std::exp2(c / 1200.0f);
  if (std::fabs(ratio - ratio_.cell.value()) > 0.000001f) ratio_.cell.set(ratio);
  return x;
}

void AutotuneTracker::tick_frame(const float* input, float* output) { output[0] = step(input[0], input[1], input[2]); }

void AutotuneTracker::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  const float* s = input.channel(1);
  const float* t = input.channel(2);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = step(x[i], s[i], t[i]);
}

// ------------------------------------------------------------------------------------------------
// Shifter
// ------------------------------------------------------------------------------------------------

AutotuneShifter::AutotuneShifter(SharedValue ratio, std::size_t bins)
    : ratio_(std::move(ratio)), previous_phase_(bins, 0.0f), synthesis_phase_(bins, 0.0f), accumulator_(bins) {}

void AutotuneShifter::process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) {
  process_with(ratio_.value(), input, output);
}

void AutotuneShifter::process_with(float ratio, std::span<const std::complex<float>> input,
                                   std::span<std::complex<float>> output) {
  const std::size_t bins = accumulator_.size();
  // The arrays were sized for the node's window at build; a frame of another size is not ours to
  // resize on the audio thread, so it comes out silent.
  if (input.size() != bins || output.size() != bins) return;
  std::fill(accumulator_.begin(), accumulator_.end(), std::complex<float>{});
  const float a = std::isnan(ratio) ? 1.0f : std::clamp(ratio, 0.5f, 2.0f);
  const std::size_t last = bins - 1;
  for (std::size_t i = 0; i < bins; ++i) {
    const float phase = std::atan2(input[i].imag(), input[i].real());
    const float magnitude = std::hypot(input[i].real(), input[i].imag());
    const float fi = static_cast<float>(i);
    const float target = std::round(a * fi);
    if (target <= static_cast<float>(last)) {
      const auto k = static_cast<std::size_t>(target);
      if (started_) {
        const float d = wrap_phase(phase - previous_phase_[i] - fi * kHalfPi + kPi);
        synthesis_phase_[k] = wrap_phase((d / kHalfPi + fi) * kHalfPi * a + synthesis_phase_[k] + kPi);
      } else {
        synthesis_phase_[k] = phase;
      }
      accumulator_[k] += magnitude * std::complex<float>(std::cos(synthesis_phase_[k]), std::sin(synthesis_phase_[k]));
    }
    previous_phase_[i] = phase;
  }
  started_ = true;
  // The phases accumulate from frame to frame: one non-finite frame would keep every later one
  // NaN, so they start again as at the first frame.
  if (!an::block_finite(synthesis_phase_.data(), bins) || !an::block_finite(previous_phase_.data(), bins))
      [[unlikely]] {
    std::fill(synthesis_phase_.begin(), synthesis_phase_.end(), 0.0f);
    std::fill(previous_phase_.begin(), previous_phase_.end(), 0.0f);
    started_ = false;
  }
  std::copy(accumulator_.begin(), accumulator_.end(), output.begin());
}

// ------------------------------------------------------------------------------------------------
// Network
// ------------------------------------------------------------------------------------------------

Compiled<UnitPtr> build_autotune(dsp_ir::PitchKey key, dsp_ir::PitchScale scale, BoundArg strength,
                                 BoundArg retune_s) {
  SharedValue ratio = SharedValue::private_cell(1.0f);
  auto [strength_source, strength_driver] = std::move(strength).into_param_source();
  auto [retune_source, retune_driver] = std::move(retune_s).into_param_source();
  auto inputs = net_ok(an::stack(an::stack(std::make_unique<an::Pass>(1), strength_source.to_net()), retune_source.to_net()));
  if (!inputs) return std::unexpected(std::move(inputs.error()));
  auto tracked = net_ok(an::series(std::move(*inputs), std::make_unique<AutotuneTracker>(ratio, key, scale)));
  if (!tracked) return std::unexpected(std::move(tracked.error()));
  auto shifter = an::Resynth::create(kSpectralWindow,
                                     std::make_unique<AutotuneShifter>(ratio, kSpectralWindow / 2 + 1));
  if (!shifter) return std::unexpected(DspCompileError::internal(shifter.error().message()));
  auto net = net_ok(an::series(std::move(*tracked), std::move(*shifter)));
  if (!net) return std::unexpected(std::move(net.error()));
  auto driven = attach_param_driver_mono(std::move(*net), std::move(strength_driver));
  if (!driven) return std::unexpected(std::move(driven.error()));
  driven = attach_param_driver_mono(std::move(*driven), std::move(retune_driver));
  if (!driven) return std::unexpected(std::move(driven.error()));
  return UnitPtr(std::move(*driven));
}

}  // namespace kivel::dsp_compile
