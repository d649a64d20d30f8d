// Readying a decoded sample for a spec: root pitch, sustain loop and the size cap of its text.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivel/audio_probe/wav.hpp"

namespace kivel::audio_probe {
namespace {

// Rates to counts truncate toward zero; negative products give 0.
std::uint64_t trunc_count(double v) { return v > 0.0 ? static_cast<std::uint64_t>(v) : 0; }
std::uint64_t round_count(double v) { return v > 0.0 ? static_cast<std::uint64_t>(std::round(v)) : 0; }
std::uint64_t floor_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// True where the wave crosses zero upwards between e - 1 and e; needs 1 <= e < x.size(). Both loop
// ends sit on such crossings, so the jump back lands at a like point of the wave.
bool rising(std::span<const float> x, std::uint64_t e) { return x[e - 1] <= 0.0f && 0.0f < x[e]; }

}  // namespace

SampleTooLarge SampleTooLarge::for_samples(std::uint64_t n) noexcept {
  // 4 * ceil(2n / 3) characters of base64; n is a frame count from a header, far below overflow.
  const std::uint64_t chars = 4 * ((2 * n + 2) / 3);
  // Whole mebibytes, rounded down: 6,000,000 samples make 16,000,000 characters, shown as 15.
  return SampleTooLarge{chars >> 20};
}

std::string SampleTooLarge::message() const {
  return fmt::format("sample too large to embed: {} MB (cap 10 MB) — use a shorter or lower-rate clip", mebibytes);
}

// Finds the lag at which the sound best repeats itself and turns that period into a frequency. At
// 48 kHz it needs 4800 samples, looks at 2880 of them and tries lags 48 to 959, roughly 1000 down
// to 50 Hz.
std::optional<double> detect_root_hz(std::span<const float> samples, double r) {
  const std::uint64_t n = samples.size();
  if (!(r > 0.0) || n < trunc_count(0.1 * r)) return std::nullopt;
  // Starting a quarter of the way in passes over the onset, where the wave is least steady.
  const std::uint64_t start = n / 4;
  const std::uint64_t w = std::min(trunc_count(0.06 * r), n - start);
  if (w < 256) return std::nullopt;
  const std::span<const float> s = samples.subspan(start, w);
  double energy = 0.0;
  for (const float v : s) energy += static_cast<double>(v) * v;
  if (!(energy > 1e-9)) return std::nullopt;
  const std::uint64_t lo = trunc_count(r / 1000.0);
  const std::uint64_t hi = std::min(w / 2, trunc_count(r / 50.0));
  if (lo < 2 || lo >= hi) return std::nullopt;
  const auto acf = [&](std::uint64_t lag) {
    double sum = 0.0;
    for (std::uint64_t i = 0; i + lag < w; ++i) sum += static_cast<double>(s[i]) * s[i + lag];
    return sum;
  };
  double best_c = 0.0;
  std::uint64_t best = 0;
  bool found = false;
  for (std::uint64_t lag = lo; lag < hi; ++lag) {
    // Longer lags sum fewer products but are divided by the same whole-window energy. That favours
    // the shorter of two equally good lags, so the true period tends to beat its multiples.
    const double c = acf(lag) / energy;
    if (c > best_c) {
      best_c = c;
      best = lag;
      found = true;
    }
  }
  // A best lag on either edge may be the flank of a peak outside the range, and the refinement
  // below needs both neighbours. Under 0.6 the sound counts as unpitched.
  if (!found || best_c < 0.6 || best == lo || best + 1 >= hi) return std::nullopt;
  const auto a = static_cast<float>(acf(best - 1));
  const auto b = static_cast<float>(acf(best));
  const auto c = static_cast<float>(acf(best + 1));
  const float d = a - 2.0f * b + c;
  // Vertex of the parabola through the three points, for a period finer than one sample: a = 0.8,
  // b = 1, c = 0.9 give d = -0.3 and a shift of about +0.17.
  const float shift = std::fabs(d) > 1e-9f ? 0.5f * (a - c) / d : 0.0f;
  const double period = static_cast<double>(best) + static_cast<double>(shift);
  if (!(period > 0.0)) return std::nullopt;
  return r / period;
}

// Picks the longest loud stretch, puts the loop end on a late rising crossing in it, then seeks
// the start whose preceding wave best resembles the one before the end. Gives nullopt as soon as a
// stage finds no candidate.
std::optional<dsp_ir::SampleLoop> find_sustain_loop(std::span<const float> x, double r, std::optional<double> root) {
  const std::uint64_t n = x.size();
  if (!(r > 0.0) || n < trunc_count(0.4 * r)) return std::nullopt;
  std::uint64_t w = round_count(0.01 * r);
  // The window is about 10 ms and the hop below about 5 ms, 480 and 240 samples at 48 kHz. The hop
  // is held to the window's length, so no samples fall between two windows.
  w = std::min<std::uint64_t>(std::max<std::uint64_t>(std::min(std::max<std::uint64_t>(w, 64), n), 1), 4096);
  std::uint64_t h = round_count(0.005 * r);
  h = std::min<std::uint64_t>(std::min(std::max<std::uint64_t>(h, 32), w), 2048);

  // Prefix sums of x², so every window and level sum is two lookups.
  std::vector<double> sq(n + 1, 0.0);
  for (std::uint64_t i = 0; i < n; ++i) sq[i + 1] = sq[i] + static_cast<double>(x[i]) * x[i];
  const auto energy = [&](std::uint64_t from, std::uint64_t to) { return std::max(sq[to] - sq[from], 0.0); };

  std::vector<double> env;
  for (std::uint64_t k = 0; k * h + w <= n; ++k) env.push_back(std::sqrt(energy(k * h, k * h + w) / static_cast<double>(w)));
  double peak = 0.0;
  for (const double e : env) peak = std::max(peak, e);
  if (!(peak > 1e-9)) return std::nullopt;
  const std::uint64_t m = std::max<std::uint64_t>(std::min(n / 4, w), 2);

  // Begins at the first window within 1% of the peak, which keeps a slow attack out of the
  // stretch.
  std::uint64_t k0 = 0;
  while (k0 < env.size() && env[k0] < 0.99 * peak) ++k0;
  const std::uint64_t min_run = trunc_count(0.1 * r);
  std::uint64_t best_a = 0, best_b = 0;
  bool have_run = false;
  for (std::uint64_t k = k0; k < env.size();) {
    if (env[k] < 0.7 * peak) {
      ++k;
      continue;
    }
    std::uint64_t b = k;
    while (b + 1 < env.size() && env[b + 1] >= 0.7 * peak) ++b;
    const std::uint64_t from = k * h, to = std::min(b * h + w, n);
    if (to - from >= min_run && (!have_run || to - from > best_b - best_a)) {
      best_a = from;
      best_b = to;
      have_run = true;
    }
    k = b + 1;
  }
  if (!have_run) return std::nullopt;
  const std::uint64_t A = best_a, B = best_b, L = B - A;
  if (L <= 2 * m) return std::nullopt;

  const std::uint64_t end_hi = std::min({A + 9 * L / 10, floor_sub(B, m), floor_sub(n, 1)});
  const std::uint64_t end_lo = A + m;
  if (end_lo > end_hi) return std::nullopt;
  std::optional<std::uint64_t> end;
  // Counts down from end_hi to end_lo inclusive; the decrement inside the test avoids unsigned
  // wrap. The two bounds keep e - 1 and e inside x.
  for (std::uint64_t e = end_hi + 1; e-- > end_lo;) {
    if (rising(x, e)) {
      end = e;
      break;
    }
  }
  if (!end) return std::nullopt;
  const std::uint64_t E = *end;

  std::uint64_t period = 0;
  if (root) {
    const double p = std::round(r / *root);
    if (std::isfinite(p) && p >= 2.0) period = static_cast<std::uint64_t>(std::min(p, 1e18));
  }
  // At least m, so that the m samples before S exist.
  const std::uint64_t s_lo = std::max(A + 3 * L / 10, m);
  const std::uint64_t s_hi = std::min(floor_sub(E, m), B);
  if (s_lo >= s_hi) return std::nullopt;

  // Playback jumps from E to S, so the samples leading up to E are compared with those leading up
  // to S.
  const std::span<const float> tail = x.subspan(E - m, m);
  const double tail_energy = energy(E - m, E);
  bool have_best = false;
  std::uint64_t best_s = 0;
  float best_score = 0.0f, best_corr = 0.0f;
  for (std::uint64_t S = s_lo; S < s_hi; ++S) {
    if (!rising(x, S)) continue;
    const double head_energy = energy(S - m, S);
    float corr = 0.0f;
    if (head_energy > 0.0 && tail_energy > 0.0) {
      const float* head = x.data() + (S - m);
      double dot = 0.0;
      for (std::uint64_t i = 0; i < m; ++i) dot += static_cast<double>(head[i]) * tail[i];
      corr = static_cast<float>(dot / (std::sqrt(head_energy) * std::sqrt(tail_energy)));
    }
    // Level and period factor are at most 1: a correlation under the best score cannot win.
    if (have_best && best_score >= corr) continue;
    const float level = std::clamp(
        static_cast<float>(std::sqrt(energy(S, E) / static_cast<double>(E - S)) / peak), 0.0f, 1.0f);
    float factor = 1.0f;
    if (period >= 2) {
      const std::uint64_t len = E - S;
      // Nearest whole number of periods, at least one. With a period of 100, a length of 1020 is
      // 20 away from 1000 and gets a factor of 0.8.
      const std::uint64_t k = std::max<std::uint64_t>((len + period / 2) / period, 1) * period;
      const double diff = len > k ? static_cast<double>(len - k) : static_cast<double>(k - len);
      factor = static_cast<float>(std::max(1.0 - diff / static_cast<double>(period), 0.0));
    }
    const float score = level * corr * factor;
    if (!have_best || score > best_score) {
      have_best = true;
      best_s = S;
      best_score = score;
      best_corr = corr;
    }
  }
  if (!have_best || best_corr <= 0.5f) return std::nullopt;
  return dsp_ir::SampleLoop::clamp_to(best_s, E, n);
}

std::expected<dsp_ir::SampleData, SampleTooLarge> prepare_sample_for_embedding(dsp_ir::SampleData sample,
                                                                               const EmbedOptions& options) {
  std::span<const float> x(*sample.samples);
  // Root and loop are found in the audio as it is embedded, clamped to -1..1: one huge sample
  // would otherwise outweigh the whole envelope and leave no steady stretch to loop.
  std::vector<float> clamped;
  if (options.analyze && std::ranges::any_of(x, [](float v) { return !(std::fabs(v) <= 1.0f); })) {
    clamped.reserve(x.size());
    for (const float v : x) clamped.push_back(std::isnan(v) ? 0.0f : std::clamp(v, -1.0f, 1.0f));
    // x now views clamped, which is declared outside this block so that it outlives it. The sample
    // itself isn't altered.
    x = clamped;
  }
  if (options.analyze) {
    std::optional<double> root = options.root_hz && *options.root_hz > 0.0 ? options.root_hz
                                                                           : detect_root_hz(x, sample.rate);
    std::optional<dsp_ir::SampleLoop> loop;
    if (!options.no_loop) {
      // One end alone is not enough; the search runs instead.
      if (options.loop_start && options.loop_end) {
        loop = dsp_ir::SampleLoop::clamp_to(*options.loop_start, *options.loop_end, x.size());
      } else {
        loop = find_sustain_loop(x, sample.rate, root);
      }
    }
    // Written even when empty, so an analysed sample loses a loop or root it came with if none is
    // found; without analyze both are kept.
    sample.loop_region = loop;
    sample.root_hz = root;
  }
  if (sample.frames() > kMaxEmbedSamples) return std::unexpected(SampleTooLarge::for_samples(sample.frames()));
  return sample;
}

}  // namespace kivel::audio_probe
