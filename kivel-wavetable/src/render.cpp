// Recipe renderer: spectral gains on the harmonic series, additive synthesis
// of one 2048-sample cycle, and the shape modifiers that bend it in time.

#include <algorithm>
#include <array>
#include <cmath>

#include "cycle_sine_table.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::wavetable {
namespace {

// Renders a recipe into single cycles of samples. Recipe::render_cycle() takes the harmonic series
// of the base, multiplies it by the spectral gains and sums it with additive_cycle(), or samples a
// formula directly; the shape modifiers then run in list order on the result. render_frames()
// repeats this over evenly spaced positions. Levels are reset to a peak of 1 after synthesis and
// again after each shape modifier, so a modifier can assume its input is about in range.
// level_match_cycle() is a separate step that evens out loudness.
constexpr double kTwoPi = 6.283185307179586;

// Smooth step t^2 (3 - 2t) of t clamped to [0, 1].
double smooth(double t) {
  // Halfway stays halfway: 0.5 gives 0.5, while 0.25 gives about 0.16.
  t = std::clamp(t, 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Divides by the largest magnitude; below 1e-9 the cycle is silent. Extreme
// parameters (a tilt of thousands of dB per octave) can overflow a sum, so a
// non-finite sample counts as 0 rather than reaching an oscillator.
std::vector<float> peak_normalise(const std::vector<double>& x) {
  double peak = 0.0;
  for (double v : x) {
    if (std::isfinite(v)) peak = std::max(peak, std::fabs(v));
  }
  std::vector<float> out(x.size(), 0.0f);
  if (!(peak >= 1e-9)) return out;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::isfinite(x[i])) out[i] = static_cast<float>(x[i] / peak);
  }
  return out;
}

// x(e) read between floor(e) mod N and the next sample, wrapping to 0.
double read_linear(const std::vector<float>& x, double e) {
  // x must not be empty; the callers here return early in that case. With 2048 samples, e =
  // 2047.25 gives 0.75 of the last sample plus 0.25 of the first.
  const std::size_t n = x.size();
  if (!std::isfinite(e)) e = 0.0;
  const double fl = std::floor(e);
  const double t = e - fl;
  const double wrapped = std::fmod(fl, static_cast<double>(n));
  std::size_t i = wrapped < 0.0 ? 0 : static_cast<std::size_t>(wrapped);
  if (i >= n) i = 0;
  const std::size_t j = (i + 1 == n) ? 0 : i + 1;
  return (1.0 - t) * static_cast<double>(x[i]) + t * static_cast<double>(x[j]);
}

}  // namespace

// Built from its first quarter so that its symmetries hold exactly (zeros at
// 0 and pi, sin(pi - x) = sin(x), sin(-x) = -sin(x)).
const std::array<double, kCycleLength>& cycle_sine_table() {
  // Built once, on first use, and shared afterwards.
  static const std::array<double, kCycleLength> table = [] {
    constexpr std::size_t kQuarter = kCycleLength / 4;
    std::array<double, kCycleLength> t{};
    for (std::size_t k = 0; k <= kQuarter; ++k) {
      t[k] = std::sin(kTwoPi * static_cast<double>(k) / static_cast<double>(kCycleLength));
    }
    // Counts back down the first quarter: entry 513 copies 511, and entry 1024 copies the exact
    // zero at 0.
    for (std::size_t k = kQuarter + 1; k <= 2 * kQuarter; ++k) t[k] = t[2 * kQuarter - k];
    // Reads the half completed above, so it must come last: entry 1025 is minus entry 1023.
    for (std::size_t k = 2 * kQuarter + 1; k < kCycleLength; ++k) t[k] = -t[kCycleLength - k];
    return t;
  }();
  return table;
}

