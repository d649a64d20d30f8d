// Dynamics builders (compressor, upward_compressor, gain_computer, glue): the gain laws in dB,
// the followers' timing, the sidechain key and binding errors, measured on rendered audio.
#include <cmath>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "../src/effects/effects.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using dsp_ir::LeafArg;
using dsp_ir::NamedArg;
using test::leaf;

double db(double gain) { return 20.0 * std::log10(gain); }
float from_db(double level) { return static_cast<float>(std::pow(10.0, level / 20.0)); }

using Builder = Compiled<NetPtr> (*)(const dsp_ir::DspExpr&, const LeafResolver&, BindingContext&, LeafPath);

// Builds the net and checks that it has one input and one output. The checks are EXPECT because
// gtest's ASSERT macros return without a value and do not compile in a function that returns one;
// a failed build comes back as nullptr for the caller to test.
NetPtr make(Builder build, const dsp_ir::DspExpr& expr, const LeafResolver& env, BindingContext& ctx) {
  auto net = build(expr, env, ctx, {});
  EXPECT_TRUE(net.has_value()) << (net ? "" : net.error().message());
  if (!net) return nullptr;
  EXPECT_EQ((*net)->inputs(), 1u);
  EXPECT_EQ((*net)->outputs(), 1u);
  return std::move(*net);
}
NetPtr make(Builder build, const dsp_ir::DspExpr& expr) {
  BindingEnv env;
  BindingContext ctx;
  return make(build, expr, env, ctx);
}

// The order of the entries matters: tests replace arguments by position, 0 for the threshold, 2
// for the attack and 3 for the release, and append the key last so that back() finds it.
std::vector<NamedArg> comp_args(double threshold, double ratio, double makeup, double attack = 0.001,
                                double release = 0.05) {
  return {{"threshold_db", LeafArg(threshold)}, {"ratio", LeafArg(ratio)},    {"attack_s", LeafArg(attack)},
          {"release_s", LeafArg(release)},      {"makeup_db", LeafArg(makeup)}};
}

std::vector<float> dc(float v, std::size_t n) { return std::vector<float>(n, v); }

