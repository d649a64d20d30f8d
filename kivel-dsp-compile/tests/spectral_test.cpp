/*
 * Checks the spectral effects at two levels. Some tests build a whole leaf and render samples
 * through it, which shows latency, reset and reconstruction; others hand one frame of bins
 * straight to a processor, which shows the arithmetic per bin. The bin tests share a ramp whose
 * magnitudes and phases give away which source bin an output came from. Processors may keep state
 * between frames, so the order of calls on one freeze object is part of what is tested.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numeric>
#include <vector>

#include "kivel/dsp_compile/spectral.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using Bins = std::vector<std::complex<float>>;
using dsp_ir::SpectralModeKind;
constexpr std::size_t kBins = 513;

UnitPtr spectral_leaf(SpectralModeKind kind, double value) {
  auto expr = dsp_ir::make_leaf(dsp_ir::ExprKind::Spectral, {},
                                {{"mode", dsp_ir::StructField(dsp_ir::SpectralMode{kind, value})}});
  EXPECT_TRUE(expr.has_value());
  return test::build(*expr);
}

// Distinct bins: bin k holds (k + 1) at a phase of its own.
Bins ramp() {
  // Phases run up to 5.12 rad at bin 512, past pi, so std::arg wraps from bin 315 on. Compare
  // phases through std::arg on both sides, not against 0.01 * k.
  Bins x(kBins);
  for (std::size_t k = 0; k < kBins; ++k) x[k] = std::polar(float(k + 1), 0.01f * float(k));
  return x;
}

Bins run(audio_node::BinProcessor& p, const Bins& in) {
  Bins out(in.size());
  p.process(in, out);
  return out;
}

TEST(SpectralLeaf, ImpulsesComeOutOneWindowLaterWithTheirAmplitude) {
  // Settings that should leave the sound alone: a shift of 0 gives ratio 1, and a gate at 0 lets
  // through any magnitude.
  const std::pair<SpectralModeKind, double> neutral[] = {
      {SpectralModeKind::PitchShift, 0.0}, {SpectralModeKind::Freeze, 0.0}, {SpectralModeKind::Gate, 0.0}};
  for (const auto& [kind, value] : neutral) {
    for (std::size_t at : {std::size_t{768}, std::size_t{2000}}) {
      auto unit = spectral_leaf(kind, value);
      ASSERT_EQ(unit->inputs(), 1u);
      EXPECT_EQ(unit->latency(), std::optional<double>(1024.0));
      std::vector<float> in(at + 2048, 0.0f);
      in[at] = 0.8f;
      const auto out = test::render(*unit, in, in.size());
      for (std::size_t s = 0; s < 1024; ++s) ASSERT_EQ(out[s], 0.0f) << s;
      for (std::size_t s = 0; s < out.size(); ++s) {
        ASSERT_NEAR(out[s], s == at + 1024 ? 0.8f : 0.0f, 1e-5f) << int(kind) << " at " << at << " sample " << s;
      }
    }
  }
}

TEST(SpectralLeaf, BuildTimeConversions) {
  // Twelve semitones double the ratio: 2^(12/12) = 2. At -200 the formula gives about 0.00001, so
  // the lower bound of 0.001 takes over, and NaN lands there too.
  EXPECT_FLOAT_EQ(spectral_shift_ratio(12.0), 2.0f);
  EXPECT_FLOAT_EQ(spectral_shift_ratio(-200.0), 0.001f);
  EXPECT_FLOAT_EQ(spectral_shift_ratio(std::nan("")), 0.001f);
  EXPECT_FLOAT_EQ(spectral_freeze_amount(3.0), 1.0f);
  EXPECT_FLOAT_EQ(spectral_freeze_amount(-0.5), 0.0f);
  EXPECT_FLOAT_EQ(spectral_freeze_amount(std::nan("")), 0.0f);
  // Widths are truncated (2.9 becomes 2) and never drop below 1. 1e30 must saturate, because
  // converting an out-of-range double to an integer is undefined.
  const std::pair<double, std::uint64_t> widths[] = {
      {0.0, 1}, {0.7, 1}, {-3.0, 1}, {std::nan(""), 1}, {2.9, 2}, {1e30, std::numeric_limits<std::uint64_t>::max()}};
  for (const auto& [w, expected] : widths) EXPECT_EQ(spectral_blur_width(w), expected) << w;
}

TEST(SpectralBins, PitchShiftRepeatsOrSkipsSourceBins) {
  const Bins x = ramp();
  // Output bin k reads source bin k / ratio, rounded with halves going up: at ratio 2, bin 1 reads
  // 0.5 -> 1 and bin 3 reads 1.5 -> 2.
  const Bins up = run(*std::make_unique<SpectralPitchShift>(spectral_shift_ratio(12.0)), x);
  EXPECT_EQ(up[1], x[1]);
  EXPECT_EQ(up[2], x[1]);
  EXPECT_EQ(up[3], x[2]);
  EXPECT_EQ(up[4], x[2]);
  EXPECT_EQ(up[512], x[256]);

  const Bins down = run(*std::make_unique<SpectralPitchShift>(spectral_shift_ratio(-12.0)), x);
  EXPECT_EQ(down[3], x[6]);
  EXPECT_EQ(down[256], x[512]);
  // At ratio 0.5, bin 257 would read source 514, beyond the last index 512, so it stays zero.
  for (std::size_t k = 257; k < kBins; ++k) ASSERT_EQ(down[k], std::complex<float>{}) << k;

  const Bins dc = run(*std::make_unique<SpectralPitchShift>(spectral_shift_ratio(-200.0)), x);
  EXPECT_EQ(dc[0], x[0]);
  for (std::size_t k = 1; k < kBins; ++k) ASSERT_EQ(dc[k], std::complex<float>{}) << k;
}

TEST(SpectralBins, WideBlurGivesEveryBinTheMeanMagnitudeAtItsOwnPhase) {
  const Bins x = ramp();
  // The magnitudes are 1 to 513, whose mean is 514 / 2 = 257. A width of 1000 reaches both ends
  // from any bin.
  const float mean = float(kBins + 1) / 2.0f;
  SpectralBlur wide(kBins, spectral_blur_width(1000.0));
  const Bins y = run(wide, x);
  for (std::size_t k = 0; k < kBins; ++k) {
    ASSERT_NEAR(std::abs(y[k]), mean, 1e-3f) << k;
    ASSERT_NEAR(std::arg(y[k]), std::arg(x[k]), 1e-5f) << k;
  }
  // Width 0 is one bin either side, fewer at the edges.
  SpectralBlur narrow(kBins, spectral_blur_width(0.0));
  const Bins z = run(narrow, x);
  // Only bins that exist are averaged: (1 + 2) / 2 at the low edge, (10 + 11 + 12) / 3 inside,
  // (512 + 513) / 2 at the top.
  EXPECT_NEAR(std::abs(z[0]), 1.5f, 1e-5f);
  EXPECT_NEAR(std::abs(z[10]), 11.0f, 1e-4f);
  EXPECT_NEAR(std::abs(z[512]), 512.5f, 1e-3f);
  // The largest width never overflows the bin arithmetic.
  SpectralBlur huge(kBins, std::numeric_limits<std::uint64_t>::max());
  EXPECT_NEAR(std::abs(run(huge, x)[300]), mean, 1e-3f);
}

TEST(SpectralBins, GatePassesBinsAtOrAboveTheThreshold) {
  Bins x = ramp();
  // 3 + 4i has an exact magnitude, while a value from std::polar could round to just under 5 and
  // miss the threshold.
  x[4] = {3.0f, 4.0f};  // magnitude exactly 5
  const Bins y = run(*std::make_unique<SpectralGate>(5.0f), x);
  EXPECT_EQ(y[3], std::complex<float>{});  // magnitude 4
  EXPECT_EQ(y[4], x[4]);                   // magnitude 5 equals the threshold
  const Bins all = run(*std::make_unique<SpectralGate>(-1.0f), Bins(kBins));
  EXPECT_EQ(all, Bins(kBins));
}

TEST(SpectralBins, FreezeHoldsTheFirstFramesMagnitudes) {
  const Bins chord = ramp();
  SpectralFreeze freeze(kBins, 1.0f);
  const Bins first = run(freeze, chord);  // the capturing frame passes unchanged
  for (std::size_t k = 0; k < kBins; ++k) ASSERT_NEAR(std::abs(first[k] - chord[k]), 0.0f, 1e-4f) << k;
  const Bins silent = run(freeze, Bins(kBins));
  for (std::size_t k = 0; k < kBins; ++k) ASSERT_NEAR(silent[k].real(), float(k + 1), 1e-4f) << k;  // angle 0
  // Half way: the mean of the held magnitude at the input's phase and the input.
  SpectralFreeze half(kBins, 0.5f);
  (void)run(half, chord);
  // Bin 9 holds magnitude 10 from the first frame. The new input has magnitude 2 at a quarter
  // turn, so the blend is 5 + 1 = 6, purely imaginary.
  const Bins later = run(half, Bins(kBins, std::complex<float>(0.0f, 2.0f)));
  EXPECT_NEAR(later[9].imag(), 0.5f * 10.0f + 0.5f * 2.0f, 1e-4f);
  EXPECT_NEAR(later[9].real(), 0.0f, 1e-4f);
}

TEST(SpectralLeaf, FreezeKeepsAChordThroughSilenceAndResets) {
  auto unit = spectral_leaf(SpectralModeKind::Freeze, 1.0);
  std::vector<float> chord(1024);
  for (std::size_t i = 0; i < chord.size(); ++i) {
    const double t = double(i) / 44100.0;
    chord[i] = float(0.3 * std::sin(2 * M_PI * 440 * t) + 0.3 * std::sin(2 * M_PI * 554.37 * t) +
                     0.3 * std::sin(2 * M_PI * 659.25 * t));
  }
  std::vector<float> in = chord;
  in.resize(20000, 0.0f);
  // The chord ends at sample 1024 and leaves the 1024-sample latency by 2048, so sound around
  // sample 10000 can only come from the held magnitudes.
  const auto out = test::render(*unit, in, in.size());
  EXPECT_GT(test::rms(out, 10000), 0.01);
  // A reset restarts the windows but keeps the capture: silence still sounds the chord.
  unit->reset();
  const auto again = test::render(*unit, std::vector<float>(8000, 0.0f), 8000);
  EXPECT_NEAR(test::rms(again, 4000), test::rms(out, 10000), 0.02 * test::rms(out, 10000));
}

}  // namespace
}  // namespace kivel::dsp_compile
