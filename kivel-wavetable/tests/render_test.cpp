/*
 * Renders recipes to single cycles and checks the samples, either directly or through their
 * harmonic spectrum. with_base() builds a recipe without modifiers, render() turns it into
 * samples, and spectrum() and peak() measure them; modifier tests often compare against such a
 * plain render. A cycle that is not silent is expected to peak at 1 whatever the recipe's own
 * level, so partials are compared as ratios. Spectral gains, sweep values and level matching are
 * also tested on their own, where the expected numbers can be worked out by hand.
 */
#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include <fftw3.h>
#include <gtest/gtest.h>

#include "kivel/wavetable/recipe.hpp"

namespace kivel::wavetable {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// Magnitudes of the harmonic bins 0 .. N/2 of one cycle.
std::vector<double> spectrum(const std::vector<float>& cycle) {
  const int n = static_cast<int>(cycle.size());
  // FFTW takes a non-const input pointer, so the transform works on a copy.
  std::vector<float> in(cycle);
  // The transform of real input has only n / 2 + 1 distinct bins: 1025 for a cycle of 2048
  // samples.
  std::vector<fftwf_complex> out(static_cast<std::size_t>(n / 2 + 1));
  // FFTW does not normalise: a full-scale sine gives about n / 2 = 1024 in its bin. Callers
  // therefore divide by the fundamental.
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(n, in.data(), out.data(), FFTW_ESTIMATE);
  fftwf_execute(plan);
  fftwf_destroy_plan(plan);
  std::vector<double> mags(out.size());
  for (std::size_t k = 0; k < out.size(); ++k) mags[k] = std::hypot(out[k][0], out[k][1]);
  return mags;
}

float peak(const std::vector<float>& x) {
  float p = 0.0f;
  // std::max keeps p when v is NaN, because the comparison is false. A NaN sample thus goes
  // unnoticed here, and tests about extreme input check std::isfinite separately.
  for (float v : x) p = std::max(p, std::fabs(v));
  return p;
}

// An error marks the test as failed and yields an empty cycle. Tests that expect an error call
// render_cycle() directly instead.
std::vector<float> render(const Recipe& r, double pos = 0.0) {
  auto c = r.render_cycle(pos);
  EXPECT_TRUE(c.has_value());
  return c ? *c : std::vector<float>{};
}

Recipe with_base(Base::Value v) { return Recipe{Base{std::move(v)}, {}, {}}; }

TEST(RecipeRender, SawPartialsFallAsOneOverN) {
  const auto cycle = render(with_base(Base::Saw{}));
  ASSERT_EQ(cycle.size(), kCycleLength);
  EXPECT_EQ(peak(cycle), 1.0f);
  const auto mags = spectrum(cycle);
  // Partial n of a saw has 1/n of the fundamental, so multiplying by n brings each ratio back to
  // 1.
  for (std::size_t n = 1; n <= 256; ++n) EXPECT_NEAR(mags[n] * static_cast<double>(n) / mags[1], 1.0, 1e-3) << n;
  // The series stops after 256 partials, so the bins just above must be practically empty.
  for (std::size_t n = 257; n < 300; ++n) EXPECT_LT(mags[n] / mags[1], 1e-4) << n;
  EXPECT_LT(mags[0] / mags[1], 1e-4);  // no DC
}

TEST(RecipeRender, SineBaseIsAPlainSine) {
  const auto cycle = render(with_base(Base::Sine{}));
  for (std::size_t j = 0; j < kCycleLength; ++j) {
    EXPECT_NEAR(cycle[j], std::sin(kTwoPi * static_cast<double>(j) / 2048.0), 1e-6) << j;
  }
}

TEST(RecipeRender, PulseWidthAndClamp) {
  const auto half = spectrum(render(with_base(Base::Pulse{0.5})));
  // A pulse of width 0.5 is a square wave, which has no even harmonics.
  for (std::size_t n = 2; n <= 40; n += 2) EXPECT_LT(half[n] / half[1], 1e-4) << n;
  // Widths are limited to 0.01 .. 0.99. The cycles must be identical, not just close, since both
  // calls should render the same width.
  EXPECT_EQ(render(with_base(Base::Pulse{0.0})), render(with_base(Base::Pulse{0.01})));
  EXPECT_EQ(render(with_base(Base::Pulse{1.0})), render(with_base(Base::Pulse{0.99})));
}

TEST(RecipeRender, HarmonicStackLength) {
  const auto empty = render(with_base(Base::HarmonicStack{}));
  // With no amplitudes the peak is 0, and the cycle must stay silent instead of being scaled by a
  // division by zero.
  EXPECT_EQ(empty, std::vector<float>(kCycleLength, 0.0f));
  // Entry i is the amplitude of partial i + 1, so amps[280] belongs to partial 281. If it were
  // used, the result would differ from the plain sine.
  std::vector<double> amps(300, 0.0);
  amps[0] = 1.0;
  amps[280] = 1.0;  // past the 256th: ignored
  EXPECT_EQ(render(with_base(Base::HarmonicStack{amps})), render(with_base(Base::Sine{})));
  // A negative amplitude inverts its partial.
  const auto inverted = render(with_base(Base::HarmonicStack{{-1.0}}));
  const auto sine = render(with_base(Base::Sine{}));
  // The sign survives because peak scaling uses the absolute peak. Every 97th sample is enough for
  // this comparison.
  for (std::size_t j = 0; j < kCycleLength; j += 97) EXPECT_FLOAT_EQ(inverted[j], -sine[j]);
}

TEST(RecipeRender, FormulaBase) {
  Recipe moving_formula = with_base(Base::Formula{"sin(tau*phase) + pos"});
  // If pos followed the morph position, the second render would be a sine raised by 1 and scaled
  // by half. Equal cycles show that the formula base stands still.
  EXPECT_EQ(render(moving_formula, 0.0), render(moving_formula, 1.0));
  EXPECT_FALSE(moving_formula.is_moving());
  // A swept modifier makes the recipe move even though its formula does not.
  moving_formula.shape.push_back(ShapeMod{ShapeMod::Warp{Sweep::keyed_between(0.0, 0.8)}});
  EXPECT_TRUE(moving_formula.is_moving());
  auto frames = moving_formula.render_frames(4);
  ASSERT_TRUE(frames);
  EXPECT_NE((*frames)[0], (*frames)[3]);

  EXPECT_EQ(render(with_base(Base::Formula{"0"})), std::vector<float>(kCycleLength, 0.0f));
  // A formula without finite values gives silence rather than an error.
  EXPECT_EQ(render(with_base(Base::Formula{"1/0"})), std::vector<float>(kCycleLength, 0.0f));
  // The saw is scaled up from 0.3, so a constant factor in a formula has no effect on the final
  // level.
  EXPECT_EQ(peak(render(with_base(Base::Formula{"0.3*saw(phase)"}))), 1.0f);

  // Values too large for 32-bit samples still scale to a finite sine of peak 1.
  const auto loud = render(with_base(Base::Formula{"10^300*sin(tau*phase)"}));
  for (float v : loud) ASSERT_TRUE(std::isfinite(v));
  EXPECT_NEAR(peak(loud), 1.0f, 1e-6f);
  EXPECT_NEAR(loud[kCycleLength / 4], 1.0f, 1e-6f);
}

TEST(RecipeRender, Errors) {
  const std::string spectral_text =
      "spectral modifiers can't apply to a formula base (no harmonic series) — use a harmonic_stack base or drop "
      "the spectral chain";
  // The second formula does not even parse, yet the message is still the one about the spectral
  // chain. This fixes the order: the chain is refused before the formula is looked at.
  for (const char* text : {"sin(tau*phase)", "sin(("}) {
    Recipe r = with_base(Base::Formula{text});
    r.spectral.push_back(SpectralMod{SpectralMod::Tilt{Sweep::fixed(-3.0)}});
    auto c = r.render_cycle(0.0);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), spectral_text);
  }
  auto bad = with_base(Base::Formula{"foo(1)"}).render_frames(8);
  ASSERT_FALSE(bad);
  // The formula's own error is kept after a prefix, so the unknown name reaches the user.
  // render_frames() passes it on in place of any frames.
  EXPECT_EQ(bad.error().message(), "formula base failed to render: unknown function \"foo\"");
}

