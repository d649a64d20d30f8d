// Level and dynamics leaves, the FM operator and the curve shaper, rendered and measured.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/level_kernels.hpp"
#include "../src/leaves.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using dsp_ir::LeafArg;
using test::leaf;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Returns the largest magnitude in [from, to), with to cut to the length of v, so the default runs
// to the end and an empty range gives 0. A NaN never wins the comparison inside std::max and is
// skipped, so tests that care about NaN check for it separately.
float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float p = 0.0f;
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) p = std::max(p, std::fabs(v[i]));
  return p;
}

std::vector<float> sine_at(double hz, double rate, std::size_t frames, double amp) {
  std::vector<float> v(frames);
  // The phase is computed from the index in double precision instead of being summed up, so long
  // signals do not drift. The first sample is 0.
  for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(amp * std::sin(2.0 * M_PI * hz * i / rate));
  return v;
}

// Renders at a given rate (the helper in support.hpp renders at 44.1 kHz).
std::vector<float> render_at(audio_node::AudioUnit& unit, const std::vector<float>& in, double rate) {
  // The rate is set before any processing, because units derive delays and coefficients from it.
  // State is not otherwise cleared here, so callers reset a unit between independent runs.
  unit.set_sample_rate(rate);
  // A source without inputs still gets one channel, so the copy below has somewhere to write. Only
  // channel 0 is filled and one output channel is provided, which limits this helper to mono
  // units.
  audio_node::AudioBuffer ib(std::max<std::size_t>(unit.inputs(), 1)), ob(1);
  std::vector<float> out;
  for (std::size_t start = 0; start < in.size(); start += audio_node::kMaxBlock) {
    // Blocks are at most kMaxBlock frames and the last one may be shorter. The unit must carry its
    // state across these boundaries.
    const std::size_t n = std::min(audio_node::kMaxBlock, in.size() - start);
    for (std::size_t s = 0; s < n; ++s) ib.channel(0)[s] = in[start + s];
    unit.process(n, ib.ref(), ob.mut());
    out.insert(out.end(), ob.channel(0), ob.channel(0) + n);
  }
  return out;
}

// --- level conversions and gain ----------------------------------------------------------------

TEST(LevelLeaves, DecibelConversions) {
  struct Case {
    double floor_db;
    float x;
    float expected;
  };
  // The level is taken from the magnitude, so -0.1 reads as -20 dB. Zero has no finite level and
  // gives the floor, and NaN gives the floor too.
  for (Case c : {Case{-120, 0.0f, -120.0f}, Case{-120, kNaN, -120.0f}, Case{-60, 0.0f, -60.0f}, Case{-60, 1.0f, 0.0f},
                 Case{-60, -0.1f, -20.0f}}) {
    auto unit = test::build(leaf(ExprKind::LinToDb, {{"floor_db", c.floor_db}}));
    EXPECT_NEAR(unit->filter_mono(c.x), c.expected, 1e-4f) << c.floor_db << " " << c.x;
  }
  auto to_lin = test::build(leaf(ExprKind::DbToLin));
  EXPECT_FLOAT_EQ(to_lin->filter_mono(0.0f), 1.0f);
  EXPECT_NEAR(to_lin->filter_mono(-20.0f), 0.1f, 1e-7f);

  // A floor that is not a plain number is the accessor's binding error.
  BindingEnv env;
  env.insert_slot("f__t0", SharedValue(-60.0f));
  BindingContext ctx;
  // The floor has to be known when the unit is built. A slot fails even though it is registered
  // and holds a usable number.
  EXPECT_FALSE(build_leaf(leaf(ExprKind::LinToDb, {{"floor_db", test::bound("f__t0")}}), env, ctx, {}));
}

