#pragma once
// Wavetable recipes: a base harmonic series (or a formula), a chain of spectral
// modifiers on the partial amplitudes and a chain of shape modifiers on the
// rendered cycle. Plain owned values; nothing is range-checked when built or
// read, the renderer clamps each parameter when it uses it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kivel/wavetable/formula.hpp"

namespace kivel::wavetable {

// Samples in one rendered cycle.
inline constexpr std::size_t kCycleLength = 2048;
// Harmonics a base series describes (1 = fundamental).
inline constexpr std::size_t kHarmonicCount = 256;

// A modifier parameter: a fixed value, or `from` at morph position 0 moving
// linearly to `to` at position 1.
struct Sweep {
  double from = 0.0;
  double to = 0.0;
  bool keyed = false;

  static constexpr Sweep fixed(double value) { return Sweep{value, value, false}; }
  static constexpr Sweep keyed_between(double from, double to) { return Sweep{from, to, true}; }

  // Value at position p; p is clamped to [0, 1] first.
  double at(double p) const;
  // A keyed sweep whose ends differ by more than 1e-12.
  bool moves() const;

  friend bool operator==(const Sweep& a, const Sweep& b) {
    if (a.keyed != b.keyed) return false;
    return a.keyed ? (a.from == b.from && a.to == b.to) : a.from == b.from;
  }
};

enum class HarmonicFilterMode : std::uint8_t { Lowpass, Highpass, Bandpass, Comb };
enum class WindowShape : std::uint8_t { Rect, Cosine };

struct Base {
  struct Sine { bool operator==(const Sine&) const = default; };
  struct Saw { bool operator==(const Saw&) const = default; };
  struct Square { bool operator==(const Square&) const = default; };
  struct Triangle { bool operator==(const Triangle&) const = default; };
  struct Pulse {
    double width = 0.5;  // duty cycle, a plain number (never a sweep)
    bool operator==(const Pulse&) const = default;
  };
  struct HarmonicStack {
    std::vector<double> amps;  // amps[0] is the fundamental
    bool operator==(const HarmonicStack&) const = default;
  };
  struct Formula {
    std::string formula;  // wavetable formula text, sampled with pos held at 0
    bool operator==(const Formula&) const = default;
  };
  using Value = std::variant<Sine, Saw, Square, Triangle, Pulse, HarmonicStack, Formula>;
  Value value = Sine{};

  // The 256 harmonic amplitudes (index 0 = harmonic 1), or none for a formula base.
  std::optional<std::vector<double>> harmonics() const;

  bool operator==(const Base&) const = default;
};

struct SpectralMod {
  struct HarmonicFilter {
    HarmonicFilterMode mode = HarmonicFilterMode::Lowpass;
    Sweep cutoff = Sweep::fixed(1.0);
    Sweep width = Sweep::fixed(4.0);
    bool operator==(const HarmonicFilter&) const = default;
  };
  struct Formant {
    Sweep f1 = Sweep::fixed(1.0);
    Sweep f2 = Sweep::fixed(1.0);
    Sweep width = Sweep::fixed(2.5);
    bool operator==(const Formant&) const = default;
  };
  struct Tilt {
    Sweep db_per_octave = Sweep::fixed(0.0);
    bool operator==(const Tilt&) const = default;
  };
  using Value = std::variant<HarmonicFilter, Formant, Tilt>;
  Value value = Tilt{};

  // Gain of harmonic n (1-based) at morph position pos.
  double gain(std::size_t n, double pos) const;
  // Multiplies harmonics[n-1] by gain(n, pos) for n = 1 .. min(size, 256).
  void apply(std::vector<double>& harmonics, double pos) const;

  bool operator==(const SpectralMod&) const = default;
};

struct ShapeMod {
  struct Fold {
    Sweep drive = Sweep::fixed(0.0);
    bool operator==(const Fold&) const = default;
  };
  struct Window {
    Sweep width = Sweep::fixed(1.0);
    WindowShape shape = WindowShape::Cosine;
    bool operator==(const Window&) const = default;
  };
  struct Warp {
    Sweep amount = Sweep::fixed(0.0);
    bool operator==(const Warp&) const = default;
  };
  using Value = std::variant<Fold, Window, Warp>;
  Value value = Fold{};

  // Transforms a cycle at morph position pos; the result is peak-normalised.
  std::vector<float> apply(std::vector<float> cycle, double pos) const;

  bool operator==(const ShapeMod&) const = default;
};

// Failure of a render.
struct RecipeError {
  enum class Kind : std::uint8_t { SpectralOnFormula, Formula };
  Kind kind = Kind::SpectralOnFormula;
  FormulaError formula;  // meaningful for Kind::Formula

  std::string message() const;
  bool operator==(const RecipeError&) const = default;
};

struct Recipe {
  Base base;
  std::vector<SpectralMod> spectral;
  std::vector<ShapeMod> shape;

  // One 2048-sample cycle at morph position pos (clamped to [0, 1]).
  std::expected<std::vector<float>, RecipeError> render_cycle(double pos) const;
  // count clamped to [2, 64]; frame i at i / (count - 1).
  std::expected<std::vector<std::vector<float>>, RecipeError> render_frames(std::size_t count) const;
  // Frame i of render_frames(count) alone (i < frame_count(count)), so frames can be rendered
  // on several threads.
  static std::size_t frame_count(std::size_t count);
  std::expected<std::vector<float>, RecipeError> render_frame(std::size_t i, std::size_t count) const;
  // True when a keyed sweep in either chain moves; the base is never inspected.
  bool is_moving() const;

  bool operator==(const Recipe&) const = default;
};

// Additive synthesis of one 2048-sample cycle from a harmonic series
// (index 0 = harmonic 1, at most 256 used), peak-normalised.
std::vector<float> additive_cycle(const std::vector<double>& harmonics);

// Oscillator loudness match: scales to an RMS of 0.25 unless that lifts the
// peak above 1.4; silent and empty cycles are left alone.
void level_match_cycle(std::vector<float>& cycle);

}  // namespace kivel::wavetable
