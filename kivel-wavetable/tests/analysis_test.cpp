/*
 * Checks the measures taken from single wavetable cycles and from whole tables against figures
 * worked out by hand. Recipes go through analyze_table, which renders and measures several
 * positions, while hand-made sample vectors go straight to analyze_frame. Many float comparisons
 * are exact, so they also fix the rounding of the reported figures, such as 0.7071 for the RMS of
 * a sine. The later tests cover movement across a table, errors passed up from rendering, and the
 * JSON text.
 */
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/wavetable/analysis.hpp"

namespace kivel::wavetable {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// The two empty lists are the spectral and shape chains, so what gets measured is the base alone.
Recipe with_base(Base::Value v) { return Recipe{Base{std::move(v)}, {}, {}}; }

// Two is the smallest frame count analyze_table measures. On failure the expectation is recorded
// and a default frame comes back, so the caller's checks go on without touching an empty result.
FrameAnalysis first_frame(const Recipe& r) {
  auto t = analyze_table(r, 2);
  EXPECT_TRUE(t.has_value());
  return t ? t->frames[0] : FrameAnalysis{};
}

TEST(WavetableAnalysis, SineBase) {
  const FrameAnalysis f = first_frame(with_base(Base::Sine{}));
  EXPECT_EQ(f.position, 0.0);
  // Comparing the whole vector fixes the count of 32 as well as the values, and the exact zeros
  // mean rounding residue must not show up as partials.
  std::vector<float> expected(32, 0.0f);
  expected[0] = 1.0f;
  EXPECT_EQ(f.harmonics, expected);
  EXPECT_EQ(f.fundamental_share, 1.0f);
  EXPECT_EQ(f.centroid, 1.0f);
  EXPECT_EQ(f.odd_even_balance, 0.5f);  // no overtone energy
  EXPECT_EQ(f.rolloff_db_per_octave, 0.0f);  // a single point
  EXPECT_EQ(f.rms, 0.7071f);
  EXPECT_EQ(f.peak, 1.0f);
  EXPECT_EQ(f.dc, 0.0f);
  // Zero and negative zero compare equal, so the sign needs a check of its own.
  EXPECT_FALSE(std::signbit(f.dc));
  EXPECT_EQ(f.wrap_step, 0.0031f);  // |sin(-2 pi / 2048) - 0|
}

TEST(WavetableAnalysis, ClassicShapes) {
  struct Case {
    const char* name;
    Base::Value base;
    float balance, balance_tol, rolloff, rolloff_tol;
  };
  // Square and triangle hold only odd partials, hence a balance of 1 with no tolerance. Saw
  // partials fall as 1/k: over partials 2 to 32 the odd ones carry about 0.218 of 0.614 in energy,
  // or 0.355. Amplitudes of 1/k lose 6.02 dB per octave, and the triangle's 1/k² loses 12.04.
  const std::vector<Case> cases{
      {"square", Base::Square{}, 1.0f, 0.0f, -6.0f, 0.5f},
      {"saw", Base::Saw{}, 0.36f, 0.01f, -6.0f, 0.2f},
      {"triangle", Base::Triangle{}, 1.0f, 0.0f, -12.0f, 0.5f},
  };
  for (const auto& c : cases) {
    const FrameAnalysis f = first_frame(with_base(c.base));
    EXPECT_NEAR(f.odd_even_balance, c.balance, c.balance_tol) << c.name;
    EXPECT_NEAR(f.rolloff_db_per_octave, c.rolloff, c.rolloff_tol) << c.name;
    EXPECT_EQ(f.harmonics.size(), 32u) << c.name;
    EXPECT_EQ(f.harmonics[0], 1.0f) << c.name;
    // The rolloff tells the triangle from the other two: its third partial is 1/9 of the
    // fundamental, theirs 1/3.
    EXPECT_NEAR(f.harmonics[2], c.rolloff < -9.0f ? 1.0f / 9.0f : 1.0f / 3.0f, 1e-3) << c.name;
  }
}

TEST(WavetableAnalysis, HarmonicStackMeasures) {
  // Partials 1 and 3 at 1 and 0.5: energies 1 and 0.25 (relative).
  const FrameAnalysis odd = first_frame(with_base(Base::HarmonicStack{{1.0, 0.0, 0.5}}));
  EXPECT_EQ(odd.harmonics[2], 0.5f);
  EXPECT_EQ(odd.centroid, 1.4f);  // (1 + 3 * 0.25) / 1.25
  // The fundamental holds 1 of the total energy of 1.25.
  EXPECT_EQ(odd.fundamental_share, 0.8f);
  EXPECT_EQ(odd.odd_even_balance, 1.0f);
  EXPECT_EQ(odd.rolloff_db_per_octave, -3.8f);  // -6.02 dB over log2(3) octaves

  // Louder second partial: harmonics are relative to the loudest, energy all even.
  const FrameAnalysis even = first_frame(with_base(Base::HarmonicStack{{0.25, 1.0}}));
  EXPECT_EQ(even.harmonics[0], 0.25f);
  EXPECT_EQ(even.harmonics[1], 1.0f);
  EXPECT_EQ(even.odd_even_balance, 0.0f);
  EXPECT_EQ(even.fundamental_share, 0.0588f);  // 0.0625 / 1.0625
  // From 0.25 up to 1 is 20 log10(4) = 12.04 dB over one octave, kept to one decimal. The sign is
  // positive because the level rises.
  EXPECT_EQ(even.rolloff_db_per_octave, 12.0f);
}

// Calls analyze_frame directly, so lengths other than the rendered cycle length are covered, down
// to an empty cycle.
TEST(WavetableAnalysis, CyclesOfAnyLength) {
  // A 100-sample cycle at harmonic 2, shifted by DC 0.25.
  std::vector<float> x(100);
  // Two whole periods fit the 100 samples, so all the energy falls on partial 2 and the other
  // partials can be expected to be exactly zero.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.25f + std::sin(kTwoPi * 2.0 * static_cast<double>(i) / 100.0);
  const FrameAnalysis f = analyze_frame(x, 0.5);
  EXPECT_EQ(f.position, 0.5);
  EXPECT_EQ(f.dc, 0.25f);
  EXPECT_EQ(f.harmonics.size(), 32u);
  for (std::size_t k = 0; k < 32; ++k) EXPECT_EQ(f.harmonics[k], k == 1 ? 1.0f : 0.0f) << k;
  EXPECT_EQ(f.centroid, 2.0f);
  EXPECT_EQ(f.fundamental_share, 0.0f);
  EXPECT_EQ(f.odd_even_balance, 0.0f);

  struct Case {
    std::vector<float> cycle;
    // Half the cycle length rounded down, at most 32: 3 samples give 1 partial, 8 give 4, 64 and
    // 2048 give 32.
    std::size_t partials;
    float dc, peak, rms, wrap;
  };
  // For the three-sample cycle the mean is 0.5 / 3 = 0.1667, the RMS is sqrt(2.25 / 3) = 0.866 and
  // the wrap step is |0.5 - 1| = 0.5. A single sample is both first and last, so its wrap step is
  // 0.
  const std::vector<Case> cases{
      {{}, 0, 0.0f, 0.0f, 0.0f, 0.0f},
      {{-0.75f}, 0, -0.75f, 0.75f, 0.75f, 0.0f},
      {{1.0f, -1.0f, 0.5f}, 1, 0.1667f, 1.0f, 0.866f, 0.5f},
      // DC only: the sums' rounding residue is no partial energy.
      {std::vector<float>(8, 0.5f), 4, 0.5f, 0.5f, 0.5f, 0.0f},
      {std::vector<float>(2048, 0.0f), 32, 0.0f, 0.0f, 0.0f, 0.0f},
      {std::vector<float>(64, -1e-6f), 32, 0.0f, 0.0f, 0.0f, 0.0f},  // rounds to 0, not -0
  };
  for (const auto& c : cases) {
    const FrameAnalysis g = analyze_frame(c.cycle, 0.0);
    const std::string at = std::to_string(c.cycle.size());
    EXPECT_EQ(g.harmonics.size(), c.partials) << at;
    // The three-sample cycle is left out because its one partial is real signal; the longer cycles
    // are constant and must show none.
    if (c.partials > 1) {
      for (float h : g.harmonics) EXPECT_EQ(h, 0.0f) << at;
    }
    EXPECT_EQ(g.dc, c.dc) << at;
    if (c.dc == 0.0f) {
      EXPECT_FALSE(std::signbit(g.dc)) << at;
    }
    EXPECT_EQ(g.peak, c.peak) << at;
    EXPECT_EQ(g.rms, c.rms) << at;
    EXPECT_EQ(g.wrap_step, c.wrap) << at;
    // Without any partial energy, centroid and share are defined as 0 rather than the result of 0
    // / 0.
    if (c.partials != 1) {
      EXPECT_EQ(g.centroid, 0.0f) << at;
      EXPECT_EQ(g.fundamental_share, 0.0f) << at;
    }
    // Neither measure has data in these cases: 0.5 is the neutral balance without overtones, and a
    // slope needs more than one partial.
    EXPECT_EQ(g.odd_even_balance, 0.5f) << at;
    EXPECT_EQ(g.rolloff_db_per_octave, 0.0f) << at;
  }
}

// Partials are given relative to the loudest, so residue from summing a constant would be blown up
// to 1 if it were not discarded first.
TEST(WavetableAnalysis, ConstantFormulaHasNoPartials) {
  // "0.5" renders a cycle of ones.
  const FrameAnalysis f = first_frame(with_base(Base::Formula{"0.5"}));
  EXPECT_EQ(f.dc, 1.0f);
  EXPECT_EQ(f.harmonics, std::vector<float>(32, 0.0f));
  EXPECT_EQ(f.centroid, 0.0f);
  EXPECT_EQ(f.rolloff_db_per_octave, 0.0f);
}

// The requested count is held between 2 and 16. The lower bound also keeps the divisor of the
// positions, count - 1, above zero.
TEST(WavetableAnalysis, FrameCountAndPositions) {
  const Recipe saw = with_base(Base::Saw{});
  for (const auto& [asked, measured] : {std::pair<std::size_t, std::size_t>{0, 2}, {1, 2}, {5, 5}, {16, 16}, {100, 16}}) {
    auto t = analyze_table(saw, asked);
    ASSERT_TRUE(t.has_value());
    ASSERT_EQ(t->frames.size(), measured) << asked;
    ASSERT_EQ(t->cycles.size(), measured) << asked;
    for (std::size_t i = 0; i < measured; ++i) {
      // Both ends are included: five frames sit at 0, 0.25, 0.5, 0.75 and 1.
      EXPECT_EQ(t->frames[i].position, static_cast<double>(i) / static_cast<double>(measured - 1));
    }
    EXPECT_EQ(t->frames.back().position, 1.0);
  }
}

TEST(WavetableAnalysis, StaticTableDoesNotMove) {
  // The formula names pos, yet its RMS must not change. If the table position reached it, sin + 1
  // scaled to peak 1 would give 0.612 at the end against 0.7071 at the start. The third recipe has
  // a keyed tilt whose two ends are equal, which must not count as movement either.
  for (const Recipe& r : {with_base(Base::Saw{}), with_base(Base::Formula{"sin(tau * phase) + pos"}),
                          Recipe{Base{Base::Square{}}, {SpectralMod{SpectralMod::Tilt{Sweep::keyed_between(-3.0, -3.0)}}}, {}}}) {
    auto t = analyze_table(r, 5);
    ASSERT_TRUE(t.has_value());
    for (const auto& f : t->frames) EXPECT_EQ(f.harmonics, t->frames[0].harmonics);
    EXPECT_EQ(t->movement.spectral_flux, 0.0f);
    EXPECT_EQ(t->movement.centroid_min, t->movement.centroid_max);
    EXPECT_EQ(t->movement.rms_min, t->movement.rms_max);
    EXPECT_FALSE(t->movement.moving);
  }
}

TEST(WavetableAnalysis, SweptTableMoves) {
  // A lowpass opening from the fundamental to all 32 measured partials.
  const Recipe r{Base{Base::Saw{}},
                 {SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::keyed_between(1.0, 40.0),
                                                          Sweep::fixed(1.0)}}},
                 {}};
  auto t = analyze_table(r, 4);
  ASSERT_TRUE(t.has_value());
  const auto& m = t->movement;
  EXPECT_TRUE(m.moving);
  EXPECT_EQ(t->frames[0].harmonics[1], 0.0f);  // cutoff 1, width 1: only the fundamental
  // The centroid climbs as the filter opens, so the extremes lie at the first and last frames.
  EXPECT_EQ(m.centroid_min, t->frames[0].centroid);
  EXPECT_EQ(m.centroid_max, t->frames[3].centroid);
  EXPECT_LT(m.centroid_min, m.centroid_max);
  EXPECT_EQ(m.rms_max, t->frames[0].rms);  // a pure sine has the most RMS for its peak
  EXPECT_GT(m.spectral_flux, 0.01f);
  // Flux: mean over the pairs of the mean absolute harmonic step.
  float flux = 0.0f;
  // Four frames make three neighbouring pairs, hence the division by 3 below.
  for (std::size_t f = 0; f + 1 < 4; ++f) {
    float d = 0.0f;
    for (std::size_t k = 0; k < 32; ++k) d += std::fabs(t->frames[f].harmonics[k] - t->frames[f + 1].harmonics[k]);
    flux += d / 32.0f;
  }
  EXPECT_NEAR(m.spectral_flux, flux / 3.0f, 1e-4f);
  // The returned cycles must equal a direct render sample for sample, at the same positions i / 3
  // that were measured.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(t->cycles[i], *r.render_cycle(static_cast<double>(i) / 3.0)) << i;
}