TEST(LevelLeaves, GainDbFixedAndFollowingItsSlot) {
  auto unity = test::build(leaf(ExprKind::GainDb, {{"gain_db", 0.0}}));
  const auto noise = test::noise(256);
  // At 0 dB the gain must be exactly 1, since the noise is compared bit for bit.
  EXPECT_EQ(test::render(*unity, noise, noise.size()), noise);
  auto minus20 = test::build(leaf(ExprKind::GainDb, {{"gain_db", -20.0}}));
  EXPECT_NEAR(minus20->filter_mono(1.0f), 0.1f, 1e-7f);

  BindingEnv env;
  SharedValue gain(0.0f);
  env.insert_slot("g__t0", gain);
  for (bool two_channel : {false, true}) {
    BindingContext ctx;
    // The switch picks the two-channel form for a bound gain. Both forms read the same cell, so
    // the checks below run the same gains through each.
    ctx.amplitude_switch = two_channel;
    auto unit = test::build(leaf(ExprKind::GainDb, {{"gain_db", test::bound("g__t0")}}), env, ctx);
    ASSERT_EQ(unit->inputs(), two_channel ? 2u : 1u);
    ASSERT_EQ(unit->outputs(), two_channel ? 2u : 1u);
    for (float db : {0.0f, -6.0f, 12.0f, -40.0f, 3.0f}) {
      // The new gain must apply to the very next frame, without a glide. At -6 dB, for example, g
      // is 0.501 and an input of 0.5 gives 0.251.
      gain.set(db);
      const float g = std::pow(10.0f, db / 20.0f);
      if (two_channel) {
        const auto y = unit->filter_stereo(0.5f, -0.25f);
        EXPECT_FLOAT_EQ(y[0], 0.5f * g) << db;
        EXPECT_FLOAT_EQ(y[1], -0.25f * g) << db;
      } else {
        EXPECT_FLOAT_EQ(unit->filter_mono(0.5f), 0.5f * g) << db;
      }
    }
  }
}

// --- follow ------------------------------------------------------------------------------------

TEST(LevelLeaves, FollowFixedStartsAtItsInputAndLiveFloorsItsTime) {
  auto fixed = test::build(leaf(ExprKind::Follow, {{"time_s", 0.05}}));
  // The fixed follower takes its first input as its starting level. A constant 0.7 therefore comes
  // out at once instead of rising from 0.
  for (float y : test::render(*fixed, std::vector<float>(300, 0.7f), 300)) EXPECT_FLOAT_EQ(y, 0.7f);
  // A step reaches half way after about the time (three stages, 2205 samples).
  fixed->reset();
  std::vector<float> step(6000, 0.0f);
  // The first sample sets the starting level, so it has to be 0 for there to be a rise to measure.
  // If the step began at index 0, the follower would start at 1.
  step[0] = 0.0f;
  for (std::size_t i = 1; i < step.size(); ++i) step[i] = 1.0f;
  const auto rise = test::render(*fixed, step, step.size());
  std::size_t half = 0;
  while (half < rise.size() && rise[half] < 0.5f) ++half;
  // 0.05 s at 44.1 kHz is 2205 samples. If the output never reached one half, the search would
  // stop at 6000 and fail here.
  EXPECT_NEAR(double(half), 2205.0, 250.0);

  // Live time 0 counts as 0.0001 s: at 44.1 kHz each sample keeps exp(-0.2268) of the last.
  auto live = test::build_args(ExprKind::Follow, {{"time_s", test::slot(0.0f)}});
  const auto y = test::render(*live, {1.0f, 1.0f}, 2);
  // The factor is exp(-1 / 4.41), about 0.797. Unlike the fixed form, the live one starts from 0,
  // so the first output is 0.203 and the second 0.203 + 0.797 * 0.203 = 0.365.
  const float c = std::exp(-1.0f / 44100.0f / 0.0001f);
  EXPECT_NEAR(y[0], 1.0f - c, 1e-6f);
  EXPECT_NEAR(y[1], (1.0f - c) + c * (1.0f - c), 1e-6f);
}

// --- limiter -----------------------------------------------------------------------------------