TEST(RecipeRender, ExtremeParametersStayFinite) {
  // A tilt of 1e6 dB per octave asks for a gain of 10^50000 at partial 2, far beyond what a double
  // can hold.
  const Recipe steep{Base{Base::Saw{}}, {SpectralMod{SpectralMod::Tilt{Sweep::fixed(1e6)}}}, {}};
  // Three partials of 1e308 add up to more than the double limit of about 1.8e308, and the fold
  // then multiplies by a huge drive.
  const Recipe huge{Base{Base::HarmonicStack{{1e308, 1e308, 1e308}}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(1e300)}}}};
  for (const Recipe* r : {&steep, &huge}) {
    const auto cycle = render(*r);
    for (float v : cycle) ASSERT_TRUE(std::isfinite(v));
    // Only an upper bound is asked for, so a quieter or silent cycle would also pass.
    EXPECT_LE(peak(cycle), 1.0f);
  }
}

TEST(RecipeRender, FrameCountClamp) {
  const Recipe saw = with_base(Base::Saw{});
  // The frame count is limited to 2 .. 64, so even a request for 0 frames gives both ends of the
  // morph range.
  for (std::size_t count : {0u, 1u}) EXPECT_EQ(saw.render_frames(count)->size(), 2u);
  EXPECT_EQ(saw.render_frames(100)->size(), 64u);
  Recipe sweep = with_base(Base::Saw{});
  sweep.spectral.push_back(
      SpectralMod{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::keyed_between(4, 20), Sweep::fixed(3)}});
  auto frames = sweep.render_frames(5);
  ASSERT_TRUE(frames);
  EXPECT_EQ((*frames)[0], *sweep.render_cycle(0.0));
  EXPECT_EQ((*frames)[4], *sweep.render_cycle(1.0));
  // Frame i of 5 sits at position i / 4: frame 2 is at 0.5, and the first and last frames are
  // exactly at 0 and 1.
  EXPECT_EQ((*frames)[2], *sweep.render_cycle(0.5));
}