// harmonic counts from 1, as the tilt takes its logarithm.
double SpectralMod::gain(std::size_t harmonic, double pos) const {
  const double n = static_cast<double>(harmonic);
  struct Visitor {
    double n;
    double pos;
    double operator()(const HarmonicFilter& f) const {
      const double c = std::max(f.cutoff.at(pos), 1.0);
      // The lower limit keeps the divisions below away from zero.
      const double w = std::max(f.width.at(pos), 0.25);
      switch (f.mode) {
        // With cutoff 8 and width 4, harmonics up to 8 pass, 10 is halved and 12 is gone.
        case HarmonicFilterMode::Lowpass: return smooth((c + w - n) / w);
        case HarmonicFilterMode::Highpass: return smooth((n - c + w) / w);
        case HarmonicFilterMode::Bandpass: return smooth((w - std::fabs(n - c)) / w);
        case HarmonicFilterMode::Comb: {
          const double h = w / 2.0;
          // Nearest multiple of the cutoff, at least the first. With cutoff 4 and width 2,
          // harmonic 8 passes in full and 9 drops to the floor of 0.15.
          const double r = std::max(std::round(n / c), 1.0);
          return 0.15 + 0.85 * smooth((h - std::fabs(n - r * c)) / h);
        }
      }
      return 1.0;
    }
    double operator()(const Formant& f) const {
      const double p1 = std::max(f.f1.at(pos), 1.0);
      const double p2 = std::max(f.f2.at(pos), 1.0);
      const double w = std::max(f.width.at(pos), 0.5);
      const double v = 2.0 * w * w;
      const double g = std::exp(-(n - p1) * (n - p1) / v) + 0.08 + 0.7 * std::exp(-(n - p2) * (n - p2) / v);
      // Coinciding peaks would add up to 1.78.
      return std::min(g, 1.5);
    }
    // log2(n) is the distance from the fundamental in octaves: at -6 dB per octave, harmonic 4
    // gets -12 dB, about 0.25.
    double operator()(const Tilt& t) const { return std::pow(10.0, std::log2(n) * t.db_per_octave.at(pos) / 20.0); }
  };
  return std::visit(Visitor{n, pos}, value);
}

void SpectralMod::apply(std::vector<double>& harmonics, double pos) const {
  const std::size_t count = std::min(harmonics.size(), kHarmonicCount);
  for (std::size_t n = 1; n <= count; ++n) harmonics[n - 1] *= gain(n, pos);
}

std::vector<float> additive_cycle(const std::vector<double>& harmonics) {
  const auto& table = cycle_sine_table();
  constexpr std::size_t kHalf = kCycleLength / 2;
  std::vector<double> acc(kCycleLength, 0.0);
  const std::size_t count = std::min(harmonics.size(), kHarmonicCount);
  // Every partial is an odd function of the phase, so only the first half of
  // the cycle is summed; the second half is its negated mirror.
  for (std::size_t n = 1; n <= count; ++n) {
    const double a = harmonics[n - 1];
    // Written as a negated comparison so that NaN is skipped as well.
    if (!(std::fabs(a) >= 1e-9)) continue;
    std::size_t k = n;
    for (std::size_t j = 1; j < kHalf; ++j) {
      acc[j] += a * table[k];
      // k is n * j wrapped to the table length. The mask works only for a power of two.
      k = (k + n) & (kCycleLength - 1);
    }
  }
  // Samples 0 and kHalf are left at 0, where a sine series crosses zero.
  for (std::size_t j = 1; j < kHalf; ++j) acc[kCycleLength - j] = -acc[j];
  return peak_normalise(acc);
}

std::vector<float> ShapeMod::apply(std::vector<float> x, double pos) const {
  struct Visitor {
    const std::vector<float>& x;
    double pos;
    std::vector<double> operator()(const Fold& f) const {
      // Drive 0 gives a factor of 1, which leaves samples within -1 to 1 unfolded.
      const double k = std::max(f.drive.at(pos), 0.0) * 3.0 + 1.0;
      std::vector<double> y(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        double u = std::fmod(static_cast<double>(x[i]) * k + 1.0, 4.0);
        // fmod keeps the sign of its input, so negative results are moved into 0 to 4. A sample of
        // 1 at factor 2 gives u = 3 and folds back to 0.
        if (u < 0.0) u += 4.0;
        y[i] = u > 2.0 ? 3.0 - u : u - 1.0;
      }
      return y;
    }
    std::vector<double> operator()(const Window& w) const {
      std::vector<double> y(kCycleLength, 0.0);
      if (x.empty()) return y;
      // Squeezes the whole cycle into the first part c and leaves the rest silent. At c = 0.5,
      // phase 0.25 reads the middle of the input.
      const double c = std::clamp(w.width.at(pos), 0.05, 1.0);
      const double n = static_cast<double>(x.size());
      for (std::size_t i = 0; i < kCycleLength; ++i) {
        const double phi = static_cast<double>(i) / static_cast<double>(kCycleLength);
        if (!(phi < c)) continue;
        const double d = phi / c;
        double v = read_linear(x, d * n);
        // Fades the first and last tenth of the window, so the ends meet the silence without a
        // step.
        if (w.shape == WindowShape::Cosine) v *= std::min(smooth(d / 0.1), smooth((1.0 - d) / 0.1));
        y[i] = v;
      }
      return y;
    }
    std::vector<double> operator()(const Warp& w) const {
      std::vector<double> y(kCycleLength, 0.0);
      if (x.empty()) return y;
      const double a = std::clamp(w.amount.at(pos), -1.0, 1.0);
      // The exponent runs from 0.25 to 4, and amount 0 gives 1, no change. At amount 1, phase 0.5
      // reads the input at 0.0625.
      const double q = std::pow(2.0, 2.0 * a);
      const double n = static_cast<double>(x.size());
      for (std::size_t i = 0; i < kCycleLength; ++i) {
        const double phi = static_cast<double>(i) / static_cast<double>(kCycleLength);
        const double warped = std::pow(phi, q);
        y[i] = read_linear(x, (warped - std::floor(warped)) * n);
      }
      return y;
    }
  };
  return peak_normalise(std::visit(Visitor{x, pos}, value));
}