TEST(LevelLeaves, FixedLimiterLooksAheadByItsAttack) {
  auto unit = test::build(leaf(ExprKind::Limiter, {{"attack_s", 0.005}, {"release_s", 0.1}}));
  // Latency is counted in samples, so the rate must be set before it is read: 0.005 * 48000 = 240.
  unit->set_sample_rate(48000.0);
  EXPECT_EQ(unit->latency(), 240.0);

  // Below full scale the target stays 1, so the output is the input 240 samples later.
  const auto quiet = sine_at(1000.0, 48000.0, 4800, 0.5);
  const auto out = render_at(*unit, quiet, 48000.0);
  // The delay line starts empty, so 240 zeros come out before the first input sample.
  EXPECT_EQ(peak(out, 0, 240), 0.0f);
  for (std::size_t i = 240; i < out.size(); ++i) ASSERT_FLOAT_EQ(out[i], quiet[i - 240]) << i;

  // A full-scale sine settles near 1 / 1.1.
  unit->reset();
  const auto loud = render_at(*unit, sine_at(1000.0, 48000.0, 48000, 1.0), 48000.0);
  EXPECT_EQ(peak(loud, 0, 240), 0.0f);
  // The peak is read from the second half only, after the gain has had half a second to settle
  // from its start.
  EXPECT_NEAR(peak(loud, 24000), 1.0f / 1.1f, 0.01f);

  // Far louder bursts come out near full scale too, and NaN input is silence.
  unit->reset();
  auto burst = sine_at(1000.0, 48000.0, 48000, 8.0);
  // The NaN lies inside the half that is measured below. It must not stay in the delay line or the
  // gain, and because peak skips NaN, the loop over tamed is what would catch it.
  burst[30000] = kNaN;
  const auto tamed = render_at(*unit, burst, 48000.0);
  for (float v : tamed) ASSERT_TRUE(std::isfinite(v));
  EXPECT_LT(peak(tamed, 24000), 1.0f);
  EXPECT_GT(peak(tamed, 24000), 0.85f);
}

TEST(LevelLeaves, LimiterLookaheadBoundsAndRateChanges) {
  EXPECT_EQ(LookaheadLimiter::lookahead_of(0.005f, 48000.0), 240u);
  // The look-ahead is at least one sample. Zero, negative and NaN attacks end there, so the delay
  // line is never empty.
  EXPECT_EQ(LookaheadLimiter::lookahead_of(0.0f, 48000.0), 1u);
  EXPECT_EQ(LookaheadLimiter::lookahead_of(-1.0f, 48000.0), 1u);
  EXPECT_EQ(LookaheadLimiter::lookahead_of(kNaN, 48000.0), 1u);
  EXPECT_EQ(LookaheadLimiter::lookahead_of(1e7f, 48000.0), 48000u);  // held to a second

  LookaheadLimiter limiter(0.01f, 0.1f);
  // Before any rate is set the limiter works at 44.1 kHz, so 0.01 s is 441 samples. At 96 kHz the
  // same attack becomes 960, and the delay has to be resized to match.
  EXPECT_EQ(limiter.lookahead(), 441u);
  limiter.set_sample_rate(96000.0);
  EXPECT_EQ(limiter.lookahead(), 960u);
  // A rate change restarts the fill.
  const auto out = render_at(limiter, std::vector<float>(2000, 0.5f), 96000.0);
  EXPECT_EQ(peak(out, 0, 960), 0.0f);
  EXPECT_FLOAT_EQ(out[960], 0.5f);
}

TEST(LevelLeaves, LiveLimiterStaysWithinFullScale) {
  BindingEnv env;
  env.insert_slot("a__t0", SharedValue(0.001f));
  env.insert_slot("r__t0", SharedValue(0.05f));
  BindingContext ctx;
  auto unit = test::build(leaf(ExprKind::Limiter, {{"attack_s", test::bound("a__t0")}, {"release_s", test::bound("r__t0")}}),
                          env, ctx);
  // The live form works without look-ahead. Its latency may be absent or 0, and both count as
  // none.
  EXPECT_EQ(unit->latency().value_or(0.0), 0.0);
  auto loud = test::noise(44100);
  for (auto& x : loud) x *= 40.0f;
  // The bound is checked on every sample, including the first ones, although the noise is scaled
  // up by 40 and there is no delay in which to prepare.
  for (float y : test::render(*unit, loud, loud.size())) ASSERT_LE(std::fabs(y), 1.0f);

  LiveLimiter live;
  float y = 0.0f;
  // Enough steps are run for the gain to settle well past both times. An input of 2 then needs a
  // gain of one half and comes out at 1.
  for (int i = 0; i < 20000; ++i) y = live.step(2.0f, 0.001f, 0.05f);
  EXPECT_NEAR(y, 1.0f, 1e-4f);
  live.reset();
  for (int i = 0; i < 20000; ++i) y = live.step(0.5f, 0.001f, 0.05f);
  // After the reset an input below full scale keeps a gain of 1, so 0.5 is unchanged. A NaN step
  // right after it counts as silence and gives 0.
  EXPECT_FLOAT_EQ(y, 0.5f);
  EXPECT_EQ(live.step(kNaN, 0.001f, 0.05f), 0.0f);
}

