// Phaser leaf: the swept cutoffs, the closed loop's frequency response against the allpass
// formula, the dry pass at zero feedback and the loop gain held inside (-1, 1) whatever a host
// slot holds.
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "../src/effects/effects.hpp"
#include "../src/leaves.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using dsp_ir::LeafArg;

// The reference formulas use this rate, so the rendered units have to run at it too for the
// comparisons to hold.
constexpr double kRate = 44100.0;

// A phaser whose rate and/or feedback read host slots (a nullopt argument is the constant given).
UnitPtr phaser(std::optional<float> rate_slot, float rate, std::optional<float> feedback_slot, float feedback) {
  BindingEnv env;
  // Both slots are registered even when unused; whether a slot or a constant is read is decided by
  // the arguments below.
  env.insert_slot("r__t0", SharedValue(rate_slot.value_or(0.0f)));
  env.insert_slot("f__t0", SharedValue(feedback_slot.value_or(0.0f)));
  BindingContext ctx;
  std::vector<dsp_ir::NamedArg> args;
  args.push_back({"rate_hz", rate_slot ? test::bound("r__t0") : LeafArg(double(rate))});
  args.push_back({"feedback", feedback_slot ? test::bound("f__t0") : LeafArg(double(feedback))});
  return test::build(test::leaf(ExprKind::Phaser, std::move(args)), env, ctx);
}

TEST(Phaser, StageCutoffsSweepHalfToOneAndAHalfTimesTheirCentres) {
  const float centres[] = {300.0f, 600.0f, 1200.0f, 2400.0f};
  for (std::uint32_t i = 0; i < 4; ++i) {
    // The cutoff is centre * (1 + 0.5 * lfo). For the third stage, 1200 Hz, that gives 600, 1200
    // and 1800 Hz at -1, 0 and 1.
    EXPECT_FLOAT_EQ(effects::phaser_cutoff(-1.0f, i), 0.5f * centres[i]);
    EXPECT_FLOAT_EQ(effects::phaser_cutoff(0.0f, i), centres[i]);
    EXPECT_FLOAT_EQ(effects::phaser_cutoff(1.0f, i), 1.5f * centres[i]);
  }
}

TEST(Phaser, LoopGainIsHeldInsideTheStableRange) {
  const struct {
    float in, out;
  } cases[] = {{0.5f, 0.5f}, {-0.3f, -0.3f}, {0.95f, 0.95f}, {3.0f, 0.95f}, {-3.0f, -0.95f},
               {INFINITY, 0.95f}, {-INFINITY, -0.95f}, {NAN, 0.0f}};
  // This clamp keeps the sign, so -3 becomes -0.95. A slot's feedback is held to the narrower 0 ..
  // 0.95, which is why -3 acts as 0 in the slot test further down.
  for (const auto& c : cases) EXPECT_EQ(effects::loop_gain(c.in), c.out) << c.in;
}

TEST(Phaser, ZeroFeedbackPassesTheInputUnchanged) {
  auto unit = phaser(std::nullopt, 2.0f, std::nullopt, 0.0f);
  ASSERT_TRUE(unit);
  EXPECT_EQ(unit->inputs(), 1u);
  EXPECT_EQ(unit->outputs(), 1u);
  const auto x = test::noise(4096);
  // With g = 0 the loop signal w is 0 and y = x + w is exactly x, even while the LFOs run at 2 Hz.
  // Hence equality with no tolerance.
  EXPECT_EQ(test::render(*unit, x, x.size()), x);
}

// With the LFOs held at 0 (a rate of 0 Hz) every stage sits at its centre, and the loop
// w = g * A(x + w z^-1), y = x + w has the response 1 + g A / (1 - g A z^-1).
TEST(Phaser, FrozenSweepMatchesTheClosedLoopResponse) {
  const float g = 0.7f;
  for (const double hz : {100.0, 450.0, 900.0, 1700.0, 3000.0, 6000.0}) {
    auto unit = phaser(std::nullopt, 0.0f, std::nullopt, g);
    ASSERT_TRUE(unit);
    const std::size_t frames = 16384;
    const auto y = test::render(*unit, test::sine(hz, frames), frames);
    // The four stages run in series, so their complex responses multiply; phase has to be kept,
    // because it decides where the loop adds and where it cancels.
    std::complex<double> a = 1.0;
    for (std::uint32_t i = 0; i < 4; ++i) {
      const auto c = audio_node::svf_coefs<float>(audio_node::SvfMode::Allpass, float(kRate),
                                                  effects::phaser_cutoff(0.0f, i), 0.7f, 1.0f);
      a *= audio_node::svf_response(c, kRate, hz);
    }
    // One sample of delay at this frequency: a turn of -2 pi hz / rate, about -0.855 rad at 6000
    // Hz.
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / kRate);
    // An allpass has magnitude 1, so |g A| is 0.7 and the denominator stays at 0.3 or above. The
    // expected gain is therefore at most 1 + 0.7 / 0.3, about 3.33.
    const double expected = std::abs(1.0 + double(g) * a / (1.0 - double(g) * a * z1));
    // The factor sqrt(2) turns the rms of a sine into its amplitude, which is what the response
    // predicts.
    EXPECT_NEAR(test::db(test::rms(y, frames / 2) * std::sqrt(2.0)), test::db(expected), 0.05) << hz;
  }
}

