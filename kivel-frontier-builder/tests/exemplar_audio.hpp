#pragma once
// Renders and measurements for the exemplar sound tests: a spec played on the engine the plug-in
// builds (stereo, with macro positions and an external key), and the few numbers the claims of a
// patch are stated in (levels, centroids, partials, correlation).

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/audio_node/spectrum_bands.hpp"
#include "kivel/audio_probe/analysis.hpp"
#include "kivel/runtime/context.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::frontier_builder::testing {

inline constexpr float kRate = 48000.0f;
inline constexpr std::size_t kBlock = 256;

struct Stereo {
  std::vector<float> left;
  std::vector<float> right;
  [[nodiscard]] std::vector<float> mid() const {
    std::vector<float> m(left.size());
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = 0.5f * (left[i] + right[i]);
    return m;
  }
};

// A macro held at a knob position (0..1) for a whole render.
struct MacroAt {
  std::string slot;
  double position = 0.5;
};

// A note struck at `on_s` and released at `off_s`.
struct NoteAt {
  std::uint8_t pitch = 60;
  double on_s = 0.0;
  double off_s = 1.0;
  float velocity = 0.8f;
};

// The engine the plug-in would build, its bridge moved to the macro positions.
inline runtime::EngineBuild build_at(const spec::KivelSpec& spec, std::span<const MacroAt> macros,
                                     std::vector<runtime::ExternalBusPtr> buses = {}) {
  runtime::EngineContext ctx;
  ctx.sample_rate = kRate;
  ctx.set_max_block(kBlock);
  ctx.external_buses = std::move(buses);
  auto build = runtime_synth::build_engine(spec, ctx, runtime::EngineShared::create());
  if (!build) return {};
  for (const MacroAt& m : macros) {
    for (const spec::ControlBinding& b : spec.controls.bindings) {
      if (b.slot.name() != m.slot) continue;
      for (const spec::ParamTarget& t : b.targets) {
        if (auto i = build->bridge->index_of(t.node_id.value, t.param)) {
          build->bridge->set_target(*i, static_cast<float>(t.value_at(m.position)));
        }
      }
    }
  }
  build->bridge->settle();
  return std::move(*build);
}

// An effect fed the same mono signal on both sides; `key` (when given) goes to external bus 0
// block by block, as the plug-in hands its auxiliary input over.
inline Stereo play_effect(const spec::KivelSpec& spec, std::span<const float> input, std::span<const MacroAt> macros = {},
                          std::span<const float> key = {}) {
  auto bus = dsp_exec::ExternalBus::create();
  runtime::EngineBuild build = build_at(spec, macros, {bus});
  Stereo out{std::vector<float>(input.size(), 0.0f), std::vector<float>(input.size(), 0.0f)};
  if (!build.engine) return out;
  std::vector<float> zeros(kBlock, 0.0f);
  for (std::size_t at = 0; at < input.size(); at += kBlock) {
    const std::size_t n = std::min(kBlock, input.size() - at);
    if (at < key.size()) {
      bus->write_mono(key.subspan(at, std::min(n, key.size() - at)));
    } else {
      bus->write_mono(std::span<const float>(zeros).first(n));
    }
    build.engine->process_stereo(input.data() + at, input.data() + at, out.left.data() + at, out.right.data() + at, n);
  }
  return out;
}

// An instrument playing notes for `seconds`; events take effect at the block that holds them.
inline Stereo play_notes(const spec::KivelSpec& spec, std::span<const NoteAt> notes, double seconds,
                         std::span<const MacroAt> macros = {}) {
  runtime::EngineBuild build = build_at(spec, macros);
  const auto total = static_cast<std::size_t>(seconds * kRate);
  Stereo out{std::vector<float>(total, 0.0f), std::vector<float>(total, 0.0f)};
  if (!build.engine) return out;
  std::vector<float> zeros(kBlock, 0.0f);
  for (std::size_t at = 0; at < total; at += kBlock) {
    const std::size_t n = std::min(kBlock, total - at);
    for (const NoteAt& note : notes) {
      const auto on = static_cast<std::size_t>(note.on_s * kRate);
      const auto off = static_cast<std::size_t>(note.off_s * kRate);
      if (on >= at && on < at + n) build.engine->note_on(note.pitch, note.velocity);
      if (off >= at && off < at + n) build.engine->note_off(note.pitch);
    }
    build.engine->process_stereo(zeros.data(), zeros.data(), out.left.data() + at, out.right.data() + at, n);
  }
  return out;
}

// ---- signals ----

inline std::vector<float> sine(double hz, double seconds, double level_db) {
  const double a = std::pow(10.0, level_db / 20.0);
  std::vector<float> s(static_cast<std::size_t>(seconds * kRate));
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i] = static_cast<float>(a * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate));
  }
  return s;
}

// Deterministic white noise, uniform in ±level.
inline std::vector<float> noise(double seconds, double level_db, std::uint32_t seed = 12345) {
  const double a = std::pow(10.0, level_db / 20.0);
  std::vector<float> s(static_cast<std::size_t>(seconds * kRate));
  std::uint32_t x = seed;
  for (float& v : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    v = static_cast<float>(a * (static_cast<double>(x) / 2147483647.5 - 1.0));
  }
  return s;
}

inline std::vector<float> impulse(double seconds) {
  std::vector<float> s(static_cast<std::size_t>(seconds * kRate), 0.0f);
  if (!s.empty()) s[0] = 1.0f;
  return s;
}