// --- normalize ---------------------------------------------------------------------------------

TEST(LevelLeaves, NormalizeBoostsAtMostFourTimes) {
  for (bool live : {false, true}) {
    auto unit = live ? test::build_args(ExprKind::Normalize, {{"target", test::slot(0.3f)}, {"time_s", test::slot(0.3f)}})
                     : test::build_args(ExprKind::Normalize, {{"target", {0.3f}}, {"time_s", {0.3f}}});
    // A silent input must give a zero peak, although it lies far below the target.
    EXPECT_EQ(peak(test::render(*unit, std::vector<float>(4410, 0.0f), 4410)), 0.0f) << live;
    unit->reset();
    const auto quiet = test::render(*unit, std::vector<float>(44100, 0.03f), 44100);
    // Reaching 0.3 from 0.03 would take a gain of 10. The gain stops at 4, so the output is 0.12.
    // For 0.15 a gain of 2 is enough and the target is met.
    EXPECT_NEAR(quiet.back(), 0.12f, 1e-4f) << live;
    // A steady 0.15 is brought to the target.
    unit->reset();
    const auto mid = test::render(*unit, std::vector<float>(44100, 0.15f), 44100);
    EXPECT_NEAR(mid.back(), 0.3f, 1e-3f) << live;
  }
}

// --- dynamics delegation -----------------------------------------------------------------------

TEST(LevelLeaves, DynamicsBuildersTakeOnlyTheirOwnOp) {
  BindingEnv env;
  BindingContext ctx;
  const auto glue = leaf(ExprKind::Glue, {{"amount", 0.5}});
  // Asked to build another op, the compressor builder succeeds with a null unit. Null therefore
  // means the op belongs to a different builder, while an error is kept for a real failure such as
  // the missing slot below.
  auto none = build_compressor(glue, env, ctx, {});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  auto built = build_glue(glue, env, ctx, {});
  ASSERT_TRUE(built);
  ASSERT_NE(*built, nullptr);
  EXPECT_EQ((*built)->inputs(), 1u);
  EXPECT_EQ((*built)->outputs(), 1u);
  // An unregistered slot is the binding error, unchanged.
  auto unbound = build_leaf(leaf(ExprKind::Glue, {{"amount", test::bound("missing__t0")}}), env, ctx, {});
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().kind, DspCompileError::Kind::SlotNotRegistered);
}

// --- fm_op -------------------------------------------------------------------------------------

TEST(OperatorLeaf, QuarterRateCycleAndConstantPhase) {
  // 11025 Hz is a quarter of 44100, so the phase moves a quarter turn per sample and the sine runs
  // 0, 1, 0, -1. The first value is 0, so the sample is taken before the phase advances.
  auto quarter = test::build_args(ExprKind::FmOp, {{"freq_hz", {11025.0f}}, {"phase_mod", {0.0f}}, {"feedback", {0.0f}}});
  ASSERT_EQ(quarter->inputs(), 0u);
  const auto y = test::render(*quarter, {}, 8);
  const float expected[] = {0, 1, 0, -1, 0, 1, 0, -1};
  for (std::size_t i = 0; i < 8; ++i) EXPECT_NEAR(y[i], expected[i], 1e-5f) << i;

  auto still = test::build_args(ExprKind::FmOp, {{"freq_hz", {0.0f}}, {"phase_mod", {0.0f}}, {"feedback", {0.0f}}});
  EXPECT_EQ(peak(test::render(*still, {}, 64)), 0.0f);
  auto shifted =
      test::build_args(ExprKind::FmOp, {{"freq_hz", {0.0f}}, {"phase_mod", {float(M_PI / 2)}}, {"feedback", {0.0f}}});
  // The modulation is added in radians: at 0 Hz the phase stays at pi / 2 and the sine is 1. A
  // later sample is read to show that it holds.
  EXPECT_FLOAT_EQ(test::render(*shifted, {}, 4)[3], 1.0f);
}

