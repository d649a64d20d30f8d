// Plucked string and exciter leaves: the string's period and per-period decay measured on its
// impulse response, its clamps, and the exciter against its formula sample by sample.
#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <vector>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"
#include "../src/effects/effects.hpp"
#include "../src/leaves.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using dsp_ir::LeafArg;

constexpr double kRate = 44100.0;

using test::Arg;
using test::slot;

// Needs at least one frame, since the first sample is written without a check.
std::vector<float> impulse(std::size_t frames) {
  std::vector<float> v(frames, 0.0f);
  v[0] = 1.0f;
  return v;
}

std::vector<float> pluck(std::vector<std::pair<std::string, Arg>> args, const std::vector<float>& x) {
  auto unit = test::build_args(ExprKind::Pluck, std::move(args));
  // EXPECT and not ASSERT, because ASSERT returns void and this helper returns a vector. A failed
  // build gives an empty result, so callers that index it should check its size first.
  EXPECT_TRUE(unit);
  if (!unit) return {};
  EXPECT_EQ(unit->inputs(), 1u);
  EXPECT_EQ(unit->outputs(), 1u);
  return test::render(*unit, x, x.size());
}

// The window must lie inside y and n must not be 0; neither is checked here.
double window_rms(const std::vector<float>& y, std::size_t from, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = from; i < from + n; ++i) s += double(y[i]) * y[i];
  return std::sqrt(s / double(n));
}

TEST(Pluck, ArgumentMapsClampAndFloor) {
  const struct {
    float in, period, gain, cutoff;
  } cases[] = {
      {0.0f, 0.05f, 0.0f, 8200.0f},        {1.0f, 0.05f, 0.995f, 200.0f},   {0.5f, 0.05f, 0.5f, 4200.0f},
      {-1.0f, 0.05f, 0.0f, 8200.0f},       {3.0f, 0.05f, 0.995f, 200.0f},   {NAN, 0.05f, 0.0f, 8200.0f},
      {441.0f, 1.0f / 441.0f, 0.995f, 200.0f}, {INFINITY, 0.0f, 0.995f, 200.0f},
  };
  // Each input goes through three separate maps. The period is 1 / f with f floored at 20 Hz,
  // hence 0.05 s at most. The gain is held to 0 .. 0.995. The cutoff is 8200 - 8000 * d with d
  // held to 0 .. 1, so 0.5 gives 4200. NaN counts as the lowest input in each map.
  for (const auto& c : cases) {
    EXPECT_FLOAT_EQ(effects::string_period(c.in), c.period) << c.in;
    EXPECT_FLOAT_EQ(effects::string_loop_gain(c.in), c.gain) << c.in;
    EXPECT_FLOAT_EQ(effects::string_cutoff(c.in), c.cutoff) << c.in;
  }
}

// 441 Hz at 44.1 kHz is a 100-sample tap, so the loop closes every 101 samples. Late in the ring
// the fundamental dominates, and each period scales it by g * |H(f0)|, H the string's lowpass.
TEST(Pluck, ImpulseRingsAtTheTapPlusOneSampleAndDecaysByTheLoopGain) {
  const float g = 0.9f;
  // Forty loops of 101 samples; the last decay window below ends exactly at this length.
  const std::size_t frames = 101 * 40;
  const auto y = pluck({{"freq_hz", {441.0f}}, {"decay_per_s", {g}}, {"damping", {0.5f}}}, impulse(frames));
  ASSERT_EQ(y.size(), frames);
  // The output holds no dry copy of the impulse: it is exactly silent until the tap at 44100 / 441
  // = 100 samples.
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(y[i], 0.0f) << i;
  EXPECT_NE(y[100], 0.0f);

  std::size_t best_lag = 0;
  double best = -1e9;
  // Finds the period as the lag where the signal best matches itself. The range stops below 202,
  // two loops, so that a match after two periods cannot win.
  for (std::size_t lag = 50; lag <= 200; ++lag) {
    double s = 0.0;
    for (std::size_t i = 0; i + lag < frames; ++i) s += double(y[i]) * y[i + lag];
    if (s > best) best = s, best_lag = lag;
  }
  // The lowpass adds its phase delay at the fundamental to the 101 samples of the loop.
  const auto c = audio_node::svf_coefs<float>(audio_node::SvfMode::Lowpass, float(kRate), 4200.0f, 0.7f, 1.0f);
  // The filter's delay depends on the fundamental, and the fundamental on the delay, so the period
  // is refined from 101 in eight rounds.
  double period = 101.0;
  for (int i = 0; i < 8; ++i) {
    const double w = 2.0 * M_PI / period;
    // A lowpass has negative phase, so subtracting it lengthens the period. Dividing by w, in
    // radians per sample, turns it into samples: -0.15 rad at w = 0.062 would add about 2.4.
    period = 101.0 - std::arg(audio_node::svf_response(c, kRate, kRate / period)) / w;
  }
  EXPECT_GT(period, 101.0);
  EXPECT_NEAR(double(best_lag), period, 1.0);

  const double per_period = double(g) * std::abs(audio_node::svf_response(c, kRate, kRate / period));
  // Compares neighbouring windows late in the ring. k = 38 is the last that fits: its second
  // window ends at 101 * 40 = 4040, the length of the render.
  for (std::size_t k : {20u, 30u, 38u}) {
    EXPECT_NEAR(window_rms(y, 101 * (k + 1), 101) / window_rms(y, 101 * k, 101), per_period, 0.01) << k;
  }
}

