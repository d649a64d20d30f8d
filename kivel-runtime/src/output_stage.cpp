/*
 * Widens a stereo signal and delays a dry one, each with ring buffers that carry audio from one
 * call to the next. Both StereoWidth::process forms share widen and differ only in taking one
 * width or one per frame.
 */
#include "kivel/runtime/output_stage.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::runtime {
namespace {

std::size_t ring_length(float sample_rate) {
  // 0.35 ms in samples: 48000 Hz gives 16.8, rounded to 17.
  const float n = std::round(sample_rate * 0.00035f);
  // Written as a negation so that a NaN also gives 1.
  if (!(n >= 1.0f)) return 1;
  // No real rate comes near this; it keeps an absurd one from asking for gigabytes.
  return static_cast<std::size_t>(std::min(n, 1.0e6f));
}

}  // namespace

StereoWidth::StereoWidth(float sample_rate) : ring_(ring_length(sample_rate), 0.0f) {}

namespace {

template <class WidthOf>
void widen(float* left, float* right, std::size_t frames, std::vector<float>& ring, std::size_t& pos,
           WidthOf width_of) {
  const std::size_t n = ring.size();
  for (std::size_t i = 0; i < frames; ++i) {
    const float width = width_of(i);
    const float w = (std::isnan(width) || width < 0.0f) ? 0.0f : width;
    // Zero up to width 1, then rising to 0.3 at width 2: width 1.5 gives 0.15.
    const float e = std::min(1.0f, std::max(0.0f, w - 1.0f)) * 0.3f;
    const float mid = (left[i] + right[i]) * 0.5f;
    const float side = ((left[i] - right[i]) * 0.5f) * w;
    const float old = ring[pos];
    // Stored even when e is 0, so the history is current once the width rises.
    ring[pos] = mid;
    if (++pos == n) pos = 0;
    left[i] = (mid + side) + old * e;
    right[i] = (mid - side) - old * e;
  }
}

}  // namespace

void StereoWidth::process(float* left, float* right, std::size_t frames, float width) {
  widen(left, right, frames, ring_, pos_, [width](std::size_t) { return width; });
}

void StereoWidth::process(float* left, float* right, std::size_t frames, const float* widths) {
  widen(left, right, frames, ring_, pos_, [widths](std::size_t i) { return widths[i]; });
}

DryDelay::DryDelay() : left_(kLength, 0.0f), right_(kLength, 0.0f) {}

void DryDelay::reset() {
  std::fill(left_.begin(), left_.end(), 0.0f);
  std::fill(right_.begin(), right_.end(), 0.0f);
  write_pos_ = 0;
}

std::size_t DryDelay::set_delay(std::size_t frames) {
  delay_ = std::min(frames, kMaxDelay);
  return delay_;
}

std::array<float, 2> DryDelay::process_frame(float left, float right) {
  left_[write_pos_] = left;
  right_[write_pos_] = right;
  // Adding kLength first keeps the unsigned subtraction from wrapping. The frame was just written,
  // so a delay of 0 returns it unchanged.
  const std::size_t read = (write_pos_ + kLength - delay_) % kLength;
  const std::array<float, 2> out{left_[read], right_[read]};
  write_pos_ = (write_pos_ + 1) % kLength;
  return out;
}

}  // namespace kivel::runtime