TEST(OperatorLeaf, FeedbackIsHeldToZeroToEight) {
  auto render_fb = [](float fb) {
    auto u = test::build_args(ExprKind::FmOp, {{"freq_hz", {440.0f}}, {"phase_mod", {0.0f}}, {"feedback", test::slot(fb)}});
    return test::render(*u, {}, 2048);
  };
  EXPECT_EQ(render_fb(20.0f), render_fb(8.0f));
  EXPECT_EQ(render_fb(-3.0f), render_fb(0.0f));
  // Without this check the two equalities above would also hold for an operator that ignored its
  // feedback.
  EXPECT_NE(render_fb(3.0f), render_fb(0.0f));
}

TEST(OperatorLeaf, NanPhaseModulationSampleAndTwoOutputSource) {
  // A phase-modulation source that is NaN for one sample, then 0.
  std::vector<float> pm(512, 0.0f);
  pm[10] = kNaN;
  BindingEnv env;
  SharedValue cell(0.0f);
  env.insert_slot("p__t0", cell);
  BindingContext ctx;
  // With feedback on, each output depends on earlier ones, so a NaN kept in that memory would
  // spoil the samples that follow.
  auto unit = test::build(leaf(ExprKind::FmOp, {{"freq_hz", 440.0}, {"phase_mod", test::bound("p__t0")}, {"feedback", 2.0}}),
                          env, ctx);
  unit->set_sample_rate(44100.0);
  for (std::size_t i = 0; i < pm.size(); ++i) {
    // The cell is set before each single-sample read, so every sample sees its own modulation
    // value. The sample that meets the NaN is not checked itself; those after it have to be
    // finite.
    cell.set(pm[i]);
    const float y = unit->get_mono();
    if (i > 10) {
      ASSERT_TRUE(std::isfinite(y)) << i;
    }
  }

  // A stereo source on the frequency is folded to one: (200 + 240) / 2 = 220 Hz.
  BindingContext wide;
  wide.param_units.emplace("freq_hz", std::make_unique<audio_node::Constant>(std::vector<float>{200.0f, 240.0f}));
  auto folded = test::build(leaf(ExprKind::FmOp, {{"freq_hz", test::modulated()}}), env, wide);
  auto plain = test::build_args(ExprKind::FmOp, {{"freq_hz", {220.0f}}});
  EXPECT_EQ(test::render(*folded, {}, 512), test::render(*plain, {}, 512));
}

// --- curve_shape -------------------------------------------------------------------------------

dsp_ir::DspExpr curve_shape(double phase, dsp_ir::CurvePoints points) {
  auto e = dsp_ir::make_leaf(ExprKind::CurveShape, {{"phase", LeafArg(phase)}},
                             {{"points", dsp_ir::StructField(std::move(points))}});
  // A fatal assertion can only be used in a void function, so this check records the failure with
  // its message and continues.
  EXPECT_TRUE(e) << (e ? "" : e.error().message());
  return std::move(*e);
}

