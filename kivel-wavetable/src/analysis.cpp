// Wavetable analysis: per-frame measurements of rendered cycles and the
// table's movement across the morph. Sums run in f32 except the partial
// magnitudes, which are summed in f64.

#include "kivel/wavetable/analysis.hpp"

#include <algorithm>
#include <cmath>

#include "cycle_sine_table.hpp"

namespace kivel::wavetable {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// round(v * 10^d) / 10^d in f32, halves away from zero; + 0 turns a rounded
// -0 into 0 so no value reads "-0.0".
float round_to(float v, int decimals) {
  float scale = 1.0f;
  for (int i = 0; i < decimals; ++i) scale *= 10.0f;
  return std::round(v * scale) / scale + 0.0f;
}

// |sum_i x_i e^(-j 2 pi i k / n)| / n for k = 1 .. count. A cycle of the
// rendered length reads the shared sine table (cosine a quarter cycle on);
// any other length builds its own.
//
// A magnitude below 1e-12 of the peak sample is 0: 32-bit samples cannot hold
// a partial that quiet beside that peak, so it is the sums' rounding residue,
// and normalised to the loudest it would paint a constant cycle as a full
// spectrum.
std::vector<float> partial_magnitudes(std::span<const float> x, std::size_t count, float peak) {
  const std::size_t n = x.size();
  std::vector<double> own_sin;
  std::vector<double> own_cos;
  const double* sin_at = nullptr;
  const double* cos_at = nullptr;
  std::size_t quarter = 0;
  if (n == kCycleLength) {
    sin_at = cycle_sine_table().data();
    quarter = kCycleLength / 4;
  } else if (count > 0) {
    own_sin.resize(n);
    own_cos.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      const double phase = kTwoPi * static_cast<double>(i) / static_cast<double>(n);
      own_sin[i] = std::sin(phase);
      own_cos[i] = std::cos(phase);
    }
    sin_at = own_sin.data();
    cos_at = own_cos.data();
  }
  std::vector<float> m(count);
  for (std::size_t k = 1; k <= count; ++k) {
    double re = 0.0;
    double im = 0.0;
    std::size_t at = 0;  // i * k mod n
    for (std::size_t i = 0; i < n; ++i) {
      const double xi = static_cast<double>(x[i]);
      const double c = cos_at ? cos_at[at] : sin_at[(at + quarter) & (kCycleLength - 1)];
      re += xi * c;
      im -= xi * sin_at[at];
      at += k;
      if (at >= n) at -= n;
    }
    const double magnitude = std::hypot(re, im) / static_cast<double>(n);
    m[k - 1] = magnitude < 1e-12 * static_cast<double>(peak) ? 0.0f : static_cast<float>(magnitude);
  }
  return m;
}

// Least-squares slope of partial level (dB) against octave over the partials
// within 60 dB of the loudest; 0 with fewer than two of them.
float rolloff(const std::vector<float>& m, float loudest) {
  if (!(loudest > 0.0f)) return 0.0f;
  std::vector<float> xs;
  std::vector<float> ys;
  for (std::size_t k = 1; k <= m.size(); ++k) {
    if (!(m[k - 1] > 0.001f * loudest)) continue;
    xs.push_back(std::log2(static_cast<float>(k)));
    ys.push_back(20.0f * std::log10(m[k - 1]));
  }
  if (xs.size() < 2) return 0.0f;
  float mx = 0.0f;
  float my = 0.0f;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    mx += xs[i];
    my += ys[i];
  }
  mx /= static_cast<float>(xs.size());
  my /= static_cast<float>(xs.size());
  float sxx = 0.0f;
  float sxy = 0.0f;
  for (std::size_t i = 0; i < xs.size(); ++i) {
    sxx += (xs[i] - mx) * (xs[i] - mx);
    sxy += (xs[i] - mx) * (ys[i] - my);
  }
  return sxx > 0.0f ? round_to(sxy / sxx, 1) : 0.0f;
}

}  // namespace

FrameAnalysis analyze_frame(std::span<const float> x, double position) {
  FrameAnalysis f;
  f.position = position;
  const std::size_t n = x.size();
  const float s = n == 0 ? 1.0f : static_cast<float>(n);
  float sum = 0.0f;
  float sum_sq = 0.0f;
  float peak = 0.0f;
  for (float v : x) {
    sum += v;
    sum_sq += v * v;
    peak = std::max(peak, std::fabs(v));
  }
  f.dc = round_to(sum / s, 4);
  f.peak = round_to(peak, 4);
  f.rms = round_to(std::sqrt(sum_sq / s), 4);
  f.wrap_step = n == 0 ? 0.0f : round_to(std::fabs(x[0] - x[n - 1]), 4);

  const std::size_t count = std::min((n == 0 ? 1 : n) / 2, kAnalysisPartials);
  const std::vector<float> m = partial_magnitudes(x, count, peak);

  float energy = 0.0f;
  float weighted = 0.0f;
  float loudest = 0.0f;
  float even = 0.0f;
  float odd = 0.0f;
  for (std::size_t k = 1; k <= count; ++k) {
    const float e = m[k - 1] * m[k - 1];
    energy += e;
    weighted += static_cast<float>(k) * e;
    loudest = std::max(loudest, m[k - 1]);
    if (k >= 2) (k % 2 == 0 ? even : odd) += e;
  }
  if (energy > 0.0f) {
    f.centroid = round_to(weighted / energy, 2);
    f.fundamental_share = round_to(m[0] * m[0] / energy, 4);
  }
  f.harmonics.resize(count);
  for (std::size_t k = 0; k < count; ++k) f.harmonics[k] = loudest > 0.0f ? round_to(m[k] / loudest, 4) : m[k];
  if (count >= 2 && even + odd > 1e-12f) f.odd_even_balance = round_to(odd / (even + odd), 4);
  f.rolloff_db_per_octave = rolloff(m, loudest);
  return f;
}