std::expected<std::vector<float>, RecipeError> Recipe::render_cycle(double pos) const {
  std::vector<float> cycle;
  if (auto series = base.harmonics()) {
    for (const auto& m : spectral) m.apply(*series, pos);
    cycle = additive_cycle(*series);
  } else {
    // Checked before parsing, so this error wins over a faulty formula.
    if (!spectral.empty()) return std::unexpected(RecipeError{RecipeError::Kind::SpectralOnFormula, {}});
    const auto& text = std::get<Base::Formula>(base.value).formula;
    auto expr = parse_formula(text);
    if (!expr) return std::unexpected(RecipeError{RecipeError::Kind::Formula, std::move(expr.error())});
    std::vector<double> values(kCycleLength);
    cycle.resize(kCycleLength);
    float peak = 0.0f;
    for (std::size_t i = 0; i < kCycleLength; ++i) {
      // The position is fixed at 0, so a formula base gives the same cycle in every frame and only
      // shape modifiers can move it.
      double v = expr->eval(static_cast<double>(i) / static_cast<double>(kCycleLength), 0.0);
      if (!std::isfinite(v)) v = 0.0;
      values[i] = v;
      cycle[i] = static_cast<float>(v);
      peak = std::max(peak, std::fabs(cycle[i]));
    }
    if (!std::isfinite(peak)) {
      // A finite value beyond the 32-bit range turns infinite when narrowed
      // and the division would leave NaN; scale in 64 bits instead.
      cycle = peak_normalise(values);
    } else if (peak > 1e-9f) {
      for (float& s : cycle) s /= peak;
    }
  }
  for (const auto& m : shape) cycle = m.apply(std::move(cycle), pos);
  return cycle;
}

// At least two frames, so that count - 1 below is not zero.
std::size_t Recipe::frame_count(std::size_t count) { return std::clamp<std::size_t>(count, 2, 64); }

std::expected<std::vector<float>, RecipeError> Recipe::render_frame(std::size_t i, std::size_t count) const {
  count = frame_count(count);
  // The first frame sits at 0 and the last at 1: with 5 frames, frame 1 is at 0.25.
  return render_cycle(static_cast<double>(i) / static_cast<double>(count - 1));
}

std::expected<std::vector<std::vector<float>>, RecipeError> Recipe::render_frames(std::size_t count) const {
  count = frame_count(count);
  std::vector<std::vector<float>> frames;
  frames.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto frame = render_frame(i, count);
    // One failed frame discards those already rendered.
    if (!frame) return std::unexpected(std::move(frame.error()));
    frames.push_back(std::move(*frame));
  }
  return frames;
}

void level_match_cycle(std::vector<float>& cycle) {
  if (cycle.empty()) return;
  float sum = 0.0f;
  float peak = 0.0f;
  for (float s : cycle) {
    sum += s * s;
    peak = std::max(peak, std::fabs(s));
  }
  const float rms = std::sqrt(sum / static_cast<float>(cycle.size()));
  if (rms < 1e-9f || peak < 1e-9f) return;
  // Aims at an RMS of 0.25 but caps the peak at 1.4. A sine of peak 1 is scaled by about 0.35,
  // while a spiky cycle with RMS 0.05 and peak 1 gets 1.4 instead of 5.
  const float g = std::min(0.25f / rms, 1.4f / peak);
  for (float& s : cycle) s *= g;
}

}  // namespace kivel::wavetable