inline std::vector<float> concat(std::vector<float> a, std::span<const float> b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// ---- measurements ----

inline std::span<const float> window(std::span<const float> s, double from_s, double to_s) {
  const auto a = std::min(s.size(), static_cast<std::size_t>(from_s * kRate));
  const auto b = std::min(s.size(), static_cast<std::size_t>(to_s * kRate));
  return s.subspan(a, b > a ? b - a : 0);
}

inline double rms(std::span<const float> s) {
  if (s.empty()) return 0.0;
  double sum = 0.0;
  for (const float x : s) sum += static_cast<double>(x) * x;
  return std::sqrt(sum / static_cast<double>(s.size()));
}

inline double db(double amplitude) { return 20.0 * std::log10(std::max(amplitude, 1e-12)); }

inline double peak(std::span<const float> s) {
  double p = 0.0;
  for (const float x : s) p = std::max(p, static_cast<double>(std::fabs(x)));
  return p;
}

inline bool all_finite(std::span<const float> s) {
  return std::all_of(s.begin(), s.end(), [](float x) { return std::isfinite(x); });
}

inline double mean(std::span<const float> s) {
  if (s.empty()) return 0.0;
  double sum = 0.0;
  for (const float x : s) sum += x;
  return sum / static_cast<double>(s.size());
}

// 64 log-spaced bands of one periodic Hann window over the whole stretch, zero-padded to a power
// of two: the transform resolves a held note's partials, which these sound checks are tuned to.
inline audio_probe::SpectrumBands whole_stretch_bands(std::span<const float> s) {
  const std::size_t n = s.size();
  kivel::audio_node::ForwardFft fft(std::bit_ceil(std::max<std::size_t>(n, 2)));
  const std::vector<float> window = kivel::audio_node::periodic_hann_window(n);
  return kivel::audio_node::spectrum_bands(s, window, kRate, 64, fft);
}

// The magnitude-weighted mean band centre of a stretch.
inline double centroid(std::span<const float> s) {
  const auto bands = whole_stretch_bands(s);
  double total = 0.0, weighted = 0.0;
  for (std::size_t i = 0; i < bands.magnitude.size(); ++i) {
    total += bands.magnitude[i];
    weighted += static_cast<double>(bands.magnitude[i]) * bands.bin_hz[i];
  }
  return total < 1e-9 ? 0.0 : weighted / total;
}

// The share of the band power that lies in bands centred below `hz`.
inline double power_below(std::span<const float> s, double hz) {
  const auto bands = whole_stretch_bands(s);
  double low = 0.0, total = 0.0;
  for (std::size_t i = 0; i < bands.magnitude.size(); ++i) {
    const double p = static_cast<double>(bands.magnitude[i]) * bands.magnitude[i];
    total += p;
    if (bands.bin_hz[i] < hz) low += p;
  }
  return total > 0.0 ? low / total : 0.0;
}

// Amplitude of the partial at `hz`: a Hann-windowed transform evaluated at that one frequency.
inline double partial(std::span<const float> s, double hz) {
  double re = 0.0, im = 0.0, wsum = 0.0;
  const double n = static_cast<double>(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
    const double ph = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / kRate;
    re += w * s[i] * std::cos(ph);
    im -= w * s[i] * std::sin(ph);
    wsum += w;
  }
  return wsum > 0.0 ? 2.0 * std::hypot(re, im) / wsum : 0.0;
}

// The strongest partial within ±`cents` of `hz` (detuned layers spread their energy).
inline double partial_near(std::span<const float> s, double hz, double cents = 40.0) {
  double best = 0.0;
  for (int k = -8; k <= 8; ++k) {
    best = std::max(best, partial(s, hz * std::pow(2.0, cents * k / 8.0 / 1200.0)));
  }
  return best;
}

// Amplitude of everything within ±`cents` of `hz`: the partials on the transform's bin grid,
// their power summed (a lone sine reads its own amplitude: the window spreads it over three bins
// whose powers add up to 1.5 times its own).
inline double band_level(std::span<const float> s, double hz, double cents = 50.0) {
  const double step = kRate / static_cast<double>(std::max<std::size_t>(s.size(), 1));
  const double lo = hz * std::pow(2.0, -cents / 1200.0), hi = hz * std::pow(2.0, cents / 1200.0);
  double power = 0.0;
  for (double f = std::floor(lo / step) * step; f <= hi + step; f += step) power += std::pow(partial(s, f), 2.0);
  return std::sqrt(power / 1.5);
}

// Total harmonic distortion of a tone at `f0`: harmonics 2 to 10 against the fundamental.
inline double thd(std::span<const float> s, double f0) {
  const double fundamental = partial(s, f0);
  double sum = 0.0;
  for (int k = 2; k <= 10; ++k) sum += std::pow(partial(s, f0 * k), 2.0);
  return fundamental > 0.0 ? std::sqrt(sum) / fundamental : 0.0;
}

inline double correlation(std::span<const float> a, std::span<const float> b) {
  double ab = 0.0, aa = 0.0, bb = 0.0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return aa > 0.0 && bb > 0.0 ? ab / std::sqrt(aa * bb) : 1.0;
}

// Per-window values of a measure over [from_s, to_s).
template <class Measure>
std::vector<double> over_windows(std::span<const float> s, double from_s, double to_s, double step_s, Measure m) {
  std::vector<double> out;
  for (double t = from_s; t + step_s <= to_s + 1e-9; t += step_s) out.push_back(m(window(s, t, t + step_s)));
  return out;
}

inline double spread(const std::vector<double>& v) {
  if (v.empty()) return 0.0;
  const auto [lo, hi] = std::minmax_element(v.begin(), v.end());
  return *lo > 0.0 ? *hi / *lo : 0.0;
}

}  // namespace kivel::frontier_builder::testing