std::expected<TableAnalysis, RecipeError> analyze_table(const Recipe& recipe, std::size_t frame_count) {
  const std::size_t count = std::clamp<std::size_t>(frame_count, 2, kMaxAnalysisFrames);
  TableAnalysis t;
  t.frames.reserve(count);
  t.cycles.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double position = static_cast<double>(i) / static_cast<double>(count - 1);
    auto cycle = recipe.render_cycle(position);
    if (!cycle) return std::unexpected(std::move(cycle.error()));
    t.frames.push_back(analyze_frame(*cycle, position));
    t.cycles.push_back(std::move(*cycle));
  }

  // Movement is taken from the rounded frame values, as a reader of them would.
  TableMovement& mv = t.movement;
  mv.centroid_min = mv.centroid_max = t.frames[0].centroid;
  mv.rms_min = mv.rms_max = t.frames[0].rms;
  float flux = 0.0f;
  for (std::size_t f = 0; f < count; ++f) {
    const FrameAnalysis& a = t.frames[f];
    mv.centroid_min = std::min(mv.centroid_min, a.centroid);
    mv.centroid_max = std::max(mv.centroid_max, a.centroid);
    mv.rms_min = std::min(mv.rms_min, a.rms);
    mv.rms_max = std::max(mv.rms_max, a.rms);
    if (f + 1 == count) break;
    const auto& h0 = a.harmonics;
    const auto& h1 = t.frames[f + 1].harmonics;
    float d = 0.0f;
    for (std::size_t k = 0; k < std::min(h0.size(), h1.size()); ++k) d += std::fabs(h0[k] - h1[k]);
    flux += d / (h0.empty() ? 1.0f : static_cast<float>(h0.size()));
  }
  flux /= static_cast<float>(count - 1);
  mv.moving = flux > 1e-4f || (mv.centroid_max - mv.centroid_min) > 0.001f;
  mv.centroid_min = round_to(mv.centroid_min, 2);
  mv.centroid_max = round_to(mv.centroid_max, 2);
  mv.spectral_flux = round_to(flux, 4);
  mv.rms_min = round_to(mv.rms_min, 4);
  mv.rms_max = round_to(mv.rms_max, 4);
  return t;
}

void write_frame_analysis(json::TextWriter& w, const FrameAnalysis& f) {
  w.begin_object();
  w.key("position");
  w.f64(f.position);
  w.key("dc");
  w.f32(f.dc);
  w.key("peak");
  w.f32(f.peak);
  w.key("rms");
  w.f32(f.rms);
  w.key("wrap_step");
  w.f32(f.wrap_step);
  w.key("harmonics");
  w.f32_list(f.harmonics);
  w.key("centroid");
  w.f32(f.centroid);
  w.key("fundamental_share");
  w.f32(f.fundamental_share);
  w.key("odd_even_balance");
  w.f32(f.odd_even_balance);
  w.key("rolloff_db_per_octave");
  w.f32(f.rolloff_db_per_octave);
  w.end_object();
}

void write_table_movement(json::TextWriter& w, const TableMovement& m) {
  w.begin_object();
  w.key("centroid_min");
  w.f32(m.centroid_min);
  w.key("centroid_max");
  w.f32(m.centroid_max);
  w.key("spectral_flux");
  w.f32(m.spectral_flux);
  w.key("rms_min");
  w.f32(m.rms_min);
  w.key("rms_max");
  w.f32(m.rms_max);
  w.key("moving");
  w.boolean(m.moving);
  w.end_object();
}

void write_table_analysis(json::TextWriter& w, const TableAnalysis& t) {
  w.begin_object();
  w.key("frames");
  w.begin_array();
  for (const auto& f : t.frames) write_frame_analysis(w, f);
  w.end_array();
  w.key("movement");
  write_table_movement(w, t.movement);
  w.end_object();
}

std::string table_analysis_to_json(const TableAnalysis& t) {
  std::string out;
  json::TextWriter w(out);
  write_table_analysis(w, t);
  return out;
}

}  // namespace kivel::wavetable