TEST(DynamicsKernels, GainLawsInDb) {
  // The fourth parameter is the make-up gain in dB for the downward and upward laws, but the knee
  // width in dB for the soft knee.
  struct Case {
    const char* name;
    float (*law)(float, float, float, float);
    float level_dbfs, threshold, ratio, fourth;
    double expected_db;
  };
  // With ratio 4 a level keeps a quarter of its distance from the threshold: 20 dB over gives 20 *
  // 0.75 = 15 dB of reduction, and 20 dB under gives the upward law 15 dB of boost. Inside the 6
  // dB knee the values follow -0.75 * (over + 3)^2 / 12, which is -0.5625 at the threshold. At the
  // top, 3 dB over, it is -2.25, the same as the straight line, so the two join without a step.
  const Case cases[] = {
      {"downward at 0 dBFS", effects::downward_gain, 0.0f, -20.0f, 4.0f, 0.0f, -15.0},
      {"downward at the threshold", effects::downward_gain, -20.0f, -20.0f, 4.0f, 0.0f, 0.0},
      {"downward below, make-up only", effects::downward_gain, -40.0f, -20.0f, 4.0f, 6.0f, 6.0},
      {"downward ratio below 1 acts as 1", effects::downward_gain, 0.0f, -20.0f, 0.5f, 3.0f, 3.0},
      {"downward NaN ratio acts as 1", effects::downward_gain, 0.0f, -20.0f, NAN, 0.0f, 0.0},
      {"upward on silence caps at 24", effects::upward_gain, -200.0f, -20.0f, 4.0f, 0.0f, 24.0},
      {"upward at -40 dBFS", effects::upward_gain, -40.0f, -20.0f, 4.0f, 0.0f, 15.0},
      {"upward above, make-up only", effects::upward_gain, -6.0f, -20.0f, 4.0f, 2.0f, 2.0},
      {"knee below", effects::soft_knee_gain, -26.0f, -20.0f, 4.0f, 6.0f, 0.0},
      {"knee at threshold", effects::soft_knee_gain, -20.0f, -20.0f, 4.0f, 6.0f, -0.5625},
      {"knee top", effects::soft_knee_gain, -17.0f, -20.0f, 4.0f, 6.0f, -2.25},
      {"knee above", effects::soft_knee_gain, -14.0f, -20.0f, 4.0f, 6.0f, -4.5},
      {"knee far above", effects::soft_knee_gain, -10.0f, -20.0f, 4.0f, 6.0f, -7.5},
      {"hard knee at threshold", effects::soft_knee_gain, -20.0f, -20.0f, 4.0f, 0.0f, 0.0},
      {"negative knee is hard", effects::soft_knee_gain, -10.0f, -20.0f, 4.0f, -3.0f, -7.5},
  };
  for (const auto& c : cases) {
    // The -200 dBFS case is fed as a true 0, so that the logarithm of zero is covered. Its level
    // reads as -120 dB, 100 dB under the threshold, which would ask for 75 dB of boost; the cap
    // holds it to 24.
    const float level = c.level_dbfs < -150.0f ? 0.0f : from_db(c.level_dbfs);
    EXPECT_NEAR(db(c.law(level, c.threshold, c.ratio, c.fourth)), c.expected_db, 1e-3) << c.name;
    // The kernels read |x|.
    EXPECT_EQ(c.law(level, c.threshold, c.ratio, c.fourth), c.law(-level, c.threshold, c.ratio, c.fourth)) << c.name;
  }
  EXPECT_NEAR(effects::downward_gain(1.0f, -20.0f, 4.0f, 0.0f), 0.1778, 1e-4);
  EXPECT_EQ(effects::downward_gain(0.1f, -20.0f, 4.0f, 0.0f), 1.0f);
  EXPECT_NEAR(effects::upward_gain(0.0f, -20.0f, 4.0f, 0.0f), 15.85, 0.01);
  EXPECT_NEAR(effects::upward_gain(0.01f, -20.0f, 4.0f, 0.0f), 5.623, 0.001);
  EXPECT_EQ(effects::level_db(0.0f), -120.0f);
  EXPECT_EQ(effects::level_db(NAN), -120.0f);
}

TEST(VariableTimeFollower, AttackReleaseTimingAndReset) {
  // Each tick takes the level, the attack time and the release time, in that order, with times in
  // seconds.
  effects::VariableTimeFollower f;
  f.set_sample_rate(44100.0);
  f.allocate();
  // Attack 0 is floored at 0.1 ms: c = exp(-1 / 4.41), about 0.797, so one step reaches 0.203.
  float in[3] = {1.0f, 0.0f, 1.0f};
  float out = 0.0f;
  f.tick(in, std::span<float>(&out, 1));
  EXPECT_NEAR(out, 1.0f - std::exp(-1.0f / 4.41f), 1e-5);
  EXPECT_NEAR(out, 0.203, 1e-3);
  // Attack of 10 ms: after 10 ms the envelope has covered 1 - 1/e of the way.
  f.reset();
  in[1] = 0.01f;
  for (int i = 0; i < 441; ++i) f.tick(in, std::span<float>(&out, 1));
  EXPECT_NEAR(out, 1.0 - std::exp(-1.0), 2e-3);
  // Release of 100 ms on a silent level, after 100 ms: 1/e of the level remains.
  for (int i = 0; i < 44100; ++i) f.tick(in, std::span<float>(&out, 1));
  // The second of constant input before this has brought the envelope to 1, so what remains after
  // 4410 release samples can be compared with exp(-1) directly.
  in[0] = 0.0f;
  in[2] = 0.1f;
  for (int i = 0; i < 4410; ++i) f.tick(in, std::span<float>(&out, 1));
  EXPECT_NEAR(out, std::exp(-1.0), 2e-3);
  // A NaN level skips the step; NaN times act as the 0.1 ms floor.
  const float held = out;
  // A NaN that entered the recursion would stay in the envelope, since each value builds on the
  // one before.
  in[0] = NAN;
  f.tick(in, std::span<float>(&out, 1));
  EXPECT_EQ(out, held);
  in[0] = 0.0f;
  in[2] = NAN;
  f.tick(in, std::span<float>(&out, 1));
  EXPECT_NEAR(out, held * std::exp(-1.0f / 4.41f), 1e-6);
  // Twice the rate, twice the samples for the same time.
  f.reset();
  f.set_sample_rate(88200.0);
  in[0] = 1.0f;
  in[1] = 0.01f;
  for (int i = 0; i < 882; ++i) f.tick(in, std::span<float>(&out, 1));
  EXPECT_NEAR(out, 1.0 - std::exp(-1.0), 2e-3);
}

