#pragma once
// The non-finite state rule shared by every unit that keeps state from sample to sample (filters,
// shapers' half-band paths, oscillator and envelope kernels): when a step leaves the state or the
// output NaN or infinite (a NaN input, a host value that read NaN for a moment, an overflow), the
// state is reset and the sample outputs 0, so the sound comes back with the next finite input
// instead of staying NaN for the rest of the render. Finite steps pay one test per sample.
//
// Phases, feedback histories, envelope levels and smoothers skip the update instead
// (keep_finite): they carry on from where they were, so a phase never jumps back to 0 and an
// envelope does not drop out because one input sample was bad.

#include <cmath>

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

// The update when it is finite, otherwise the value it would have replaced.
template <class T>
inline T keep_finite(T next, T current) {
  return std::isfinite(next) ? next : current;
}

}  // namespace kivel::audio_node