TEST(Phaser, SweepMovesTheNotchesOverTime) {
  auto unit = phaser(std::nullopt, 2.0f, std::nullopt, 0.7f);
  ASSERT_TRUE(unit);
  const std::size_t frames = 44100;
  const auto y = test::render(*unit, test::sine(700.0, frames), frames);
  double lo = 1e9, hi = 0.0;
  // 441 samples are 10 ms, exactly 7 cycles of 700 Hz. Whole cycles keep the window level from
  // rippling with the sine's phase, so differences between windows come from the sweep.
  for (std::size_t start = 0; start + 441 <= frames; start += 441) {
    double sum = 0.0;
    for (std::size_t i = start; i < start + 441; ++i) sum += double(y[i]) * y[i];
    const double r = std::sqrt(sum / 441.0);
    lo = std::min(lo, r);
    hi = std::max(hi, r);
  }
  // 6 dB is a level ratio of about 2 between the loudest and the quietest window.
  EXPECT_GT(test::db(hi / lo), 6.0);
}

// A slot is read within the catalogue range, 0 .. 0.95: 3 loops as 0.95 (finite, decaying), -3 and
// NaN as 0.
TEST(Phaser, SlotFeedbackOutsideTheRangeStaysBounded) {
  const auto x = test::noise(2048);
  std::vector<float> input = x;
  // 2048 samples of noise, then silence up to one second, so the end of the render holds only what
  // the loop still rings with.
  input.resize(44100, 0.0f);
  const auto render = [&](std::optional<float> slot, float constant) {
    auto unit = phaser(std::nullopt, 0.5f, slot, constant);
    // A lambda that returns a value cannot use ASSERT_TRUE, which returns void, so a failed build
    // is reported here and yields an empty vector.
    EXPECT_TRUE(unit);
    return unit ? test::render(*unit, input, input.size()) : std::vector<float>{};
  };
  EXPECT_EQ(render(3.0f, 0.0f), render(std::nullopt, 0.95f));
  // Feedback held to 0 gives the dry pass, so the render must equal the input bit for bit.
  EXPECT_EQ(render(-3.0f, 0.0f), input);
  EXPECT_EQ(render(NAN, 0.0f), input);
  const auto y = render(3.0f, 0.0f);
  for (float v : y) ASSERT_TRUE(std::isfinite(v));
  // Finite samples alone would also pass for a loop that rings on at a steady level; the quiet
  // tail shows that it decays at 0.95.
  EXPECT_LT(test::rms(std::vector<float>(y.end() - 4096, y.end())), 1e-4);
}

TEST(Phaser, ModulatedFeedbackRendersLikeTheConstant) {
  BindingEnv env;
  BindingContext ctx;
  // The key has to match the argument's name: the build takes the unit that drives a modulated
  // argument from this map.
  ctx.param_units.emplace("feedback", std::make_unique<audio_node::Constant>(0.6f));
  auto modulated = test::build(
      test::leaf(ExprKind::Phaser, {{"rate_hz", LeafArg(1.5)}, {"feedback", test::modulated()}}), env, ctx);
  auto constant = phaser(std::nullopt, 1.5f, std::nullopt, 0.6f);
  ASSERT_TRUE(modulated && constant);
  const auto x = test::noise(8192);
  const auto a = test::render(*modulated, x, x.size());
  const auto b = test::render(*constant, x, x.size());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
}

TEST(Phaser, UnknownSlotFails) {
  BindingEnv env;
  BindingContext ctx;
  // Calls build_leaf directly to look at the error. The environment has no slots, so the lookup
  // must fail the build and not fall back to a default feedback.
  auto unit = build_leaf(test::leaf(ExprKind::Phaser, {{"feedback", test::bound("nope__t0")}}), env, ctx, {});
  ASSERT_FALSE(unit.has_value());
  EXPECT_EQ(unit.error().kind, DspCompileError::Kind::SlotNotRegistered);
}

}  // namespace
}  // namespace kivel::dsp_compile