TEST(Compressor, SteadyStateGainReduction) {
  // DC levels so the envelope settles on the level itself.
  struct Case {
    const char* name;
    Builder build;
    double ratio, makeup;
    float level;
    double expected_db;  // gain at steady state
  };
  // 0.05 is -26 dBFS, under the threshold, and 0.5 is -6 dBFS, over it, so in those two cases the
  // downward and the upward compressor give nothing but make-up.
  const Case cases[] = {
      {"down at 0 dBFS", effects::build_compressor, 4.0, 0.0, 1.0f, -15.0},
      {"down below threshold", effects::build_compressor, 4.0, 0.0, 0.05f, 0.0},
      {"down ratio 1 is make-up", effects::build_compressor, 1.0, 6.0, 1.0f, 6.0},
      {"up at -40 dBFS", effects::build_upward_compressor, 4.0, 0.0, 0.01f, 15.0},
      {"up above threshold", effects::build_upward_compressor, 4.0, 3.0, 0.5f, 3.0},
      {"up ratio 1 is make-up", effects::build_upward_compressor, 1.0, 6.0, 0.01f, 6.0},
  };
  for (const auto& c : cases) {
    const auto kind = c.build == effects::build_compressor ? ExprKind::Compressor : ExprKind::UpwardCompressor;
    auto net = make(c.build, leaf(kind, comp_args(-20.0, c.ratio, c.makeup)));
    ASSERT_NE(net, nullptr) << c.name;
    // 8820 samples are 200 ms at 44.1 kHz, or 200 attack times of 1 ms, so the last output divided
    // by the input level is the settled gain.
    auto y = test::render(*net, dc(c.level, 8820), 8820);
    EXPECT_NEAR(db(y.back() / c.level), c.expected_db, 0.05) << c.name;
  }
}

TEST(Compressor, AttackTimingOnAStep) {
  // A 0 dBFS step from silence: the gain falls from unity to -15 dB, reaching its settled value
  // within a few attack times and not at once.
  auto net = make(effects::build_compressor, leaf(ExprKind::Compressor, comp_args(-20.0, 4.0, 0.0, 0.01, 0.1)));
  std::vector<float> x(44100, 0.0f);
  for (std::size_t i = 4410; i < x.size(); ++i) x[i] = 1.0f;
  auto y = test::render(*net, x, x.size());
  EXPECT_NEAR(db(y[4410]), 0.0, 0.5);              // the first sample of the step passes almost whole
  EXPECT_GT(db(y[4410 + 44]), -14.0);               // 1 ms in: still settling
  EXPECT_NEAR(db(y[4410 + 4410]), -15.0, 0.1);     // 100 ms in: settled
  EXPECT_NEAR(db(y.back()), -15.0, 0.05);
}