TEST(RecipeRender, WindowShapes) {
  const auto saw = render(with_base(Base::Saw{}));
  const Recipe rect{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::fixed(1.0), WindowShape::Rect}}}};
  EXPECT_EQ(render(rect), saw);
  const Recipe cosine{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::fixed(1.0), WindowShape::Cosine}}}};
  const auto faded = render(cosine);
  EXPECT_EQ(faded[0], 0.0f);
  EXPECT_LT(std::fabs(faded[2040]), 0.05f);
  // The middle of the cycle is untouched apart from the peak normalisation.
  const float scale = faded[900] / saw[900];
  EXPECT_NEAR(faded[700], saw[700] * scale, 1e-5);
  // A narrow window leaves the rest of the cycle silent.
  const Recipe narrow{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Window{Sweep::fixed(0.25), WindowShape::Rect}}}};
  const auto squeezed = render(narrow);
  // A width of 0.25 covers 2048 * 0.25 = 512 samples, so index 512 is the first silent one.
  for (std::size_t i = 512; i < kCycleLength; ++i) EXPECT_EQ(squeezed[i], 0.0f) << i;
}

TEST(RecipeRender, FoldAndWarpIdentities) {
  const auto sine = render(with_base(Base::Sine{}));
  const Recipe fold0{Base{Base::Sine{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(0.0)}}}};
  const auto folded0 = render(fold0);
  // Zero drive may differ by rounding, hence the tolerance, whereas zero warp must return the very
  // same samples.
  for (std::size_t i = 0; i < kCycleLength; i += 31) EXPECT_NEAR(folded0[i], sine[i], 1e-6);
  const Recipe warp0{Base{Base::Sine{}}, {}, {ShapeMod{ShapeMod::Warp{Sweep::fixed(0.0)}}}};
  EXPECT_EQ(render(warp0), sine);
  // Folding adds harmonics: a driven sine is no longer a pure fundamental.
  const Recipe fold1{Base{Base::Sine{}}, {}, {ShapeMod{ShapeMod::Fold{Sweep::fixed(1.0)}}}};
  const auto mags = spectrum(render(fold1));
  // Folding a sine evenly on both sides produces odd harmonics, so bins 3, 5 and 7 are the ones
  // summed.
  EXPECT_GT(mags[3] + mags[5] + mags[7], 0.1 * mags[1]);
  EXPECT_EQ(peak(render(fold1)), 1.0f);
}

