/*
 * Tests the filters, followers, limiter and clipper against references worked out separately: the
 * analytic response, the same recurrence in f64, a fixed filter beside its live-input form, or a
 * count of samples. The response tests go through measured_gain, which resets the unit, renders a
 * sine and reads the amplitude of the settled part. The ladder tests instead step reference states
 * by hand, sample by sample, beside the rendered output. Units keep state from one render to the
 * next, so a test that cares about the starting point resets or builds a new unit first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

namespace {

// Measured gain of a unit for a sine at f (steady state).
double measured_gain(an::AudioUnit& unit, double f, double sr = 44100.0) {
  // Callers measure several frequencies with one unit, and ringing left by the previous tone would
  // leak into this one.
  unit.reset();
  const std::size_t n = 32768;
  auto out = render_blocks(unit, n, [&](std::size_t, std::size_t s) {
    return static_cast<float>(std::sin(2.0 * std::numbers::pi * f * double(s) / sr));
  });
  // The input has amplitude 1, so the output amplitude is the gain itself. Reading starts at n /
  // 2, sample 16384, which leaves about 0.37 s at 44100 Hz for the transient to die away.
  return tone_amplitude(out[0], f, sr, n / 2);
}

// One filter setting and a frequency to probe besides the cutoff and its double. gain_db is turned
// into a linear factor, so 0 dB becomes gain 1.
struct SvfCase {
  an::SvfMode mode;
  float cutoff;
  float q;
  float gain_db;
  double probe_hz;
};

}  // namespace

class SvfResponse : public ::testing::TestWithParam<SvfCase> {};

TEST_P(SvfResponse, RenderMatchesAnalyticWithinHalfDb) {
  const SvfCase c = GetParam();
  const float gain = std::pow(10.0f, c.gain_db / 20.0f);
  an::Svf<float> f32(c.mode, c.cutoff, c.q, gain);
  an::Svf<double> f64(c.mode, c.cutoff, c.q, gain);
  // The first case, for example, is probed at 200, 1000 and 2000 Hz. The probes have to stay below
  // half the sample rate, 22050 Hz; the highest in the table is 15000.
  for (double f : {c.probe_hz, double(c.cutoff), 2.0 * c.cutoff}) {
    // The f32 unit's formula is the reference for both precisions, so the f64 render is checked
    // against the same curve.
    const double expect = to_db(std::abs(*f32.response(0, f)));
    if (expect < -60.0) {  // a notch centre: only its depth is meaningful
      EXPECT_LT(to_db(measured_gain(f32, f)), -60.0);
      EXPECT_LT(to_db(measured_gain(f64, f)), -60.0);
      continue;
    }
    EXPECT_NEAR(to_db(measured_gain(f32, f)), expect, 0.5) << "f32 at " << f;
    EXPECT_NEAR(to_db(measured_gain(f64, f)), expect, 0.5) << "f64 at " << f;
  }
}

// The shelves and the bell use nonzero gains of both signs, so that boost and cut are each
// rendered.
INSTANTIATE_TEST_SUITE_P(
    Modes, SvfResponse,
    ::testing::Values(SvfCase{an::SvfMode::Lowpass, 1000.0f, 0.7071f, 0.0f, 200.0},
                      SvfCase{an::SvfMode::Highpass, 1000.0f, 0.7071f, 0.0f, 5000.0},
                      SvfCase{an::SvfMode::Bandpass, 2000.0f, 2.0f, 0.0f, 500.0},
                      SvfCase{an::SvfMode::Notch, 1000.0f, 1.0f, 0.0f, 300.0},
                      SvfCase{an::SvfMode::Peak, 1500.0f, 3.0f, 0.0f, 600.0},
                      SvfCase{an::SvfMode::Allpass, 800.0f, 0.5f, 0.0f, 100.0},
                      SvfCase{an::SvfMode::Bell, 1000.0f, 1.0f, 6.0f, 300.0},
                      SvfCase{an::SvfMode::LowShelf, 500.0f, 0.7071f, -9.0f, 50.0},
                      SvfCase{an::SvfMode::HighShelf, 3000.0f, 0.7071f, 9.0f, 15000.0}));

TEST(Svf, FormulaFactsAtCutoff) {
  // Lowpass with q 0.7071 is -3 dB at cutoff; bandpass peaks at 0 dB; notch is deep.
  an::Svf<float> lp(an::SvfMode::Lowpass, 1000.0f, 0.70710678f);
  // At q = 1/sqrt(2) the magnitude at the cutoff is 0.7071, and 20 * log10(0.7071) = -3.01.
  EXPECT_NEAR(to_db(std::abs(*lp.response(0, 1000.0))), -3.01, 0.05);
  an::Svf<float> bp(an::SvfMode::Bandpass, 1000.0f, 1.0f);
  EXPECT_NEAR(to_db(std::abs(*bp.response(0, 1000.0))), 0.0, 0.05);
  an::Svf<float> bell(an::SvfMode::Bell, 1000.0f, 1.0f, std::pow(10.0f, 6.0f / 20.0f));
  EXPECT_NEAR(to_db(std::abs(*bell.response(0, 1000.0))), 6.0, 0.05);
  // Gain 1 makes bell and shelves pass the input unchanged.
  for (an::SvfMode m : {an::SvfMode::Bell, an::SvfMode::LowShelf, an::SvfMode::HighShelf}) {
    an::Svf<float> flat(m, 1000.0f, 0.7f, 1.0f);
    for (int i = 0; i < 50; ++i) {
      const float x = std::sin(0.3f * float(i));
      // Compares with the input at the same index, so the flat filter may add neither delay nor a
      // start-up transient.
      EXPECT_FLOAT_EQ(flat.filter_mono(x), x);
    }
  }
}

TEST(Svf, ModulatedFormMatchesFixedExactlyAndStartsAt440) {
  an::Svf<float> fixed(an::SvfMode::Lowpass, 440.0f, 1.0f);
  an::SvfInputs<float> live(an::SvfMode::Lowpass);
  EXPECT_EQ(live.inputs(), 3u);
  EXPECT_EQ(an::SvfInputs<float>(an::SvfMode::Bell).inputs(), 4u);
  // One function feeds both units: the fixed filter reads channel 0, while the live one also takes
  // cutoff and q from channels 1 and 2.
  auto input = [](std::size_t c, std::size_t s) {
    if (c == 1) return 440.0f;
    if (c == 2) return 1.0f;
    return std::sin(0.05f * float(s)) + 0.3f * std::sin(0.9f * float(s));
  };
  auto a = render_blocks(fixed, 500, input);
  auto b = render_blocks(live, 500, input);
  // Compares whole vectors without a tolerance, so both forms must do the same arithmetic in the
  // same order, not merely come close.
  EXPECT_EQ(a[0], b[0]);
  // A parameter change recomputes: the same as a fixed filter built at those values.
  an::Svf<float> fixed2(an::SvfMode::Highpass, 2000.0f, 0.5f);
  an::SvfInputs<float> live2(an::SvfMode::Highpass);
  auto in2 = [&](std::size_t c, std::size_t s) { return c == 1 ? 2000.0f : (c == 2 ? 0.5f : input(0, s)); };
  // live2 learns of 2000 Hz and q 0.5 from its first input sample, so it must recompute before
  // filtering that sample or the first output already differs. Ticking one side and rendering the
  // other in blocks also holds the two paths to the same result.
  EXPECT_EQ(render_blocks(fixed2, 300, in2)[0], render_ticks(live2, 300, in2)[0]);
}

TEST(Svf, SampleRateRecomputesAndKeepsCutoffInHz) {
  an::Svf<float> lp(an::SvfMode::Lowpass, 1000.0f, 0.70710678f);
  // With coefficients left at 44100 Hz the cutoff would land near 2177 Hz, and the gain at 1000 Hz
  // would be about -0.2 dB instead of -3.01.
  lp.set_sample_rate(96000.0);
  EXPECT_NEAR(to_db(measured_gain(lp, 1000.0, 96000.0)), -3.01, 0.3);
}

TEST(Morph, EndsPassHighsOrInvertedLows) {
  an::MorphSvf up(1000.0f, 0.7071f, 1.0f);
  an::MorphSvf down(1000.0f, 0.7071f, -1.0f);
  EXPECT_NEAR(measured_gain(up, 15000.0), 1.0, 0.05);
  EXPECT_LT(measured_gain(up, 10.0), 0.01);
  EXPECT_NEAR(measured_gain(down, 30.0), 1.0, 0.05);
  EXPECT_LT(measured_gain(down, 15000.0), 0.05);
  // Polarity at low frequency is inverted: correlate with the input.
  down.reset();
  auto out = render_blocks(down, 8192, [](std::size_t, std::size_t s) { return std::sin(2.0f * 3.14159265f * 30.0f * float(s) / 44100.0f); });
  double corr = 0.0;
  // A gain of 1 does not show the sign, so the output is multiplied by the input sine and summed.
  // An inverted copy gives a negative sum. The first 4096 samples are left out to skip the
  // transient.
  for (std::size_t s = 4096; s < 8192; ++s) corr += out[0][s] * std::sin(2.0 * std::numbers::pi * 30.0 * double(s) / 44100.0);
  EXPECT_LT(corr, 0.0);
}

TEST(Ladder, LowpassesAndResonates) {
  an::Ladder l(1000.0f, 0.0f);
  const double pass = measured_gain(l, 100.0);
  const double stop = measured_gain(l, 8000.0);
  EXPECT_GT(pass, 0.5);
  // 8000 Hz is three octaves above the cutoff, where four poles would give roughly 72 dB, so 40 dB
  // leaves ample room.
  EXPECT_LT(to_db(stop) - to_db(pass), -40.0);  // four poles: steep above the cutoff
  an::Ladder res(1000.0f, 0.9f);
  // Dividing by the gain at 100 Hz makes this a measure of the bump's shape, independent of the
  // overall level at this resonance.
  EXPECT_GT(measured_gain(res, 1000.0) / measured_gain(res, 100.0), 1.5);  // resonant bump
  // The live form with constant inputs equals the fixed form.
  an::LadderInputs live;
  an::Ladder fixed(1000.0f, 0.5f);
  auto in = [](std::size_t c, std::size_t s) { return c == 1 ? 1000.0f : (c == 2 ? 0.5f : 0.5f * std::sin(0.07f * float(s))); };
  EXPECT_EQ(render_blocks(fixed, 400, in)[0], render_ticks(live, 400, in)[0]);
}

// The fixed ladder's regrouped step against the library f32 step it stands for, from 20 Hz at
// full resonance (where the recursion carries an f32 rounding for thousands of samples) to 18 kHz,
// quiet and driven into the saturation. Both are held to the same recurrence in f64: the library
// f32 step is itself up to about 1.6e-4 of the peak away from it there, so the regrouped step must
// stay as near as the library step does, and within -80 dB of it; blocks equal single samples.
TEST(Ladder, FollowsTheLibraryLadderStep) {
  struct Case {
    float cutoff_hz, q, rate, drive;
  };
  const Case cases[] = {{20.0f, 1.0f, 48000.0f, 0.5f},    {20.0f, 1.0f, 48000.0f, 4.0f},    {400.0f, 0.4f, 48000.0f, 1.0f},
                        {3000.0f, 0.95f, 44100.0f, 2.0f}, {18000.0f, 1.0f, 48000.0f, 1.0f}, {1000.0f, 1.0f, 192000.0f, 8.0f}};
  std::uint32_t seed = 7;
  std::vector<float> in(24000);
  for (float& x : in) {
    // Unsigned arithmetic wraps by definition, so the noise is the same on each run and platform.
    seed = seed * 1664525u + 1013904223u;
    // Dropping the low 8 bits leaves 24, which an f32 holds exactly. The quotient lies in [0, 1)
    // and the sample in [-0.5, 0.5), so a drive of 8 reaches about 4 in size.
    x = float(seed >> 8) / float(1u << 24) - 0.5f;
  }
  for (const Case& c : cases) {
    an::Ladder unit(c.cutoff_hz, c.q);
    unit.set_sample_rate(c.rate);
    // Copied after the rate is set and before anything is rendered, so both units start with equal
    // coefficients and empty state.
    an::Ladder single = unit;
    auto drive = [&](std::size_t, std::size_t s) { return c.drive * in[s]; };
    const auto got = render_blocks(unit, in.size(), drive)[0];
    const auto ticked = render_ticks(single, in.size(), drive)[0];
    const auto coefs = an::ladder_coefs(c.cutoff_hz, c.q, c.rate);
    const auto exact_coefs = an::ladder_coefs_of<double>(c.cutoff_hz, c.q, c.rate);
    // Both reference states advance once per sample in the loop below. A skipped step would put
    // them out of line with the rendered output for good.
    an::LadderStateOf<float> st;
    an::LadderStateOf<double> exact_st;
    double peak = 0.0, apart = 0.0, library_off = 0.0, got_off = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const float x = c.drive * in[i];
      const double want = an::ladder_step(coefs, st, x);
      const double exact = an::ladder_step(exact_coefs, exact_st, double(x));
      // This check must come before the maxima: std::max(apart, NaN) returns apart, because the
      // comparison is false, so a NaN would otherwise go unnoticed.
      ASSERT_TRUE(std::isfinite(got[i])) << c.cutoff_hz << " " << c.q;
      peak = std::max(peak, std::fabs(exact));
      apart = std::max(apart, std::fabs(got[i] - want));
      library_off = std::max(library_off, std::fabs(want - exact));
      got_off = std::max(got_off, std::fabs(got[i] - exact));
    }
    // Makes sure the filter produced a signal, since silence would meet the error bounds and make
    // the division by peak meaningless.
    ASSERT_GT(peak, 1e-3) << c.cutoff_hz << " " << c.q;
    // Allows a tenth more error than the library step has. The small share of the peak keeps the
    // bound from becoming impossibly tight where library_off is almost zero.
    EXPECT_LE(got_off, 1.1 * library_off + 1e-7 * peak) << c.cutoff_hz << " " << c.q << " drive " << c.drive;
    EXPECT_LE(apart / peak, 1e-4) << c.cutoff_hz << " " << c.q << " drive " << c.drive;
    EXPECT_EQ(ticked, got) << c.cutoff_hz << " " << c.q;
  }
}

// The ladder's f32 tanh against f64 tanh: every f32 in [-12, 12] on a fine grid, the clamp's
// edges, far values, infinities and NaN.
TEST(Ladder, TanhF32StaysUnder110DbOfF64Tanh) {
  double worst = 0.0;
  for (int i = -1200000; i <= 1200000; ++i) {
    // Scaling an integer index keeps rounding from piling up along the grid; 1200000 * 1e-5 gives
    // the end point 12.
    const float x = static_cast<float>(i) * 1e-5f;
    worst = std::max(worst, std::fabs(double(an::tanh_f32(x)) - std::tanh(double(x))));
    EXPECT_EQ(an::tanh_f32(-x), -an::tanh_f32(x));
  }
  EXPECT_LT(worst, 2e-6);
  for (float x : {7.19f, 7.21f, 20.0f, 1e30f, std::numeric_limits<float>::infinity()}) {
    // Comparing with 1 is fair even at 7.19, where the true tanh is only about 1.1e-6 below it.
    EXPECT_NEAR(an::tanh_f32(x), 1.0f, 2e-6f) << x;
    EXPECT_LE(an::tanh_f32(x), 1.0f) << x;
    EXPECT_NEAR(an::tanh_f32(-x), -1.0f, 2e-6f) << x;
  }
  // NaN has to come through as NaN; a clamp could easily turn it into one of its edges and hide
  // the bad input.
  EXPECT_TRUE(std::isnan(an::tanh_f32(std::numeric_limits<float>::quiet_NaN())));
}

// The f64 ladder with the rational tanh, driven hard into its saturation with a swept cutoff and
// full resonance, against the same recurrence with libm's tanh: within -100 dB of the output's peak.
TEST(Ladder, RationalTanhKeepsTheF64LadderWithin100Db) {
  an::LadderStateOf<double> fast, exact;
  double peak = 0.0, worst = 0.0;
  for (int s = 0; s < 48000; ++s) {
    const double cutoff = 200.0 + 8000.0 * (0.5 + 0.5 * std::sin(double(s) * 0.0003));
    const auto c = an::ladder_coefs_of<double>(cutoff, 0.95, 48000.0);
    // The sine drives the ladder to 4, and a kick of 6 on every 97th sample takes the input as far
    // as about 10.
    const double x = 4.0 * std::sin(double(s) * 0.013) + (s % 97 == 0 ? 6.0 : 0.0);
    const double y = an::ladder_step(c, fast, x);
    // Resonance feeds back the last stage's output from the previous sample, so this has to be
    // read before s3 is overwritten.
    const double xi = x - c.rez * exact.s3;
    // The stages run in order, each taking the new output of the one before plus that stage's
    // previous output. Only the last one saturates.
    exact.s0 = (xi + exact.px) * c.p - c.k * exact.s0;
    exact.s1 = (exact.s0 + exact.ps0) * c.p - c.k * exact.s1;
    exact.s2 = (exact.s1 + exact.ps1) * c.p - c.k * exact.s2;
    exact.s3 = std::tanh((exact.s2 + exact.ps2) * c.p - c.k * exact.s3);
    // The previous values are stored once all four stages have run; storing them earlier would
    // feed a stage the current sample twice.
    exact.px = xi;
    exact.ps0 = exact.s0;
    exact.ps1 = exact.s1;
    exact.ps2 = exact.s2;
    peak = std::max(peak, std::fabs(exact.s3));
    worst = std::max(worst, std::fabs(y - exact.s3));
  }
  ASSERT_GT(peak, 0.5);
  EXPECT_LT(worst / peak, 1e-5);
}

TEST(DcBlock, StepDecaysByCoefficientAndInputsClampCutoff) {
  an::DcBlock dc(10.0f);
  EXPECT_FLOAT_EQ(dc.coefficient(), 1.0f - 0.00014247587f * 10.0f);
  auto out = render_blocks(dc, 44100, [](std::size_t, std::size_t) { return 1.0f; });
  EXPECT_FLOAT_EQ(out[0][0], 1.0f);
  // On a constant input the difference between neighbouring samples is zero after the first, so
  // the output shrinks by the coefficient at each sample and this ratio is the coefficient.
  EXPECT_NEAR(out[0][1] / out[0][0], dc.coefficient(), 1e-6);
  EXPECT_LT(std::fabs(out[0].back()), 0.01);

  // Cutoff 0 acts as 1 Hz; above 0.45 sr acts as 0.45 sr.
  auto run = [](float cutoff) {
    an::DcBlockInputs u;
    // After the first sample the input stays at 0.3 instead of 0, so the runs compare the response
    // to a step as well as the decay.
    return render_ticks(u, 200, [&](std::size_t c, std::size_t s) { return c == 1 ? cutoff : (s == 0 ? 1.0f : 0.3f); })[0];
  };
  EXPECT_EQ(run(0.0f), run(1.0f));
  EXPECT_EQ(run(40000.0f), run(0.45f * 44100.0f));
}

TEST(Follow, FirstSampleJumpsThenHalfwayAfterResponseTime) {
  an::Follow f(0.010);
  // The first sample sets the starting level to 0.5 without smoothing, which puts the halfway
  // point to 1 at 0.75.
  auto out = render_ticks(f, 2000, [](std::size_t, std::size_t s) { return s == 0 ? 0.5f : 1.0f; });
  EXPECT_FLOAT_EQ(out[0][0], 0.5f);
  // From 0.5 to 1: halfway (0.75) after about 441 samples.
  std::size_t half = 0;
  while (half < out[0].size() && out[0][half] < 0.75f) ++half;
  EXPECT_NEAR(double(half), 441.0, 441.0 * 0.1);
  // Reset restarts the jump.
  f.reset();
  EXPECT_FLOAT_EQ(f.filter_mono(0.25f), 0.25f);
}

TEST(Follow, TimesThatAreNotNumbersCountAsTheFloor) {
  EXPECT_EQ(an::follow_coefficient(std::nan("")), an::follow_coefficient(1.0));
  EXPECT_EQ(an::follow_coefficient(-5.0), an::follow_coefficient(1.0));
  an::Follow smooth(std::nan(""));
  an::Follow fastest(0.0);
  an::AFollow rectify(std::nanf(""), std::nanf(""));
  an::AFollow fastest_ar(0.0f, 0.0f);
  auto step = [](std::size_t, std::size_t s) { return s < 100 ? 1.0f : 0.0f; };
  auto a = render_blocks(smooth, 300, step);
  auto b = render_blocks(fastest, 300, step);
  auto c = render_blocks(rectify, 300, step);
  auto d = render_blocks(fastest_ar, 300, step);
  for (std::size_t s = 0; s < 300; ++s) {
    ASSERT_TRUE(std::isfinite(a[0][s]) && std::isfinite(c[0][s])) << s;
    // The follower given NaN must match the one given 0, sample for sample, so both times end up
    // at the same floor.
    EXPECT_EQ(a[0][s], b[0][s]) << s;
    EXPECT_EQ(c[0][s], d[0][s]) << s;
  }
  EXPECT_LT(std::fabs(a[0][299]), 1e-3f);
}

TEST(Follow, InputsThatAreNotFiniteAreSkipped) {
  an::Follow smooth(0.01);
  an::AFollow follow(0.001f, 0.05f);
  auto input = [](std::size_t, std::size_t s) {
    if (s == 500) return std::nanf("");
    if (s == 501) return std::numeric_limits<float>::infinity();
    return 0.5f;
  };
  auto a = render_blocks(smooth, 1000, input);
  auto b = render_blocks(follow, 1000, input);
  // The output holds its last value through the bad samples. In a recursive smoother a NaN that
  // reached the state would stay there, so the checks at sample 999 also show that the state was
  // left alone.
  EXPECT_EQ(a[0][500], a[0][499]);
  EXPECT_EQ(b[0][501], b[0][499]);
  EXPECT_NEAR(a[0][999], 0.5f, 1e-4f);
  EXPECT_NEAR(b[0][999], 0.5f, 1e-4f);
}

TEST(AFollow, AttackFastReleaseSlow) {
  an::AFollow f(0.001f, 0.100f);
  // Starts with a zero because the first sample is taken over as a jump; starting at 1 would leave
  // no attack to measure.
  auto out = render_blocks(f, 20000, [](std::size_t, std::size_t s) { return s == 0 ? 0.0f : (s < 5000 ? 1.0f : 0.0f); });
  std::size_t up = 1;
  while (out[0][up] < 0.5f) ++up;
  // The step arrives at sample 1, hence up - 1, and 1 ms is 44.1 samples. The release starts at
  // sample 5000, and its 100 ms are 4410 samples.
  EXPECT_NEAR(double(up - 1), 44.1, 10.0);
  std::size_t down = 5000;
  while (out[0][down] > 0.5f) ++down;
  EXPECT_NEAR(double(down - 5000), 4410.0, 441.0);
  f.reset();
  EXPECT_FLOAT_EQ(f.filter_mono(0.7f), 0.7f);
}

TEST(Limiter, CeilingHoldsAndQuietPassesAfterLookahead) {
  an::Limiter lim(1, 0.005, 0.05);
  const std::size_t la = lim.lookahead();
  // 0.005 s is 220.5 samples, which becomes 221. The latency is one less, because the current
  // sample counts as part of the window.
  EXPECT_EQ(la, 221u);
  EXPECT_EQ(lim.latency(), std::optional<double>(double(la - 1)));
  auto loud = render_blocks(lim, 20000, [](std::size_t, std::size_t s) { return 4.0f * std::sin(0.01f * float(s)); });
  EXPECT_LE(peak(loud[0]), 1.0);
  EXPECT_GT(peak(loud[0], 5000), 0.9);  // driven into the ceiling, not far below it
  lim.reset();
  auto quiet = render_blocks(lim, 3000, [](std::size_t, std::size_t s) { return 0.5f * std::sin(0.01f * float(s)); });
  // The input peaks at 0.5, under the ceiling, so the output should be the input delayed by la - 1
  // = 220 samples with no gain change. The reset above matters: gain reduction left from the loud
  // render would still scale this one.
  for (std::size_t s = la; s < 3000; ++s) ASSERT_NEAR(quiet[0][s], 0.5f * std::sin(0.01f * float(s - (la - 1))), 1e-6);
}

TEST(Clip, ClampsAndPassesNan) {
  an::Clip c;
  EXPECT_FLOAT_EQ(c.filter_mono(3.0f), 1.0f);
  EXPECT_FLOAT_EQ(c.filter_mono(-3.0f), -1.0f);
  EXPECT_FLOAT_EQ(c.filter_mono(0.25f), 0.25f);
  // NaN goes through Clip unchanged, whereas the followers skip it.
  EXPECT_TRUE(std::isnan(c.filter_mono(NAN)));
}