TEST(Compressor, PlainKeyIsIgnoredAndASidechainDucks) {
  // A peak of 0.05 is -26 dBFS, under the -20 dB threshold, so the sine does not compress itself
  // and a drop must come from the key. A numeric key of 0.7 taken as a level would be -3.1 dBFS
  // and cost about 12.7 dB; the exact match below requires that it has no effect.
  const auto quiet = test::sine(440.0, 8820, 0.05);
  auto args = comp_args(-20.0, 4.0, 0.0);
  auto plain = make(effects::build_compressor, leaf(ExprKind::Compressor, args));
  args.push_back({"key", LeafArg(0.7)});
  auto keyed_number = make(effects::build_compressor, leaf(ExprKind::Compressor, args));
  EXPECT_EQ(test::render(*plain, quiet, quiet.size()), test::render(*keyed_number, quiet, quiet.size()));

  // A loud sidechain (a constant 1 feeding `key`) pulls the quiet input down by 15 dB.
  args.back().value = test::modulated();
  BindingEnv env;
  BindingContext ctx;
  // A modulated argument takes its unit from param_units under the argument's own name. The
  // constant 1 is 0 dBFS, 20 dB over the threshold, hence the 15 dB.
  ctx.param_units.emplace("key", std::make_unique<audio_node::Constant>(1.0f));
  auto ducked = make(effects::build_compressor, leaf(ExprKind::Compressor, args), env, ctx);
  ASSERT_NE(ducked, nullptr);
  const auto y = test::render(*ducked, quiet, quiet.size());
  EXPECT_NEAR(db(test::rms(y, 4410) / test::rms(quiet, 4410)), -15.0, 0.1);
}

TEST(Compressor, BindingErrors) {
  BindingEnv env;
  BindingContext ctx;
  auto args = comp_args(-20.0, 4.0, 0.0);
  // No slot named sc is registered, yet the error expected below is NotBindable: a slot binding on
  // key is refused as such, not reported as a missing slot.
  args.push_back({"key", test::bound("sc")});
  for (auto [build, kind, op] : {std::tuple{Builder(effects::build_compressor), ExprKind::Compressor, "compressor"},
                                 std::tuple{Builder(effects::build_upward_compressor), ExprKind::UpwardCompressor,
                                            "upward_compressor"}}) {
    auto keyed = build(leaf(kind, args), env, ctx, {});
    ASSERT_FALSE(keyed.has_value()) << op;
    EXPECT_EQ(keyed.error().kind, DspCompileError::Kind::NotBindable);
    EXPECT_EQ(keyed.error().op, op);
    EXPECT_EQ(keyed.error().arg, "key");
    auto bad = comp_args(-20.0, 4.0, 0.0);
    bad[0].value = test::bound("nowhere");
    auto unbound = build(leaf(kind, bad), env, ctx, {});
    ASSERT_FALSE(unbound.has_value());
    EXPECT_EQ(unbound.error().kind, DspCompileError::Kind::SlotNotRegistered);
    EXPECT_EQ(unbound.error().arg, "threshold_db");
  }
  // The arguments suit a compressor; it is the leaf kind that glue has to reject.
  auto wrong = effects::build_glue(leaf(ExprKind::Compressor, comp_args(-20.0, 4.0, 0.0)), env, ctx, {});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, DspCompileError::Kind::WrongLeafOp);
}

TEST(Compressor, LiveZeroAttackSmoothsPerSample) {
  // Live times take the per-sample follower; an attack of 0 still takes a few samples.
  BindingEnv env;
  env.insert_slot("a", SharedValue(0.0f));
  env.insert_slot("r", SharedValue(0.1f));
  BindingContext ctx;
  auto args = comp_args(-20.0, 4.0, 0.0);
  args[2].value = test::bound("a");
  args[3].value = test::bound("r");
  auto net = make(effects::build_compressor, leaf(ExprKind::Compressor, args), env, ctx);
  ASSERT_NE(net, nullptr);
  auto y = test::render(*net, dc(1.0f, 441), 441);
  // First sample: envelope 0.203 (-13.85 dBFS), 6.15 dB over, gain -4.61 dB.
  const double env0 = 1.0 - std::exp(-1.0 / 4.41);
  EXPECT_NEAR(db(y[0]), -0.75 * (db(env0) + 20.0), 0.01);
  // 441 samples are 10 ms, a hundred times the 0.1 ms attack floor, so the gain has settled by the
  // last one.
  EXPECT_NEAR(db(y.back()), -15.0, 0.01);
}