TEST(WavetableAnalysis, RenderErrorsOfTheFirstFrame) {
  const Recipe bad = with_base(Base::Formula{"sin("});
  auto t = analyze_table(bad, 5);
  ASSERT_FALSE(t.has_value());
  EXPECT_EQ(t.error().kind, RecipeError::Kind::Formula);
  // The error must match that of a direct render at position 0 as a whole, not only in its kind.
  EXPECT_EQ(t.error(), bad.render_cycle(0.0).error());

  // The formula parses by itself, so the error can only come from putting a spectral modifier on a
  // formula base.
  const Recipe spectral{Base{Base::Formula{"phase"}}, {SpectralMod{}}, {}};
  auto u = analyze_table(spectral, 5);
  ASSERT_FALSE(u.has_value());
  EXPECT_EQ(u.error().kind, RecipeError::Kind::SpectralOnFormula);
}

TEST(WavetableAnalysis, JsonMembersInOrder) {
  TableAnalysis t;
  FrameAnalysis f;
  f.position = 0.25;
  f.dc = -0.0123f;
  f.peak = 1.0f;
  f.rms = 0.7071f;
  f.wrap_step = 0.0031f;
  f.harmonics = {1.0f, 0.3333f};
  f.centroid = 1.23f;
  f.fundamental_share = 0.9f;
  f.odd_even_balance = 0.5f;
  f.rolloff_db_per_octave = -6.1f;
  t.frames = {f};
  t.movement = TableMovement{1.23f, 4.56f, 0.0042f, 0.5f, 0.7071f, true};
  // The cycles are filled in but do not appear in the expected JSON: the samples are left out of
  // the text.
  t.cycles = {{0.5f}};
  // Comparing the full text fixes key order, nesting and number style. Whole values keep a decimal
  // (1.0), and floats print in short form, without the digits that widening to double would add.
  EXPECT_EQ(table_analysis_to_json(t),
            R"({"frames":[{"position":0.25,"dc":-0.0123,"peak":1.0,"rms":0.7071,"wrap_step":0.0031,)"
            R"("harmonics":[1.0,0.3333],"centroid":1.23,"fundamental_share":0.9,"odd_even_balance":0.5,)"
            R"("rolloff_db_per_octave":-6.1}],"movement":{"centroid_min":1.23,"centroid_max":4.56,)"
            R"("spectral_flux":0.0042,"rms_min":0.5,"rms_max":0.7071,"moving":true}})");
}

}  // namespace
}  // namespace kivel::wavetable