TEST(Pluck, SilentInputOrZeroDecayGivesSilence) {
  const auto quiet = pluck({{"freq_hz", {220.0f}}, {"decay_per_s", {0.99f}}}, std::vector<float>(4096, 0.0f));
  for (float v : quiet) ASSERT_EQ(v, 0.0f);
  // The loop gain also scales what reaches the output the first time, so a decay of 0 silences the
  // string and does not leave one echo.
  const auto dead = pluck({{"freq_hz", {220.0f}}, {"decay_per_s", {0.0f}}}, test::noise(4096));
  for (float v : dead) ASSERT_EQ(v, 0.0f);
}

// Host slots and out-of-range constants skip the catalogue: a decay of 5 loops at 0.995 and still
// dies away; a frequency of 10 Hz plays the longest string, 0.05 s.
TEST(Pluck, OutOfRangeArgumentsActAsTheirClamps) {
  const std::size_t frames = 44100 * 3;
  const auto x = impulse(frames);
  const auto held = pluck({{"freq_hz", {441.0f}}, {"decay_per_s", slot(5.0f)}, {"damping", {0.0f}}}, x);
  // The slot holding 5 must match the constant 0.995 bit for bit, so both routes end in the same
  // clamp.
  EXPECT_EQ(held, pluck({{"freq_hz", {441.0f}}, {"decay_per_s", {0.995f}}, {"damping", {0.0f}}}, x));
  for (float v : held) ASSERT_TRUE(std::isfinite(v));
  // Three seconds are about 1300 loops, and 0.995 to that power is about 0.0014, well below the
  // 0.05 allowed, even before the lowpass takes its share.
  EXPECT_LT(window_rms(held, frames - 4410, 4410), 0.05 * window_rms(held, 100, 4410));

  const auto low = pluck({{"freq_hz", {10.0f}}, {"decay_per_s", {0.9f}}}, impulse(8192));
  EXPECT_EQ(low, pluck({{"freq_hz", {20.0f}}, {"decay_per_s", {0.9f}}}, impulse(8192)));
  std::size_t first = 0;
  while (first < low.size() && low[first] == 0.0f) ++first;
  // 0.05 s at 44.1 kHz is 2205 samples, so the first sound marks the longest delay.
  EXPECT_EQ(first, 2205u);
}

TEST(Pluck, ModulatedArgumentRendersLikeTheConstantAndIsNotOversampled) {
  BindingEnv env;
  BindingContext ctx;
  ctx.param_units.emplace("freq_hz", std::make_unique<audio_node::Constant>(300.0f));
  auto modulated = test::build(
      test::leaf(ExprKind::Pluck, {{"freq_hz", test::modulated()}, {"decay_per_s", LeafArg(0.95)}}), env, ctx);
  // The final 2 asks for oversampling. The pluck must ignore it and come back unwrapped, whereas
  // the exciter with the same request is wrapped, as tested further down.
  auto constant = test::build_args(ExprKind::Pluck, {{"freq_hz", {300.0f}}, {"decay_per_s", {0.95f}}}, 2);
  ASSERT_TRUE(modulated && constant);
  EXPECT_EQ(dynamic_cast<HalfbandOversampler*>(constant.get()), nullptr);
  const auto x = test::noise(256);
  auto input = x;
  // A short burst followed by silence, so that most of the comparison covers the ringing string,
  // where a difference in period would show.
  input.resize(8192, 0.0f);
  const auto a = test::render(*modulated, input, input.size());
  const auto b = test::render(*constant, input, input.size());
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
}

