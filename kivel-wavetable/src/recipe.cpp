// Recipe model: sweeps, base harmonic series and the motion test.

#include <algorithm>
#include <cmath>

#include "kivel/wavetable/recipe.hpp"

namespace kivel::wavetable {

// Answers three questions about a recipe without rendering it: what value a parameter has at a
// position, which harmonic amplitudes a base starts from, and whether a modifier changes along the
// table. Sweep is the shared piece, since is_moving() rests on Sweep::moves(). A formula base has
// no series, which harmonics() reports as nullopt.
double Sweep::at(double p) const {
  if (!keyed) return from;
  // A NaN position would turn every parameter into NaN; read it as the start.
  const double t = std::isnan(p) ? 0.0 : std::clamp(p, 0.0, 1.0);
  // A sweep from 2 to 10 read at 0.25 gives 4; positions outside 0 to 1 hold the nearer end.
  return from + (to - from) * t;
}

// A keyed sweep with equal ends counts as still.
bool Sweep::moves() const { return keyed && std::fabs(to - from) > 1e-12; }

// Slot n - 1 holds harmonic n. Slots a visitor leaves alone stay 0.
std::optional<std::vector<double>> Base::harmonics() const {
  std::vector<double> a(kHarmonicCount, 0.0);
  struct Visitor {
    std::vector<double>& a;
    bool operator()(const Sine&) const {
      a[0] = 1.0;
      return true;
    }
    bool operator()(const Saw&) const {
      for (std::size_t n = 1; n <= kHarmonicCount; ++n) a[n - 1] = 1.0 / static_cast<double>(n);
      return true;
    }
    bool operator()(const Square&) const {
      for (std::size_t n = 1; n <= kHarmonicCount; n += 2) a[n - 1] = 1.0 / static_cast<double>(n);
      return true;
    }
    bool operator()(const Triangle&) const {
      for (std::size_t n = 1; n <= kHarmonicCount; n += 2) {
        // Signs alternate over the odd harmonics: 1, -1/9, 1/25.
        const double sign = (n % 4 == 1) ? 1.0 : -1.0;
        a[n - 1] = sign / static_cast<double>(n * n);
      }
      return true;
    }
    bool operator()(const Pulse& p) const {
      // A width of 0 would make every sine vanish and leave silence. Width 0.5 gives 1, about 0,
      // -1/3.
      const double w = std::clamp(p.width, 0.01, 0.99);
      constexpr double kPi = 3.141592653589793;
      for (std::size_t n = 1; n <= kHarmonicCount; ++n) {
        const double nd = static_cast<double>(n);
        a[n - 1] = std::sin(nd * kPi * w) / nd;
      }
      return true;
    }
    bool operator()(const HarmonicStack& s) const {
      // Extra amplitudes are cut off and a short list leaves zeros behind it.
      const std::size_t count = std::min(s.amps.size(), kHarmonicCount);
      std::copy_n(s.amps.begin(), count, a.begin());
      return true;
    }
    bool operator()(const Formula&) const { return false; }
  };
  if (!std::visit(Visitor{a}, value)) return std::nullopt;
  return a;
}

// Only modifiers are asked, as the base has no sweeps.
bool Recipe::is_moving() const {
  for (const auto& m : spectral) {
    const bool moving = std::visit(
        [](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          // The last branch takes the remaining alternative, so a new modifier without
          // db_per_octave will not compile here.
          if constexpr (std::is_same_v<T, SpectralMod::HarmonicFilter>) return v.cutoff.moves() || v.width.moves();
          else if constexpr (std::is_same_v<T, SpectralMod::Formant>) return v.f1.moves() || v.f2.moves() || v.width.moves();
          else return v.db_per_octave.moves();
        },
        m.value);
    if (moving) return true;
  }
  for (const auto& m : shape) {
    const bool moving = std::visit(
        [](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ShapeMod::Fold>) return v.drive.moves();
          else if constexpr (std::is_same_v<T, ShapeMod::Window>) return v.width.moves();
          else return v.amount.moves();
        },
        m.value);
    if (moving) return true;
  }
  return false;
}

std::string RecipeError::message() const {
  if (kind == Kind::SpectralOnFormula) {
    return "spectral modifiers can't apply to a formula base (no harmonic series) — use a harmonic_stack base or "
           "drop the spectral chain";
  }
  return "formula base failed to render: " + formula.message();
}

}  // namespace kivel::wavetable