TEST(SpectralGain, FilterShapes) {
  // A comb with spacing 3 passes the multiples of 3 in full and leaves 0.15 of the partials in
  // between.
  const SpectralMod comb{SpectralMod::HarmonicFilter{HarmonicFilterMode::Comb, Sweep::fixed(3), Sweep::fixed(0.5)}};
  for (std::size_t n : {3u, 6u, 9u, 12u}) EXPECT_DOUBLE_EQ(comb.gain(n, 0.0), 1.0) << n;
  for (std::size_t n : {1u, 2u, 4u, 5u, 7u}) EXPECT_NEAR(comb.gain(n, 0.0), 0.15, 1e-12) << n;
  // The lowpass is flat up to the cutoff and reaches 0 one width later, at 8 + 4 = 12, with half
  // the gain at 10.
  const SpectralMod low{SpectralMod::HarmonicFilter{HarmonicFilterMode::Lowpass, Sweep::fixed(8), Sweep::fixed(4)}};
  EXPECT_DOUBLE_EQ(low.gain(8, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(low.gain(12, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(low.gain(10, 0.0), 0.5);
  // The highpass mirrors this below the cutoff: 0 at 8 - 4 = 4 and full gain from 8.
  const SpectralMod high{SpectralMod::HarmonicFilter{HarmonicFilterMode::Highpass, Sweep::fixed(8), Sweep::fixed(4)}};
  EXPECT_DOUBLE_EQ(high.gain(4, 0.0), 0.0);
  EXPECT_DOUBLE_EQ(high.gain(8, 0.0), 1.0);
  const SpectralMod band{SpectralMod::HarmonicFilter{HarmonicFilterMode::Bandpass, Sweep::fixed(8), Sweep::fixed(4)}};
  EXPECT_DOUBLE_EQ(band.gain(8, 0.0), 1.0);
  EXPECT_DOUBLE_EQ(band.gain(12, 0.0), 0.0);
  const SpectralMod tilt{SpectralMod::Tilt{Sweep::fixed(-6.0)}};
  EXPECT_DOUBLE_EQ(tilt.gain(1, 0.0), 1.0);
  // Partial 2 is one octave above partial 1, so -6 dB per octave gives about 0.501 there, while
  // partial 1 keeps its level.
  EXPECT_NEAR(tilt.gain(2, 0.0), std::pow(10.0, -6.0 / 20.0), 1e-12);
  const SpectralMod formant{SpectralMod::Formant{Sweep::fixed(5), Sweep::fixed(12), Sweep::fixed(2)}};
  // At the first centre that peak adds 1 and the floor 0.08. The second peak has weight 0.7 and
  // lies 7 partials away, so with width 2 it adds 0.7 * exp(-7² / (2 * 2²)), about 0.0015.
  EXPECT_NEAR(formant.gain(5, 0.0), 1.0 + 0.08 + 0.7 * std::exp(-49.0 / 8.0), 1e-12);
  const SpectralMod stacked{SpectralMod::Formant{Sweep::fixed(5), Sweep::fixed(5), Sweep::fixed(2)}};
  // With both peaks on partial 5 the sum would be 1 + 0.08 + 0.7 = 1.78, and the gain is capped at
  // 1.5.
  EXPECT_DOUBLE_EQ(stacked.gain(5, 0.0), 1.5);
}

TEST(Sweep, ValueAndMotion) {
  const Sweep s = Sweep::keyed_between(0.2, 0.6);
  EXPECT_DOUBLE_EQ(s.at(0.0), 0.2);
  EXPECT_DOUBLE_EQ(s.at(0.5), 0.4);
  EXPECT_DOUBLE_EQ(s.at(1.0), 0.6);
  // Positions past 1 hold the end value instead of extrapolating to 0.8.
  EXPECT_DOUBLE_EQ(s.at(1.5), 0.6);
  EXPECT_DOUBLE_EQ(Sweep::fixed(3.0).at(0.7), 3.0);
  // The fold drive is the only sweep in this recipe, so is_moving() depends on it alone.
  auto moving = [](Sweep sw) {
    return Recipe{Base{Base::Saw{}}, {}, {ShapeMod{ShapeMod::Fold{sw}}}}.is_moving();
  };
  EXPECT_FALSE(moving(Sweep::keyed_between(0.0, 0.0)));
  // A difference of 1e-11 near zero still counts as motion, while about 1e-13 at 2.0 does not; the
  // tolerance has to satisfy both.
  EXPECT_TRUE(moving(Sweep::keyed_between(0.0, 1e-11)));
  EXPECT_FALSE(moving(Sweep::keyed_between(2.0, 2.0000000000001)));
  EXPECT_TRUE(moving(Sweep::keyed_between(2.0, 2.01)));
  EXPECT_FALSE(moving(Sweep::fixed(5.0)));
}

TEST(LevelMatch, RmsAndPeakLimits) {
  // Silence and an empty cycle have no level to divide by and must come back unchanged.
  std::vector<float> zeros(64, 0.0f);
  level_match_cycle(zeros);
  EXPECT_EQ(zeros, std::vector<float>(64, 0.0f));
  std::vector<float> empty;
  level_match_cycle(empty);
  EXPECT_TRUE(empty.empty());
  auto sine = render(with_base(Base::Sine{}));
  // level_match_cycle() works in place, so the original is kept for the ratio.
  const auto original = sine;
  level_match_cycle(sine);
  // The target is an RMS of 0.25. A sine of peak 1 has an RMS of about 0.707, which gives a gain
  // of about 0.354. Sample 512 is its crest, far from a division by zero.
  EXPECT_NEAR(sine[512] / original[512], 0.25 / std::sqrt(0.5), 1e-4);
  // A sparse spike would need a gain lifting its peak past 1.4: the peak wins.
  std::vector<float> spike(2048, 0.0f);
  // The RMS of this spike is 1 / sqrt(2048), about 0.022, so reaching 0.25 would take a gain of
  // about 11.3.
  spike[0] = 1.0f;
  level_match_cycle(spike);
  EXPECT_FLOAT_EQ(spike[0], 1.4f);
}

}  // namespace
}  // namespace kivel::wavetable
