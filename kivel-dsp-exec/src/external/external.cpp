/*
 * Passes blocks of samples through a shared bus to ExtIn units, and measures each bus's peak. A
 * write replaces the samples from index 0, then the length, then raises the generation. ExtIn
 * compares that count on every tick and starts again at the first sample when it has changed.
 */
#include "kivel/dsp_exec/external.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::dsp_exec {

void ExternalBus::write_mono(std::span<const float> samples) {
  const std::size_t n = std::min(kCapacity, samples.size());
  for (std::size_t i = 0; i < n; ++i) samples_[i].store(samples[i], std::memory_order_relaxed);
  filled_.store(n, std::memory_order_relaxed);
  // Raised last, with release order, so a reader that acquires the new count also sees the samples
  // and length stored before it.
  generation_.fetch_add(1, std::memory_order_release);
}

void ExternalBus::write_stereo(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min({kCapacity, left.size(), right.size()});
  for (std::size_t i = 0; i < n; ++i) samples_[i].store((left[i] + right[i]) * 0.5f, std::memory_order_relaxed);
  filled_.store(n, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_release);
}

std::vector<float> external_bus_peaks(std::span<const ExternalBusPtr> buses) {
  std::vector<float> peaks;
  peaks.reserve(buses.size());
  for (const auto& bus : buses) {
    float peak = 0.0f;
    if (bus) {
      const std::size_t filled = std::min(bus->filled(), ExternalBus::kCapacity);
      for (std::size_t i = 0; i < filled; ++i) {
        const float x = std::fabs(bus->sample(i));
        if (x > peak) peak = x;  // false for NaN: the sample is skipped
      }
    }
    // A null bus still adds 0, keeping results aligned with buses by index.
    peaks.push_back(peak);
  }
  return peaks;
}

void ExtIn::tick_frame(const float*, float* output) {
  if (!bus_) {
    output[0] = 0.0f;
    return;
  }
  const std::uint64_t generation = bus_->generation();
  if (generation != seen_generation_) {
    seen_generation_ = generation;
    position_ = 0;
  }
  // Past the written length the unit outputs silence until the next write.
  output[0] = position_ < bus_->filled() ? bus_->sample(position_) : 0.0f;
  if (position_ < ExternalBus::kCapacity) ++position_;
}

}  // namespace kivel::dsp_exec