TEST(GainComputer, OutputsTheSoftKneeGainOfItsInput) {
  // Silence reads as -120 dB, far below even the -60 dB threshold and its knee, so the gain is
  // exactly 1. The net outputs the gain itself; input times gain would be 0 here.
  for (double threshold : {-60.0, -20.0, 0.0}) {
    auto net = make(effects::build_gain_computer,
                    leaf(ExprKind::GainComputer, {{"threshold_db", LeafArg(threshold)}, {"ratio", LeafArg(20.0)}}));
    ASSERT_NE(net, nullptr);
    for (float v : test::render(*net, dc(0.0f, 64), 64)) EXPECT_EQ(v, 1.0f) << threshold;
  }
  // The catalogue defaults (-20 dB, ratio 4, knee 6) and no smoothing: -10 dBFS gives -7.5 dB at once.
  auto net = make(effects::build_gain_computer, leaf(ExprKind::GainComputer));
  // The input is negative, yet the output must be a positive gain, or db would return NaN. The
  // level is 10 dB over the threshold and past the knee, so the reduction is 10 * 0.75 = 7.5 dB.
  auto y = test::render(*net, dc(-from_db(-10.0), 4), 4);
  EXPECT_NEAR(db(y[0]), -7.5, 1e-3);
}

TEST(Glue, CompressesAndSaturatesAcrossItsAmount) {
  // Returns the last sample of half a second of full-scale constant input, when the envelope has
  // settled. The expected values work out to tanh(0.631) = 0.559 at amount 0 and tanh(1.6 * 0.220)
  // = 0.338 at amount 1.
  const auto settled = [](double amount) {
    auto net = make(effects::build_glue, leaf(ExprKind::Glue, {{"amount", LeafArg(amount)}}));
    return test::render(*net, dc(1.0f, 22050), 22050).back();
  };
  // Amount 0: threshold -12 dB, ratio 1.5 -> -4 dB on 0 dBFS, then tanh(x * gain).
  EXPECT_NEAR(settled(0.0), std::tanh(std::pow(10.0, -4.0 / 20.0)), 1e-4);
  // Amount 1: threshold -24, ratio 3.5, make-up 4, drive 1.6 -> tanh(1.6 * 10^((-24 * 2.5 / 3.5 + 4) / 20)).
  EXPECT_NEAR(settled(1.0), std::tanh(1.6 * std::pow(10.0, (-24.0 * 2.5 / 3.5 + 4.0) / 20.0)), 1e-4);
  // Amounts outside 0 to 1 are clamped before use, so these results are equal and not merely
  // close.
  EXPECT_EQ(settled(-3.0), settled(0.0));
  EXPECT_EQ(settled(5.0), settled(1.0));
}

TEST(Glue, ModulatedAmountMatchesTheConstant) {
  BindingEnv env;
  BindingContext ctx;
  ctx.param_units.emplace("amount", std::make_unique<audio_node::Constant>(0.5f));
  auto live = make(effects::build_glue, leaf(ExprKind::Glue, {{"amount", test::modulated()}}), env, ctx);
  auto fixed = make(effects::build_glue, leaf(ExprKind::Glue, {{"amount", LeafArg(0.5)}}));
  ASSERT_NE(live, nullptr);
  // A peak of 0.8 is -1.9 dBFS, above the thresholds at both ends of the amount range, -12 and -24
  // dB, so the comparison covers active compression.
  const auto x = test::sine(220.0, 4410, 0.8);
  const auto a = test::render(*live, x, x.size());
  const auto b = test::render(*fixed, x, x.size());
  // The match is asked from the first sample on, so the live net may not glide to its amount from
  // another value.
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6) << i;
}

}  // namespace
}  // namespace kivel::dsp_compile
