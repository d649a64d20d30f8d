/*
 * Scores how closely a rendered sound matches a reference. compare_with_reference summarises both
 * buffers, derives a spectral and an envelope similarity plus differences in level, brightness and
 * attack, and folds them into one match score; write_field_compare_report puts such a report into
 * JSON. The functions share no state. Differences are render minus reference, so a positive
 * centroid delta means the render is brighter.
 */
#include "kivel/audio_probe/compare.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace kivel::audio_probe {
namespace {

// Falls in a straight line from 1 at no difference to 0 at a difference of scale or more: 500 Hz
// off on a scale of 2000 gives 0.75.
float delta_score(float delta, float scale) {
  const float s = 1.0f - std::fabs(delta) / scale;
  // A NaN delta stays NaN: a broken measurement must not read as a match.
  return std::isnan(s) ? s : std::clamp(s, 0.0f, 1.0f);
}

// The floor puts silence at -180 dB instead of minus infinity, so two silent buffers differ by 0.
float level_db(float rms) { return 20.0f * std::log10(std::max(rms, 1e-9f)); }

}  // namespace

float cosine_similarity(std::span<const float> a, std::span<const float> b) {
  const std::size_t m = std::min(a.size(), b.size());
  if (m == 0) return 0.0f;
  double dot = 0.0, ea = 0.0, eb = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    ea += static_cast<double>(a[i]) * a[i];
    eb += static_cast<double>(b[i]) * b[i];
  }
  // Near-silent input has no direction to compare, so it scores 0, even against itself.
  if (ea < 1e-12 || eb < 1e-12) return 0.0f;
  const auto c = static_cast<float>(dot / (std::sqrt(eb) * std::sqrt(ea)));
  return std::isnan(c) ? c : std::clamp(c, 0.0f, 1.0f);
}

std::array<float, 24> rms_envelope(std::span<const float> x) {
  std::array<float, 24> env{};
  const std::size_t n = x.size();
  if (n == 0) return env;
  for (std::size_t k = 0; k < 24; ++k) {
    const std::size_t start = n * k / 24;
    // Takes at least one sample: with n = 10, segments 0 and 1 both read sample 0, and the
    // division below is never by zero.
    const std::size_t end = std::min(n, std::max(n * (k + 1) / 24, start + 1));
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
    env[k] = static_cast<float>(std::sqrt(sum / static_cast<double>(end - start)));
  }
  float mx = 0.0f;
  for (const float v : env) {
    if (v > mx) mx = v;
  }
  if (mx > 1e-9f) {
    for (float& v : env) v /= mx;
  }
  return env;
}

float attack_time_ms(std::span<const float> x, float sr) {
  const std::size_t n = x.size();
  if (n == 0 || !(sr > 0.0f)) return 0.0f;
  const float chunk_f = std::floor(0.005f * sr);
  // The cap keeps the float-to-integer conversion in range for huge or infinite rates; very low
  // rates fall back to one-sample chunks.
  const std::size_t c = chunk_f >= 1.0f ? static_cast<std::size_t>(std::min(chunk_f, 1e15f)) : 1;
  std::vector<float> chunks;
  chunks.reserve(n / c + 1);
  for (std::size_t start = 0; start < n; start += c) {
    const std::size_t end = std::min(n, start + c);
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
    chunks.push_back(static_cast<float>(std::sqrt(sum / static_cast<double>(end - start))));
  }
  float mx = 0.0f;
  for (const float v : chunks) {
    if (v > mx) mx = v;
  }
  if (mx < 1e-9f) return 0.0f;
  std::size_t m = 0;
  while (m < chunks.size() && !(chunks[m] >= 0.9f * mx)) ++m;
  // Resolution is one chunk of about 5 ms: at 48 kHz a chunk is 240 samples, so m = 3 gives 15 ms.
  return static_cast<float>(m * c) / sr * 1000.0f;
}

float match_score(float spectral, float envelope, const CompareDelta& d) {
  const float scores = delta_score(d.centroid_hz, 2000.0f) + delta_score(d.attack_ms, 200.0f) +
                       delta_score(d.rms_db, 12.0f) + delta_score(d.crest_db, 12.0f);
  // The four delta scores share a weight of 0.2, or 0.05 each. Spectral 0.8, envelope 0.9 and
  // delta scores summing to 3 give 0.4 + 0.27 + 0.15 = 0.82.
  return 0.5f * spectral + 0.3f * envelope + scores * 0.25f * 0.2f;
}

CompareOutcome compare_with_reference(std::span<const float> r, float sr_r, std::span<const float> d, float sr_d,
                                      std::size_t bands) {
  CompareOutcome out;
  out.reference = summarize_buffer(r, sr_r, "reference", bands, false);
  out.render = summarize_buffer(d, sr_d, "render", bands, false);
  CompareReport& rep = out.report;
  rep.spectral_similarity = cosine_similarity(out.reference.spectrum.bin_db_0_1, out.render.spectrum.bin_db_0_1);
  const std::array<float, 24> env_r = rms_envelope(r), env_d = rms_envelope(d);
  rep.envelope_similarity = cosine_similarity(env_r, env_d);
  const ProbeScalars& a = out.reference.scalars;
  const ProbeScalars& b = out.render.scalars;
  rep.delta.centroid_hz = b.spectral_centroid_hz - a.spectral_centroid_hz;
  // Reported only; match_score doesn't use it.
  rep.delta.rolloff_85_hz = b.spectral_rolloff_85_hz - a.spectral_rolloff_85_hz;
  rep.delta.rms_db = level_db(b.rms) - level_db(a.rms);
  rep.delta.crest_db = b.crest_factor_db - a.crest_factor_db;
  rep.delta.attack_ms = attack_time_ms(d, sr_d) - attack_time_ms(r, sr_r);
  rep.match_score = match_score(rep.spectral_similarity, rep.envelope_similarity, rep.delta);
  return out;
}

// Starts with a key, so the caller must already have an object open.
void write_field_compare_report(const CompareReport& rep, json::TextWriter& w) {
  w.key("report");
  w.begin_object();
  w.key("match_score");
  w.f32(rep.match_score);
  w.key("spectral_similarity");
  w.f32(rep.spectral_similarity);
  w.key("envelope_similarity");
  w.f32(rep.envelope_similarity);
  w.key("delta");
  w.begin_object();
  w.key("centroid_hz");
  w.f32(rep.delta.centroid_hz);
  w.key("rolloff_85_hz");
  w.f32(rep.delta.rolloff_85_hz);
  w.key("rms_db");
  w.f32(rep.delta.rms_db);
  w.key("crest_db");
  w.f32(rep.delta.crest_db);
  w.key("attack_ms");
  w.f32(rep.delta.attack_ms);
  w.end_object();
  w.end_object();
}

}  // namespace kivel::audio_probe