TEST(Exciter, CutoffIsHeldToTheCatalogueRange) {
  EXPECT_EQ(effects::exciter_cutoff(500.0f), 1000.0f);
  EXPECT_EQ(effects::exciter_cutoff(20000.0f), 12000.0f);
  EXPECT_EQ(effects::exciter_cutoff(3000.0f), 3000.0f);
  // NaN takes the lower bound, 1000 Hz, like a frequency that is too low.
  EXPECT_EQ(effects::exciter_cutoff(NAN), 1000.0f);
}

// x + clamp(amount, 0, 1) * tanh(3 * highpass(x)), against a highpass run beside it.
TEST(Exciter, MatchesItsFormulaWithTheAmountClamped) {
  const auto x = test::noise(8192);
  const struct {
    float amount, freq, applied_amount, applied_freq;
  } cases[] = {{0.5f, 3000.0f, 0.5f, 3000.0f}, {2.0f, 500.0f, 1.0f, 1000.0f}, {-1.0f, 20000.0f, 0.0f, 12000.0f}};
  // The last two fields are what the unit should really use: an amount of 2 acts as 1 and 500 Hz
  // as 1000 Hz, while an amount of -1 acts as 0 and leaves the input as it is.
  for (const auto& c : cases) {
    auto unit = test::build_args(ExprKind::Exciter, {{"amount", {c.amount}}, {"freq_hz", {c.freq}}});
    ASSERT_TRUE(unit);
    EXPECT_EQ(unit->inputs(), 1u);
    EXPECT_EQ(unit->outputs(), 1u);
    const auto y = test::render(*unit, x, x.size());
    // A fresh filter with the clamped cutoff gets the same input, so its state follows the one
    // inside the exciter sample by sample.
    audio_node::Svf<float> hp(audio_node::SvfMode::Highpass, c.applied_freq, 0.7f);
    const auto band = test::render(hp, x, x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      const float expected = x[i] + c.applied_amount * std::tanh(3.0f * band[i]);
      ASSERT_NEAR(y[i], expected, 1e-6f) << c.amount << " at " << i;
      // tanh stays within -1 .. 1, so the added part cannot exceed the amount; 1e-6 allows for
      // float rounding.
      ASSERT_LE(std::fabs(y[i] - x[i]), c.applied_amount + 1e-6f);
    }
  }
}

TEST(Exciter, ZeroAmountIsExactAndALiveAmountIsReadEverySample) {
  const auto x = test::noise(4096);
  auto off = test::build_args(ExprKind::Exciter, {{"amount", {0.0f}}, {"freq_hz", {4000.0f}}});
  ASSERT_TRUE(off);
  // With an amount of 0 the added term is 0 and the input passes bit for bit, whatever the
  // highpass holds.
  EXPECT_EQ(test::render(*off, x, x.size()), x);

  auto live = test::build_args(ExprKind::Exciter, {{"amount", slot(0.7f)}, {"freq_hz", {4000.0f}}});
  auto constant = test::build_args(ExprKind::Exciter, {{"amount", {0.7f}}, {"freq_hz", {4000.0f}}});
  ASSERT_TRUE(live && constant);
  // The slot stays at 0.7 during the render, so reading it live must give the same samples as the
  // constant.
  EXPECT_EQ(test::render(*live, x, x.size()), test::render(*constant, x, x.size()));
}

TEST(Exciter, OversampledCompileWrapsItInTheHalfBandStage) {
  auto unit = test::build_args(ExprKind::Exciter, {{"amount", {0.5f}}, {"freq_hz", {4000.0f}}}, 2);
  ASSERT_TRUE(unit);
  EXPECT_NE(dynamic_cast<HalfbandOversampler*>(unit.get()), nullptr);
  const auto y = test::render(*unit, test::sine(1000.0, 4096), 4096);
  for (float v : y) ASSERT_TRUE(std::isfinite(v));
  // Finite output could still be silence; the level check makes sure that the tone gets through
  // the oversampling stage.
  EXPECT_GT(test::rms(y, 2048), 0.5);
}

TEST(Exciter, BoundFrequencyIsRefused) {
  BindingEnv env;
  // The slot is registered, so the refusal cannot come from a failed lookup: it is the frequency
  // argument itself that takes no slot, unlike the amount.
  env.insert_slot("f__t0", SharedValue(3000.0f));
  BindingContext ctx;
  auto unit = build_leaf(test::leaf(ExprKind::Exciter, {{"freq_hz", test::bound("f__t0")}}), env, ctx, {});
  ASSERT_FALSE(unit.has_value());
  EXPECT_EQ(unit.error().kind, DspCompileError::Kind::NotBindable);
}

}  // namespace
}  // namespace kivel::dsp_compile
