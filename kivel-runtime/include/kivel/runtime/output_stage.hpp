#pragma once
// The plug-in's output stage around the engine:
//   StereoWidth  mid/side width; above width 1, a copy of the mid signal 0.35 ms late is added
//                in phase on the left and inverted on the right (up to 0.3 of it at width 2)
//   DryDelay     delays the unprocessed input by the engine's latency (at most 16,384 frames)
//
// Threads: audio thread only (and activation, which the host never runs beside processing);
// neither allocates after construction.

#include <array>
#include <cstddef>
#include <vector>

namespace kivel::runtime {

class StereoWidth {
 public:
  // Ring of round(rate × 0.00035) samples (32-bit float, half away from zero), at least 1.
  explicit StereoWidth(float sample_rate);
  // In place over the first `frames` samples. A negative or NaN width counts as 0.
  void process(float* left, float* right, std::size_t frames, float width);
  // The same with one width per sample (`widths[i]` for frame i), for a width that glides.
  void process(float* left, float* right, std::size_t frames, const float* widths);
  std::size_t ring_size() const { return ring_.size(); }

 private:
  std::vector<float> ring_;
  std::size_t pos_ = 0;
};

class DryDelay {
 public:
  static constexpr std::size_t kMaxDelay = 16384;
  static constexpr std::size_t kLength = kMaxDelay + 1;

  DryDelay();
  // Zeroes both lines and the write position; the delay stays.
  void reset();
  // Stores min(frames, kMaxDelay) and returns it.
  std::size_t set_delay(std::size_t frames);
  std::size_t delay() const { return delay_; }
  std::array<float, 2> process_frame(float left, float right);

 private:
  std::vector<float> left_, right_;
  std::size_t write_pos_ = 0;
  std::size_t delay_ = 0;
};

}  // namespace kivel::runtime
