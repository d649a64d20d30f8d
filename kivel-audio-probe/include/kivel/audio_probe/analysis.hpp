#pragma once
// Measurements of one mono buffer: a log-spaced band spectrum of the buffer's mean power spectrum
// (Hann frames of 4096 points, half overlapping, every sample counted), five scalar features and
// the buffer's facts, packaged as the probe summary that the builder tools hand to a model.
// Centroid and roll-off are read off the linear bins of the same mean spectrum, so they agree
// with a plain FFT of the sound rather than with the band layout. Degenerate input (empty,
// silent, a zero rate, no bands) gives zeros, never an error.
//
// Threads: the calling tool's thread; the transform plans are the process's kept ones.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "kivel/audio_node/spectrum_bands.hpp"
#include "kivel/json/write.hpp"

namespace kivel::audio_probe {

using audio_node::band_spectrum;
using audio_node::PowerSpectrum;
using audio_node::kMaxSpectrumBands;
using audio_node::SpectrumBands;

// Longest buffer analysed; a longer one is measured over its first samples.
inline constexpr std::size_t kMaxAnalysedSamples = std::size_t{1} << 23;

struct ProbeScalars {
  float peak = 0.0f;
  float rms = 0.0f;
  float crest_factor_db = 0.0f;
  float spectral_centroid_hz = 0.0f;
  float spectral_rolloff_85_hz = 0.0f;
};

struct ProbeSummary {
  std::uint32_t sample_rate = 0;
  std::uint32_t num_samples = 0;
  std::uint8_t channels = 1;
  std::uint32_t duration_ms = 0;
  std::string tap;
  ProbeScalars scalars;
  std::optional<float> idle_peak;
  SpectrumBands spectrum;
  std::optional<std::string> pcm_f32_b64;
  std::optional<std::string> pcm_layout;
  // Samples of the source file that were not finite and were read as 0; written when set.
  std::optional<std::uint64_t> replaced_samples;
};

SpectrumBands analyze_spectrum(std::span<const float> samples, float sample_rate, std::size_t bands);
// The bands of a mean power spectrum (a band reads the amplitude of its loudest bin).
// `amplitude_scale` multiplies each bin's amplitude: the spectrum of scaled-down samples reads at
// the samples' own level.
SpectrumBands spectrum_bands_of(const PowerSpectrum& spectrum, float sample_rate, std::size_t bands,
                                float amplitude_scale = 1.0f);
ProbeScalars summary_scalars(std::span<const float> samples, const PowerSpectrum& spectrum, float sample_rate);

// Over the linear bins k (at k * sample_rate / length Hz, DC included): the power-weighted mean
// frequency, and the frequency of the first bin where the running power reaches `fraction` of the
// total. Bins more than 120 dB under the loudest bin (and NaN bins) count as 0; a spectrum with no
// power gives 0.
float spectral_centroid(const PowerSpectrum& spectrum, float sample_rate);
float spectral_rolloff(const PowerSpectrum& spectrum, float sample_rate, float fraction);
ProbeSummary summarize_buffer(std::span<const float> samples, float sample_rate, std::string tap, std::size_t bands,
                              bool attach_pcm);
// Little-endian f32 bytes of the samples in standard base64; its layout label is "mono_f32".
std::string pcm_f32_base64(std::span<const float> samples);

// The live display's variant: the prepared plan, its buffers and the window of the live tap.
inline SpectrumBands scope_spectrum(std::span<const float> samples, std::span<const float> window,
                                    float sample_rate, std::size_t bands, audio_node::ForwardFft& plan) {
  return audio_node::spectrum_bands(samples, window, sample_rate, bands, plan);
}

// The summary as one object, and its members into an object the caller holds open.
void write_probe_summary(const ProbeSummary& summary, json::TextWriter& w);
void write_probe_summary_fields(const ProbeSummary& summary, json::TextWriter& w);
std::string probe_summary_text(const ProbeSummary& summary);

}  // namespace kivel::audio_probe
