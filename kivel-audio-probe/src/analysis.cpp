/*
 * Turns a mono buffer into level, spectrum and duration figures and writes them as JSON.
 * summarize_buffer is the full path: one averaged power spectrum feeds both the display bands and,
 * through summary_scalars, the centroid and roll-off, so the transform runs once. Peak, RMS and
 * crest come from the samples themselves. The functions keep no state between calls. Measuring
 * stops at kMaxAnalysedSamples, while the length, duration and attached PCM describe the whole
 * buffer.
 */
#include "kivel/audio_probe/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "kivel/json/base64.hpp"

namespace kivel::audio_probe {
namespace {

// Truncates toward zero. NaN and negatives fail the first test and give 0. The limit literal
// rounds to 2^32 as a float, so whatever passes the second test fits and the cast is defined.
std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

// Power grows with the square of the signal, so `amplitude_scale` is applied after the root:
// samples divided by 8 beforehand are restored by a scale of 8, not 64.
SpectrumBands spectrum_bands_of(const PowerSpectrum& spectrum, float sample_rate, std::size_t bands,
                                float amplitude_scale) {
  std::vector<float> amplitudes(spectrum.power.size());
  for (std::size_t k = 0; k < amplitudes.size(); ++k) amplitudes[k] = std::sqrt(spectrum.power[k]) * amplitude_scale;
  return audio_node::band_spectrum_of_amplitudes(amplitudes, sample_rate, spectrum.length, bands);
}

SpectrumBands analyze_spectrum(std::span<const float> samples, float sample_rate, std::size_t bands) {
  samples = samples.first(std::min(samples.size(), kMaxAnalysedSamples));
  return spectrum_bands_of(audio_node::averaged_power_spectrum(samples), sample_rate, bands);
}

namespace {

// The smallest power a bin needs to count: 120 dB under the loudest; infinity when nothing
// counts (no bins, no power, or nothing but NaN).
float counted_floor(std::span<const float> power) {
  float loudest = 0.0f;
  for (const float p : power) {
    if (p > loudest) loudest = p;  // NaN passes over
  }
  // The factor is on power, so 1e-12 is 120 dB: a loudest bin of 4.0 gives a floor of 4e-12. The
  // infinite floor makes counted() drop every finite bin, which leaves the callers a total of 0.
  return loudest > 0.0f ? loudest * 1e-12f : std::numeric_limits<float>::infinity();
}

// A NaN bin fails the comparison and counts as 0, so it cannot spoil the sums.
float counted(float p, float floor) { return p >= floor ? p : 0.0f; }

float bin_width(const PowerSpectrum& spectrum, float sample_rate) {
  return spectrum.length == 0 ? 0.0f : sample_rate / static_cast<float>(spectrum.length);
}

}  // namespace

// The power-weighted mean bin index times the bin width. Powers of 1 in bin 2 and 3 in bin 4 give
// (2 + 12) / 4 = 3.5 bins, about 164 Hz at 48000 Hz and length 1024. Silence gives 0.
float spectral_centroid(const PowerSpectrum& spectrum, float sample_rate) {
  const float floor = counted_floor(spectrum.power);
  double total = 0.0, weighted = 0.0;
  for (std::size_t k = 0; k < spectrum.power.size(); ++k) {
    const double p = counted(spectrum.power[k], floor);
    total += p;
    weighted += p * static_cast<double>(k);
  }
  if (!(total > 0.0)) return 0.0f;
  return static_cast<float>(weighted / total * static_cast<double>(bin_width(spectrum, sample_rate)));
}

// Frequency of the first bin at which the running power reaches `fraction` of the total. Powers 1,
// 6, 2, 1 at 0.85 need 8.5; the sums run 1, 7, 9, so bin 2 answers.
float spectral_rolloff(const PowerSpectrum& spectrum, float sample_rate, float fraction) {
  const float floor = counted_floor(spectrum.power);
  double total = 0.0;
  for (const float p : spectrum.power) total += counted(p, floor);
  if (!(total > 0.0)) return 0.0f;
  const double threshold = static_cast<double>(std::clamp(fraction, 0.0f, 1.0f)) * total;
  const float w = bin_width(spectrum, sample_rate);
  double sum = 0.0;
  for (std::size_t k = 0; k < spectrum.power.size(); ++k) {
    sum += counted(spectrum.power[k], floor);
    if (sum >= threshold) return static_cast<float>(k) * w;
  }
  // Reached when no comparison held, as with a NaN fraction. The total above 0 proves there is at
  // least one bin, so the subtraction cannot wrap.
  return static_cast<float>(spectrum.power.size() - 1) * w;
}

ProbeScalars summary_scalars(std::span<const float> samples, const PowerSpectrum& spectrum, float sample_rate) {
  ProbeScalars s;
  if (!samples.empty()) {
    // In double: the square of a finite float, summed over any buffer, stays finite, and the
    // root of its mean is at most the peak, so fits a float again.
    double sum = 0.0;
    for (const float x : samples) {
      // A NaN sample never becomes the peak, but it does turn the sum, and so the RMS, into NaN.
      if (std::fabs(x) > s.peak) s.peak = std::fabs(x);
      sum += static_cast<double>(x) * x;
    }
    s.rms = static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
    // A NaN rms fails the test and keeps its crest at the ratio's floor, as the formula does.
    if (s.rms >= 1e-9f) {
      // A peak of 1 over an RMS of 0.5 gives about 6 dB. Near silence skips this division and
      // keeps the field's default.
      s.crest_factor_db = 20.0f * std::log10(std::max(s.peak / s.rms, 1e-9f));
    } else if (std::isnan(s.rms)) {
      s.crest_factor_db = 20.0f * std::log10(1e-9f);
    }
  }
  s.spectral_centroid_hz = spectral_centroid(spectrum, sample_rate);
  s.spectral_rolloff_85_hz = spectral_rolloff(spectrum, sample_rate, 0.85f);
  return s;
}

ProbeSummary summarize_buffer(std::span<const float> samples, float sample_rate, std::string tap, std::size_t bands,
                              bool attach_pcm) {
  const std::span<const float> measured = samples.first(std::min(samples.size(), kMaxAnalysedSamples));
  ProbeSummary out;
  // A huge finite sample (1e30, say) would overflow a bin's power in single precision: the
  // spectrum is then taken of the samples scaled down by a power of two (exactly) and read back
  // at their level. Centroid and roll-off do not depend on the scale.
  float peak = 0.0f;
  for (const float x : measured) peak = std::max(peak, std::fabs(x));
  float scale = 1.0f;
  std::vector<float> scaled;
  if (peak > 0x1p20f && std::isfinite(peak)) {
    scale = std::ldexp(1.0f, std::ilogb(peak) + 1);
    scaled.reserve(measured.size());
    for (const float x : measured) scaled.push_back(x / scale);
  }
  // An empty `scaled` means no scaling was needed, and the samples are then read in place without
  // a copy.
  const PowerSpectrum spectrum = audio_node::averaged_power_spectrum(scaled.empty() ? measured : std::span<const float>(scaled));
  // For a peak of 1e30 the scale is 2^100, which brings the peak to about 0.79; passing the scale
  // here restores the band levels.
  out.spectrum = spectrum_bands_of(spectrum, sample_rate, bands, scale);
  // Takes the unscaled samples, so peak and RMS need no correction.
  out.scalars = summary_scalars(measured, spectrum, sample_rate);
  out.sample_rate = saturate_u32(sample_rate);
  out.num_samples = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), 4294967295u));
  // The test also turns away a NaN rate. Fractions of a millisecond are dropped.
  out.duration_ms = sample_rate > 0.0f
                        ? saturate_u32(static_cast<float>(samples.size()) / sample_rate * 1000.0f)
                        : 0;
  out.tap = std::move(tap);
  if (attach_pcm) {
    out.pcm_f32_b64 = pcm_f32_base64(samples);
    out.pcm_layout = "mono_f32";
  }
  return out;
}

