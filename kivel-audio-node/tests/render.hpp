/*
 * Two renderers drive a unit from a callback and collect its output per channel, one through
 * process in blocks and one through tick a sample at a time; the measuring functions reduce one
 * such channel to a number. Neither renderer resets the unit or sets its rate, so state carries
 * over between renders unless the caller resets it. The channel measurements take a start index
 * `from`, which lets a test leave out latency and settling.
 */
#pragma once
// Small render and measurement helpers shared by the audio tests.

#include <cmath>
#include <complex>
#include <functional>
#include <numbers>
#include <vector>

#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node::test {

using Signal2D = std::vector<std::vector<float>>;  // [channel][sample]

// Renders `length` samples through process in blocks of `block` samples; input channels come
// from `input(channel, sample)`.
inline Signal2D render_blocks(AudioUnit& unit, std::size_t length, const std::function<float(std::size_t, std::size_t)>& input,
                              std::size_t block = kMaxBlock) {
  AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  Signal2D result(unit.outputs(), std::vector<float>(length));
  for (std::size_t start = 0; start < length; start += block) {
    // The last block is cut to what is left: 100 samples in blocks of 64 render as 64 and then 36.
    const std::size_t n = std::min(block, length - start);
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t s = 0; s < n; ++s) in.channel(c)[s] = input(c, start + s);
    unit.process(n, in.ref(), out.mut());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      for (std::size_t s = 0; s < n; ++s) result[c][start + s] = out.channel(c)[s];
  }
  return result;
}

inline Signal2D render_ticks(AudioUnit& unit, std::size_t length, const std::function<float(std::size_t, std::size_t)>& input) {
  std::vector<float> in(unit.inputs());
  std::vector<float> out(unit.outputs());
  Signal2D result(unit.outputs(), std::vector<float>(length));
  for (std::size_t s = 0; s < length; ++s) {
    for (std::size_t c = 0; c < unit.inputs(); ++c) in[c] = input(c, s);
    unit.tick(in, out);
    for (std::size_t c = 0; c < unit.outputs(); ++c) result[c][s] = out[c];
  }
  return result;
}

// Covers [from, to), with `to` cut to the length. An empty range gives 0 instead of dividing by
// zero.
inline double rms(const std::vector<float>& x, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, x.size());
  double sum = 0.0;
  for (std::size_t i = from; i < to; ++i) sum += double(x[i]) * double(x[i]);
  return to > from ? std::sqrt(sum / double(to - from)) : 0.0;
}

inline double peak(const std::vector<float>& x, std::size_t from = 0) {
  double p = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) p = std::max(p, std::fabs(double(x[i])));
  return p;
}

inline double mean(const std::vector<float>& x, std::size_t from = 0) {
  double s = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) s += x[i];
  return x.size() > from ? s / double(x.size() - from) : 0.0;
}

// Magnitude of the DFT of x[from..] at frequency f (single bin, Hann windowed, amplitude-scaled).
inline double tone_amplitude(const std::vector<float>& x, double f, double sr, std::size_t from = 0) {
  std::complex<double> sum{};
  double wsum = 0.0;
  // The subtraction is unsigned, so `from` must not pass the end. At least two samples are needed,
  // as the first Hann weight is zero and would leave wsum at 0.
  const std::size_t n = x.size() - from;
  for (std::size_t i = 0; i < n; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(n));
    sum += w * double(x[from + i]) * std::polar(1.0, -2.0 * std::numbers::pi * f * double(i) / sr);
    wsum += w;
  }
  // A real sine puts half its amplitude at +f and half at -f; doubling restores it and wsum
  // removes the window's gain.
  return 2.0 * std::abs(sum) / wsum;
}

// Needs a strictly negative sample followed by one at or above zero, so -1, 0, 1 counts once and a
// signal that starts at 0 does not count its start.
inline std::size_t rising_zero_crossings(const std::vector<float>& x, std::size_t from = 0) {
  std::size_t n = 0;
  for (std::size_t i = from + 1; i < x.size(); ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) ++n;
  return n;
}

// The floor keeps log10 off zero: silence reads -600 dB.
inline double to_db(double a) { return 20.0 * std::log10(std::max(a, 1e-30)); }

}  // namespace kivel::audio_node::test