TEST(CurveShapeLeaf, RampWithPhaseOffsets) {
  const dsp_ir::CurvePoints ramp{{0, 0, 0}, {1, 1, 0}};
  struct Case {
    double phase;
    float x, expected;
  };
  // The phase is in degrees and adds phase / 360 to x. With an offset the sum wraps: 360 turns 0.3
  // into 1.3 and back to 0.3, where clamping would give 1. With phase 0 the input is clamped, so 3
  // gives 1 and -2 gives 0.
  for (Case c : {Case{0, 0.25f, 0.25f}, Case{0, 1.0f, 1.0f}, Case{0, 3.0f, 1.0f}, Case{0, -2.0f, 0.0f},
                 Case{180, 0.25f, 0.75f}, Case{90, 0.5f, 0.75f}, Case{-90, 0.5f, 0.25f}, Case{360, 0.3f, 0.3f}}) {
    auto unit = test::build(curve_shape(c.phase, ramp));
    EXPECT_NEAR(unit->filter_mono(c.x), c.expected, 1e-6f) << c.phase << " " << c.x;
  }
  // No points: the input passes unchanged.
  auto empty = test::build(curve_shape(0, {}));
  EXPECT_FLOAT_EQ(empty->filter_mono(-3.5f), -3.5f);
}

TEST(CurveShapeLeaf, TooManyPointsIsAClearError) {
  // One point over the limit. The expression itself can still be made with this many points; it is
  // the build that rejects it.
  dsp_ir::CurvePoints many(dsp_ir::kMaxCurvePoints + 1, dsp_ir::CurvePoint{0, 0, 0});
  BindingEnv env;
  BindingContext ctx;
  auto r = build_leaf(curve_shape(0, many), env, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DspCompileError::Kind::BadArgValue);
  EXPECT_NE(r.error().message().find("curve_shape.points: invalid length 4097, expected at most 4096 curve points"),
            std::string::npos)
      << r.error().message();
  // Removing one point leaves exactly 4096, which is allowed. They all sit at the same position,
  // so repeated positions do not stop a build either.
  many.pop_back();
  EXPECT_TRUE(build_leaf(curve_shape(0, many), env, ctx, {}));
}

// --- shaping and DC-blocker edges --------------------------------------------------------------

TEST(KernelEdges, CrusherAndDcBlockerGuards) {
  // A constant bit depth past the float range quantises nothing instead of going silent.
  auto deep = test::build(leaf(ExprKind::Bitcrush, {{"bits", 200.0}}));
  EXPECT_FLOAT_EQ(test::render(*deep, {1.0f / 3.0f}, 1)[0], 1.0f / 3.0f);
  // Live bits 0 act as 1.
  auto zero_bits = test::build_args(ExprKind::Bitcrush, {{"bits", test::slot(0.0f)}});
  auto one_bit = test::build_args(ExprKind::Bitcrush, {{"bits", test::slot(1.0f)}});
  // The value 0.6 tells the two depths apart: on the one-bit grid it rounds to 1, while a grid for
  // 0 bits would have a step of 2 and round it to 0.
  const std::vector<float> in{0.4f, 0.6f, -0.5f, 0.2f};
  EXPECT_EQ(test::render(*zero_bits, in, in.size()), test::render(*one_bit, in, in.size()));
  // A NaN live cutoff filters as 1 Hz.
  auto nan_cut = test::build_args(ExprKind::DcblockHz, {{"cutoff_hz", test::slot(kNaN)}});
  auto one_hz = test::build_args(ExprKind::DcblockHz, {{"cutoff_hz", test::slot(1.0f)}});
  const auto noise = test::noise(1000);
  const auto a = test::render(*nan_cut, noise, noise.size());
  EXPECT_EQ(a, test::render(*one_hz, noise, noise.size()));
  // Two silent outputs would also be equal, so this makes sure that the filter passes signal.
  EXPECT_GT(peak(a), 0.1f);
  // 30 kHz at 44.1 kHz is held at 0.45 of the rate.
  auto high = test::build_args(ExprKind::DcblockHz, {{"cutoff_hz", test::slot(30000.0f)}});
  // 0.45 * 44100 = 19845, so this unit sits exactly on the limit and must give the same samples as
  // the one asking for 30 kHz.
  auto held = test::build_args(ExprKind::DcblockHz, {{"cutoff_hz", test::slot(19845.0f)}});
  EXPECT_EQ(test::render(*high, noise, noise.size()), test::render(*held, noise, noise.size()));
}

}  // namespace
}  // namespace kivel::dsp_compile
