#pragma once
// The non-finite state rule shared by every unit that keeps state from sample to sample (filters,
// shapers' half-band paths, oscillator and envelope kernels): when a step leaves the state or the
// output NaN or infinite (a NaN input, a host value that read NaN for a moment, an overflow), the
// state is reset and the sample outputs 0, so the sound comes back with the next finite input
// instead of staying NaN for the rest of the render. Finite steps pay one test per sample; units
// with long lines or whole frames of state test once a block or frame (block_finite) and reset
// there, zeroing that block's non-finite samples.
//
// Phases, feedback histories, envelope levels and smoothers skip the update instead
// (keep_finite): they carry on from where they were, so a phase never jumps back to 0 and an
// envelope does not drop out because one input sample was bad.

#include <cmath>
#include <cstddef>

namespace kivel::audio_node {

template <class... T>
inline bool all_finite(T... values) {
  return (std::isfinite(values) && ...);
}

// Returns y when y and every state value are finite; otherwise zeroes the state and returns 0.
template <class Y, class... S>
inline Y mend_non_finite(Y y, S&... state) {
  if (all_finite(y, state...)) [[likely]]
    return y;
  ((state = S(0)), ...);
  return Y(0);
}

// True when every sample of the run is finite, for units that check their state once a block:
// x - x is 0 for a finite x and NaN otherwise, summed in eight independent lanes so that the
// test vectorises and costs no branch per sample.
inline bool block_finite(const float* x, std::size_t n) {
  float lanes[8] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    for (std::size_t j = 0; j < 8; ++j) lanes[j] += x[i + j] - x[i + j];
  }
  for (; i < n; ++i) lanes[0] += x[i] - x[i];
  float sum = 0.0f;
  for (float l : lanes) sum += l;
  return sum == 0.0f;
}

// After a reset: the samples of the block that were not finite become 0.
inline void zero_non_finite(float* x, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) x[i] = std::isfinite(x[i]) ? x[i] : 0.0f;
}

// The update when it is finite, otherwise the value it would have replaced.
template <class T>
inline T keep_finite(T next, T current) {
  return std::isfinite(next) ? next : current;
}

}  // namespace kivel::audio_node