// Shifts put the low byte first whatever the host's byte order: 1.0 becomes 00 00 80 3F, or
// "AACAPw==". Bits are copied unchanged, NaN included.
std::string pcm_f32_base64(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto u = std::bit_cast<std::uint32_t>(samples[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>((u >> (8 * b)) & 0xFF);
  }
  return json::base64_encode(bytes);
}

// Writes members only, so the caller must hold an object open and may add its own beside them.
void write_probe_summary_fields(const ProbeSummary& s, json::TextWriter& w) {
  w.key("sample_rate");
  w.u64(s.sample_rate);
  w.key("num_samples");
  w.u64(s.num_samples);
  w.key("channels");
  w.u64(s.channels);
  w.key("duration_ms");
  w.u64(s.duration_ms);
  w.key("tap");
  w.string(s.tap);
  w.key("scalars");
  w.begin_object();
  w.key("peak");
  w.f32(s.scalars.peak);
  w.key("rms");
  w.f32(s.scalars.rms);
  w.key("crest_factor_db");
  w.f32(s.scalars.crest_factor_db);
  w.key("spectral_centroid_hz");
  w.f32(s.scalars.spectral_centroid_hz);
  w.key("spectral_rolloff_85_hz");
  w.f32(s.scalars.spectral_rolloff_85_hz);
  w.end_object();
  // Optional members are left out when absent, not written as null; an idle peak of 0 is still
  // written.
  if (s.idle_peak) {
    w.key("idle_peak");
    w.f32(*s.idle_peak);
  }
  w.key("spectrum");
  w.begin_object();
  w.key("bin_hz");
  w.f32_list(s.spectrum.bin_hz);
  w.key("bin_db_0_1");
  w.f32_list(s.spectrum.bin_db_0_1);
  w.end_object();
  if (s.pcm_f32_b64) {
    w.key("pcm_f32_b64");
    w.string(*s.pcm_f32_b64);
  }
  if (s.pcm_layout) {
    w.key("pcm_layout");
    w.string(*s.pcm_layout);
  }
  if (s.replaced_samples) {
    w.key("replaced_samples");
    w.u64(*s.replaced_samples);
  }
}

void write_probe_summary(const ProbeSummary& s, json::TextWriter& w) {
  w.begin_object();
  write_probe_summary_fields(s, w);
  w.end_object();
}

std::string probe_summary_text(const ProbeSummary& s) {
  std::string out;
  json::TextWriter w(out);
  write_probe_summary(s, w);
  return out;
}

}  // namespace kivel::audio_probe
