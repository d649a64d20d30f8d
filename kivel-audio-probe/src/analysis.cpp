#include "kivel/audio_probe/analysis.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "kivel/json/base64.hpp"

namespace kivel::audio_probe {
namespace {

std::uint32_t saturate_u32(float v) {
  if (!(v > 0.0f)) return 0;
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

SpectrumBands analyze_spectrum(std::span<const float> samples, float sample_rate, std::size_t bands) {
  samples = samples.first(std::min(samples.size(), kMaxAnalysedSamples));
  const std::size_t n = samples.size();
  const std::size_t size = std::bit_ceil(std::max<std::size_t>(n, 2));
  audio_node::ForwardFft plan(size);
  const std::span<float> in = plan.input();
  if (!in.empty()) {
    const float span = static_cast<float>(n);
    for (std::size_t i = 0; i < n; ++i) {
      in[i] = samples[i] * (0.5f - 0.5f * std::cos(6.2831855f * static_cast<float>(i) / span));
    }
  }
  if (!plan.run()) {
    // No plan (memory): the bands of a silent buffer of that length.
    const std::vector<std::complex<float>> silent(size / 2 + 1);
    return band_spectrum(silent, sample_rate, size, bands);
  }
  return band_spectrum(plan.output(), sample_rate, size, bands);
}

float spectral_rolloff(std::span<const float> m, std::span<const float> f, float fraction) {
  const std::size_t count = std::min(m.size(), f.size());
  if (count == 0) return 0.0f;
  float total = 0.0f;
  for (std::size_t i = 0; i < count; ++i) total += m[i] * m[i];
  if (!(total >= 1e-9f)) return 0.0f;
  const float threshold = std::clamp(fraction, 0.0f, 1.0f) * total;
  float sum = 0.0f;
  for (std::size_t i = 0; i < count; ++i) {
    sum += m[i] * m[i];
    if (sum >= threshold) return f[i];
  }
  return f[count - 1];
}

ProbeScalars summary_scalars(std::span<const float> samples, const SpectrumBands& bands) {
  ProbeScalars s;
  if (!samples.empty()) {
    float sum = 0.0f;
    for (const float x : samples) {
      if (std::fabs(x) > s.peak) s.peak = std::fabs(x);
      sum += x * x;
    }
    s.rms = std::sqrt(sum / static_cast<float>(samples.size()));
    // A NaN rms fails the test and keeps its crest at the ratio's floor, as the formula does.
    if (s.rms >= 1e-9f) {
      s.crest_factor_db = 20.0f * std::log10(std::max(s.peak / s.rms, 1e-9f));
    } else if (std::isnan(s.rms)) {
      s.crest_factor_db = 20.0f * std::log10(1e-9f);
    }
  }
  float total = 0.0f, weighted = 0.0f;
  for (std::size_t i = 0; i < bands.magnitude.size() && i < bands.bin_hz.size(); ++i) {
    total += bands.magnitude[i];
    weighted += bands.magnitude[i] * bands.bin_hz[i];
  }
  s.spectral_centroid_hz = total < 1e-9f ? 0.0f : weighted / total;
  s.spectral_rolloff_85_hz = spectral_rolloff(bands.magnitude, bands.bin_hz, 0.85f);
  return s;
}

ProbeSummary summarize_buffer(std::span<const float> samples, float sample_rate, std::string tap, std::size_t bands,
                              bool attach_pcm) {
  const std::span<const float> measured = samples.first(std::min(samples.size(), kMaxAnalysedSamples));
  ProbeSummary out;
  out.spectrum = analyze_spectrum(measured, sample_rate, bands);
  out.scalars = summary_scalars(measured, out.spectrum);
  out.sample_rate = saturate_u32(sample_rate);
  out.num_samples = static_cast<std::uint32_t>(std::min<std::size_t>(samples.size(), 4294967295u));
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

std::string pcm_f32_base64(std::span<const float> samples) {
  std::vector<std::uint8_t> bytes(samples.size() * 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto u = std::bit_cast<std::uint32_t>(samples[i]);
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<std::uint8_t>((u >> (8 * b)) & 0xFF);
  }
  return json::base64_encode(bytes);
}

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
