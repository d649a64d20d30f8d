#pragma once
// Log-spaced band reduction of a real spectrum: the one routine behind the live scope's spectrum
// and the probe's buffer analysis, so both draw and report the same bands.
//
// With K = N/2 + 1 bins of an N-point transform, band i covers bins lower .. upper - 1, where lower
// is 1 for the first band (DC belongs to no band) and the previous band's upper after that, and
// upper = min(K, max(ceil(K^((i + 1) / B)), lower + 1)) in 32-bit floats. A band's magnitude is
// its largest |X[k]| * 4 / N (a sine of amplitude A on a bin reads A under a Hann window; NaN bins
// are passed over), its level (20 log10(max(magnitude, 1e-7)) + 90) / 90 clamped to [0, 1] and
// its centre (lower + upper) / 2 bins. Bands past the Nyquist bin sit at the Nyquist frequency
// with level and magnitude 0.

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "kivel/audio_node/fft_plan.hpp"

namespace kivel::audio_node {

// Band counts above this are cut to it: a band list is drawn or sent whole, and more bands than
// bins of the live scope's transform say nothing more.
inline constexpr std::size_t kMaxSpectrumBands = 4096;

struct SpectrumBands {
  std::vector<float> bin_hz;      // band centre frequencies, Hz
  std::vector<float> bin_db_0_1;  // band levels, 0 (-90 dB and below) to 1 (0 dB)
  std::vector<float> magnitude;   // band peak amplitudes
};

// A periodic Hann window of n points, 0.5 - 0.5 cos(2 pi i / n) in 32-bit floats with 2 pi as the
// float 6.2831855: 0 at i = 0, 1 at i = n / 2.
std::vector<float> periodic_hann_window(std::size_t n);

// The reduction of the bins of an unnormalised `length`-point real transform (normally
// length / 2 + 1 of them) at `sample_rate` into `bands` bands. Never fails; a length of 0
// gives zeros everywhere.
SpectrumBands band_spectrum(std::span<const std::complex<float>> bins, float sample_rate, std::size_t length,
                            std::size_t bands);

// The same reduction over bin amplitudes already on that scale (a band's magnitude is its largest
// amplitude), for spectra that are not one transform's bins.
SpectrumBands band_spectrum_of_amplitudes(std::span<const float> amplitudes, float sample_rate, std::size_t length,
                                          std::size_t bands);

// Frame length of the averaged spectrum: the live scope's transform size.
inline constexpr std::size_t kAveragedFrameLength = 4096;

// The mean power spectrum of a whole buffer.
struct PowerSpectrum {
  std::size_t length = 0;    // points of each frame's transform
  std::vector<float> power;  // length / 2 + 1 bins; a bin-centred sine of amplitude A reads A^2
};

// Periodic Hann frames of min(4096, bit_ceil(max(n, 2))) points, hop half a frame, over the
// buffer padded with half a frame of zeros before and after, so that every sample (one at the
// very start included) lies in two frames whose windows sum to 1 there. Each frame's |X|^2 is
// scaled by (4 / length)^2; frames at the ends that hold only part of the buffer count by the
// square of the window share they hold, so a steady sine reads its amplitude at any length.
// Plans are the kept ones of each size and windows are made once; per call it allocates only
// the frame buffers and the result. Off the audio thread. An empty buffer, or FFTW failing to
// plan, gives zeros.
PowerSpectrum averaged_power_spectrum(std::span<const float> samples);

// The live scope's analysis: the plan's input gets sample[i] * window[i] at each of its positions
// (0 where either list is shorter), the plan runs, and its output is reduced by band_spectrum.
// When the plan could not be made, the centres are the band edges ceil(K^((i + 1) / B)) bins and
// every level and magnitude is 0. Allocates only the result lists.
SpectrumBands spectrum_bands(std::span<const float> samples, std::span<const float> window, float sample_rate,
                             std::size_t bands, ForwardFft& fft);

}  // namespace kivel::audio_node
