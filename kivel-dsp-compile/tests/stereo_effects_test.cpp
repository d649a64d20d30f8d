// Stereo placement leaves (pan, widener, mid_side, ping_pong) and the effect building blocks they share,
// measured on rendered audio: gains, delays in samples, glides and channel balance.
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "../src/effects/effects.hpp"
#include "../src/leaves.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
using dsp_ir::ExprKind;
using dsp_ir::LeafArg;
using test::leaf;
using dsp_ir::NoteDivision;

using test::render2;
using test::Stereo;

// Needs at least one frame, since the first sample is written without a check.
std::vector<float> impulse(std::size_t frames) {
  std::vector<float> v(frames, 0.0f);
  v[0] = 1.0f;
  return v;
}

// Finds the largest absolute value, so a negative peak counts. Ties go to the earliest index, and
// an empty vector gives 0.
std::size_t peak_at(const std::vector<float>& v) {
  return static_cast<std::size_t>(std::max_element(v.begin(), v.end(), [](float a, float b) {
                                    return std::fabs(a) < std::fabs(b);
                                  }) -
                                  v.begin());
}

// Builds a leaf whose argument reads a slot. The environment dies on return, so the unit has to
// keep its own hold on the slot. With cell_out the caller's SharedValue is tied to that same slot,
// and a later set() on it reaches the running unit.
UnitPtr build_with_slot(ExprKind kind, const char* arg, float value, SharedValue* cell_out = nullptr) {
  BindingEnv env;
  SharedValue cell(value);
  env.insert_slot("s__t0", cell);
  if (cell_out) *cell_out = cell;
  BindingContext ctx;
  return test::build(leaf(kind, {{arg, test::bound("s__t0")}}), env, ctx);
}

// Drives the argument from a unit instead of a slot. The entry in param_units is keyed by the
// argument's name, so it must match the name given to the leaf.
UnitPtr build_modulated(ExprKind kind, const char* arg, float value) {
  BindingEnv env;
  BindingContext ctx;
  ctx.param_units.emplace(arg, std::make_unique<audio_node::Constant>(value));
  return test::build(leaf(kind, {{arg, test::modulated()}}), env, ctx);
}

// --- building blocks ---------------------------------------------------------------------------

TEST(EffectBlocks, ScaleByNetMultipliesAndClosesAFeedbackLoop) {
  auto gain = [](float g) { return std::move(*audio_node::Net::wrap(std::make_unique<audio_node::Constant>(g))); };
  const auto x = test::sine(220.0, 256);
  auto zero = effects::scale_by_net(gain(0.0f));
  // Building can fail, so the result is tested before it is opened. The first star in **zero opens
  // the result, the second reaches the unit.
  ASSERT_TRUE(zero);
  EXPECT_EQ(test::rms(test::render(**zero, x, 256)), 0.0);
  auto one = effects::scale_by_net(gain(1.0f));
  ASSERT_TRUE(one);
  EXPECT_EQ(test::render(**one, x, 256), x);

  // Inside a feedback unit an impulse comes back scaled once more each sample.
  auto half = effects::scale_by_net(gain(0.5f));
  ASSERT_TRUE(half);
  audio_node::Feedback loop(UnitPtr(std::move(*half)));
  const auto y = test::render(loop, impulse(5), 5);
  // The loop computes y[n] = 0.5 * (x[n] + y[n-1]), so even the first output is already scaled
  // once: 0.5, then 0.5 * 0.5 = 0.25, and so on.
  EXPECT_EQ(y, (std::vector<float>{0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f}));

  EXPECT_FALSE(effects::scale_by_net(std::make_unique<audio_node::Net>(1, 1)));
}

// --- pan ---------------------------------------------------------------------------------------

TEST(StereoLeaves, PanGainsConstantAndLiveAgree) {
  struct Case {
    float pan, left, right;
  };
  // Equal-power gains: the squares of left and right add up to 1, as in 0.7071^2 + 0.7071^2 at the
  // centre. Positions outside -1 to 1 act as the nearest end, so -2 sounds like -1.
  const Case cases[] = {
      {-2.0f, 1.0f, 0.0f}, {-1.0f, 1.0f, 0.0f}, {0.0f, 0.7071068f, 0.7071068f}, {1.0f, 0.0f, 1.0f}, {3.0f, 0.0f, 1.0f}};
  const auto x = test::sine(220.0, 512);
  for (const auto& c : cases) {
    // The same position goes in as a constant, a slot and a modulator, and the three must give the
    // same gains.
    UnitPtr units[] = {test::build(leaf(ExprKind::Pan, {{"pan", c.pan}})),
                       build_with_slot(ExprKind::Pan, "pan", c.pan), build_modulated(ExprKind::Pan, "pan", c.pan)};
    for (auto& unit : units) {
      ASSERT_NE(unit, nullptr);
      ASSERT_EQ(unit->inputs(), 1u);
      ASSERT_EQ(unit->outputs(), 2u);
      const auto y = render2(*unit, x, x);
      for (std::size_t i = 0; i < x.size(); ++i) {
        ASSERT_NEAR(y.left[i], c.left * x[i], 1e-6f) << "pan " << c.pan << " sample " << i;
        ASSERT_NEAR(y.right[i], c.right * x[i], 1e-6f) << "pan " << c.pan << " sample " << i;
      }
    }
  }
}

TEST(StereoLeaves, LivePanFollowsItsSlotWithoutSmoothing) {
  SharedValue cell;
  auto unit = build_with_slot(ExprKind::Pan, "pan", -1.0f, &cell);
  const std::vector<float> ones(64, 1.0f);
  auto y = render2(*unit, ones, ones);
  EXPECT_FLOAT_EQ(y.left[63], 1.0f);
  // The same unit goes on rendering, so sample 0 of the next block shows whether the move is
  // immediate. A smoothed gain would still be near the left here.
  cell.set(1.0f);
  y = render2(*unit, ones, ones);
  EXPECT_FLOAT_EQ(y.right[0], 1.0f);
  EXPECT_NEAR(y.left[0], 0.0f, 1e-7f);
}

// --- widener -----------------------------------------------------------------------------------

TEST(StereoLeaves, FixedWidenerDelaysTheRightChannelByWholeSamples) {
  struct Case {
    float width;
    double rate;
    std::size_t delay;
  };
  // The delay is width * 30 ms with a floor of 0.1 ms, rounded to whole samples. Width 0 gives
  // 4.41 -> 4 at 44.1 kHz and 4.8 -> 5 at 48 kHz; width 0.5 at 48 kHz gives 15 ms = 720. Widths
  // below 0 or above 1 act as the ends.
  const Case cases[] = {{0.0f, 44100.0, 4},   {0.0f, 48000.0, 5},   {-1.0f, 44100.0, 4},
                        {1.0f, 44100.0, 1323}, {2.0f, 44100.0, 1323}, {0.5f, 48000.0, 720}};
  for (const auto& c : cases) {
    auto unit = test::build(leaf(ExprKind::Widener, {{"width", c.width}}));
    const auto x = impulse(2048);
    const auto y = render2(*unit, x, x, c.rate);
    EXPECT_EQ(y.left, x) << "width " << c.width;
    EXPECT_EQ(peak_at(y.right), c.delay) << "width " << c.width << " at " << c.rate;
    // A whole-sample delay needs no interpolation, so the impulse arrives at exactly 1. The equal
    // RMS below then shows that nothing else reached the right channel.
    EXPECT_EQ(y.right[c.delay], 1.0f);
    EXPECT_FLOAT_EQ(test::rms(y.right), test::rms(x));
  }
}

TEST(StereoLeaves, LiveWidenerStartsAtItsWidthAndGlidesWithoutAClick) {
  // Starting at full width the delay is 30 ms from the first sample.
  auto wide = build_with_slot(ExprKind::Widener, "width", 1.0f);
  const auto x = impulse(2048);
  auto y = render2(*wide, x, x);
  EXPECT_EQ(y.left, x);
  EXPECT_EQ(peak_at(y.right), 1323u);
  // The live delay can sit a hair off a whole sample and spread the impulse slightly, so a little
  // under 1 is accepted.
  EXPECT_GT(y.right[1323], 0.99f);

  // A jump from 0 to 1 moves the delay over about 10 ms: a sine keeps its slope bounded.
  SharedValue cell;
  auto unit = build_with_slot(ExprKind::Widener, "width", 0.0f, &cell);
  const auto s = test::sine(220.0, 8192);
  // The input is cut at sample 4096 so the slot can change between two renders. The unit keeps its
  // delay line across them, which lets the two outputs be joined and checked as one signal.
  const std::vector<float> head(s.begin(), s.begin() + 4096), tail(s.begin() + 4096, s.end());
  const auto before = render2(*unit, head, head);
  cell.set(1.0f);
  const auto after = render2(*unit, tail, tail);
  std::vector<float> right = before.right;
  right.insert(right.end(), after.right.begin(), after.right.end());
  float steepest = 0.0f;
  for (std::size_t i = 1; i < right.size(); ++i) steepest = std::max(steepest, std::fabs(right[i] - right[i - 1]));
  // A 220 Hz sine moves at most 0.031 a sample; a jump of the delay would show a step near 1.
  EXPECT_LT(steepest, 0.2f);
  // Settled: the right channel is the input 1323 samples late.
  for (std::size_t i = 7000; i < 8192; ++i) ASSERT_NEAR(right[i], s[i - 1323], 2e-3f) << i;

  // On a ramp the delay reads straight off the output: it rises steadily from 0.1 ms to 30 ms.
  auto probe = build_with_slot(ExprKind::Widener, "width", 0.0f, &cell);
  std::vector<float> ramp(8192);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) * 1e-3f;
  const std::vector<float> r0(ramp.begin(), ramp.begin() + 4096), r1(ramp.begin() + 4096, ramp.end());
  // The cell now belongs to the probe's slot, since building the probe tied it anew; the earlier
  // unit no longer follows it.
  cell.set(0.0f);
  const auto p0 = render2(*probe, r0, r0);
  cell.set(1.0f);
  const auto p1 = render2(*probe, r1, r1);
  // The ramp climbs 0.001 a sample, so input minus output, divided by 0.001, is the delay in
  // samples. Index i counts from the moment the width jumps.
  auto delay_at = [&](std::size_t i) { return (ramp[4096 + i] - p1.right[i]) / 1e-3f; };
  // The live path keeps the fraction of 0.1 ms * 44100 = 4.41 samples, where the fixed unit rounds
  // to 4.
  EXPECT_NEAR((r0.back() - p0.right.back()) / 1e-3f, 4.41f, 0.05f);
  EXPECT_GT(delay_at(88), 20.0f);    // 2 ms in: well on its way
  EXPECT_LT(delay_at(88), 1200.0f);  // but not there yet
  EXPECT_NEAR(delay_at(3528), 1323.0f, 1.0f);  // 80 ms in: settled
  // Covers the first 40 ms. The slack of 0.05 samples absorbs float rounding on the ramp and still
  // catches a delay that turns back.
  for (std::size_t i = 1; i < 1764; ++i) ASSERT_GE(delay_at(i), delay_at(i - 1) - 0.05f) << i;
}

// --- mid_side ----------------------------------------------------------------------------------

TEST(StereoLeaves, MidSideWidthsConstantLiveAndModulated) {
  const auto l = test::sine(220.0, 512);
  // The channels must differ: with equal inputs the side signal is zero and the width would change
  // nothing.
  const auto r = test::sine(330.0, 512, 0.5);
  struct Case {
    float width, effective;
  };
  // Widths are held to 0 to 2. With l = 0.6 and r = 0.2, mid is 0.4 and side is 0.2: width 0 gives
  // 0.4 on both channels, 1 gives the input back, and 2 gives 0.8 and 0.0.
  const Case cases[] = {{1.0f, 1.0f}, {0.0f, 0.0f}, {2.0f, 2.0f}, {3.0f, 2.0f}, {-1.0f, 0.0f}, {0.5f, 0.5f}};
  for (const auto& c : cases) {
    UnitPtr units[] = {test::build(leaf(ExprKind::MidSide, {{"width", c.width}})),
                       build_with_slot(ExprKind::MidSide, "width", c.width),
                       build_modulated(ExprKind::MidSide, "width", c.width)};
    for (auto& unit : units) {
      ASSERT_NE(unit, nullptr);
      ASSERT_EQ(unit->inputs(), 2u);
      const auto y = render2(*unit, l, r);
      for (std::size_t i = 0; i < l.size(); ++i) {
        const float mid = (l[i] + r[i]) * 0.5f, side = (l[i] - r[i]) * 0.5f * c.effective;
        ASSERT_NEAR(y.left[i], mid + side, 1e-6f) << "width " << c.width << " sample " << i;
        ASSERT_NEAR(y.right[i], mid - side, 1e-6f) << "width " << c.width << " sample " << i;
      }
    }
  }
}

// --- ping_pong ---------------------------------------------------------------------------------

struct Echo {
  int channel;  // 0 left, 1 right
  std::size_t at;
  float value;
};

// Every sample of both channels is the listed echo or (within tol) zero.
void expect_echoes(const Stereo& y, const std::vector<Echo>& echoes, float tol, const std::string& what) {
  for (int ch = 0; ch < 2; ++ch) {
    const auto& v = ch == 0 ? y.left : y.right;
    for (std::size_t i = 0; i < v.size(); ++i) {
      float expected = 0.0f;
      // If two entries name the same channel and sample, the later one wins; values are not
      // summed. A tolerance of 0 demands exact samples.
      for (const auto& e : echoes) {
        if (e.channel == ch && e.at == i) expected = e.value;
      }
      ASSERT_NEAR(v[i], expected, tol) << what << ": channel " << ch << " sample " << i;
    }
  }
}

// A division adds the sync struct, but time_s is passed to the leaf either way. Both arguments may
// be constants, slots or modulators.
dsp_ir::DspExpr ping_pong(LeafArg time, LeafArg feedback, std::optional<NoteDivision> division = std::nullopt) {
  std::vector<dsp_ir::NamedStruct> structs;
  if (division) structs.push_back({"sync", dsp_ir::StructField(dsp_ir::SyncMode::locked(*division))});
  auto e = dsp_ir::make_leaf(ExprKind::PingPong, {{"time_s", std::move(time)}, {"feedback", std::move(feedback)}},
                             std::move(structs));
  EXPECT_TRUE(e.has_value());
  return std::move(*e);
}

// For an impulse on both channels with 0.1 s at 48 kHz and feedback 0.5. The first repeat comes
// after 4800 samples, and later ones after 4801, because another trip round the loop costs one
// extra sample: 9601, 14402, 19203. The next, at 24004, lies beyond the 20000 rendered samples.
const std::vector<Echo> kHalfEchoes = {{0, 0, 1.0f},      {1, 0, 1.0f},       {1, 4800, 0.5f},
                                       {0, 9601, 0.25f},  {1, 14402, 0.125f}, {0, 19203, 0.0625f}};

TEST(PingPong, RepeatsAlternateRightLeftInEveryForm) {
  BindingEnv env;
  env.insert_slot("t__t0", SharedValue(0.1f));
  env.insert_slot("f__t0", SharedValue(0.5f));
  const auto x = impulse(20000);
  {
    auto fixed = test::build(ping_pong(0.1, 0.5));
    expect_echoes(render2(*fixed, x, x, 48000.0), kHalfEchoes, 0.0f, "fixed");
  }
  struct Case {
    const char* what;
    LeafArg time, feedback;
    bool modulated_time, modulated_feedback;
  };
  Case cases[] = {{"live feedback", 0.1, test::bound("f__t0"), false, false},
                  {"live time", test::bound("t__t0"), 0.5, false, false},
                  {"modulated both", test::modulated(), test::modulated(), true, true}};
  // The loop variable is not const because the arguments are moved out of the case, so a case can
  // be built only once.
  for (auto& c : cases) {
    BindingContext ctx;
    if (c.modulated_time) ctx.param_units.emplace("time_s", std::make_unique<audio_node::Constant>(0.1f));
    if (c.modulated_feedback) ctx.param_units.emplace("feedback", std::make_unique<audio_node::Constant>(0.5f));
    auto unit = test::build(ping_pong(std::move(c.time), std::move(c.feedback)), env, ctx);
    ASSERT_NE(unit, nullptr) << c.what;
    // The smoothed time starts at its source: no glide from zero, and the read lands on the sample.
    expect_echoes(render2(*unit, x, x, 48000.0), kHalfEchoes, 2e-4f, c.what);
  }
}

TEST(PingPong, FixedUnitRendersWhatTheLiveNetworkRenders) {
  BindingEnv env;
  // 0.125 s is exact in float and comes to 6000 samples at 48 kHz. The live read therefore falls
  // on a whole sample and can match the fixed delay closely.
  env.insert_slot("t__t0", SharedValue(0.125f));
  env.insert_slot("f__t0", SharedValue(0.7f));
  BindingContext ctx;
  auto fixed = test::build(ping_pong(0.125, 0.7));
  auto live = test::build(ping_pong(test::bound("t__t0"), test::bound("f__t0")), env, ctx);
  std::vector<float> x = test::sine(220.0, 30000, 0.5);
  for (std::size_t i = 0; i < x.size(); i += 97) x[i] += 0.5f;  // clicks, so echoes stand out
  const auto a = render2(*fixed, x, x, 48000.0, 37);
  const auto b = render2(*live, x, x, 48000.0);
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_NEAR(a.left[i], b.left[i], 1e-5f) << i;
    ASSERT_NEAR(a.right[i], b.right[i], 1e-5f) << i;
  }
  EXPECT_GT(test::rms(a.left), test::rms(x) * 1.1);  // the repeats are there
  // Reset must empty the delay lines. Repeats left over from the first render would otherwise mix
  // into the second and break the exact match.
  fixed->reset();
  EXPECT_EQ(render2(*fixed, x, x, 48000.0).right, a.right);
}

TEST(PingPong, FeedbackAndTimeAreHeldToTheirRanges) {
  const auto x = impulse(100000);
  struct Case {
    double time, feedback;
    std::vector<Echo> echoes;
  };
  // Feedback is held to 0 to 0.95 and time to 0.02 s to 2 s. So 3.0 repeats at 0.95, and 5 s acts
  // as 2 s = 96000 samples, whose second repeat would fall after the 100000 rendered samples.
  const Case cases[] = {
      {0.1, 0.0, {{0, 0, 1.0f}, {1, 0, 1.0f}}},
      {0.1, -1.0, {{0, 0, 1.0f}, {1, 0, 1.0f}}},
      {0.5, 3.0, {{0, 0, 1.0f}, {1, 0, 1.0f}, {1, 24000, 0.95f}, {0, 48001, 0.95f * 0.95f}, {1, 72002, 0.95f * 0.95f * 0.95f},
        {0, 96003, 0.95f * 0.95f * 0.95f * 0.95f}}},
      {0.001, 0.5, {}},
      {5.0, 0.5, {{0, 0, 1.0f}, {1, 0, 1.0f}, {1, 96000, 0.5f}}},
  };
  for (const auto& c : cases) {
    auto unit = test::build(ping_pong(c.time, c.feedback));
    const auto y = render2(*unit, x, x, 48000.0);
    // An empty list marks the short-time case. With repeats about 960 samples apart, some hundred
    // would fit in the render, so just the first two are checked.
    if (c.echoes.empty()) {
      // 0.001 s acts as 0.02 s: 960 samples at 48 kHz.
      EXPECT_EQ(y.right[960], 0.5f);
      // Second repeat: 2 * 960 plus the extra sample of the second trip.
      EXPECT_EQ(y.left[1921], 0.25f);
      continue;
    }
    expect_echoes(y, c.echoes, 0.0f, "time " + std::to_string(c.time) + " feedback " + std::to_string(c.feedback));
  }
  // The dry signal passes exactly with no feedback, live or fixed.
  BindingEnv env;
  env.insert_slot("f__t0", SharedValue(0.0f));
  BindingContext ctx;
  const auto s = test::sine(220.0, 4096);
  UnitPtr dry[] = {test::build(ping_pong(0.3, 0.0)), test::build(ping_pong(0.3, test::bound("f__t0")), env, ctx)};
  for (auto& unit : dry) {
    const auto y = render2(*unit, s, s);
    EXPECT_EQ(y.left, s);
    EXPECT_EQ(y.right, s);
  }
}

TEST(PingPong, BadLiveValuesNeitherRunAwayNorStick) {
  // A slot holding 3 is held to 0.95; one that reads NaN silences the repeats, not the dry path.
  BindingEnv env;
  SharedValue feedback(3.0f);
  env.insert_slot("f__t0", feedback);
  BindingContext ctx;
  auto unit = test::build(ping_pong(0.02, test::bound("f__t0")), env, ctx);
  const auto noise = test::sine(1000.0, 48000);
  auto y = render2(*unit, noise, noise, 48000.0);
  float peak = 0.0f;
  // std::max(peak, NaN) would return peak and hide the NaN. Turning non-finite samples into
  // INFINITY makes the failure stick, since no later sample can lower it.
  for (float v : y.right) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
  // At 0.95 the series 1 + 0.95 + 0.95^2 + ... stays below 20 times the input's peak. At an unheld
  // 3, nearly fifty trips in this one second would grow far past the limit.
  EXPECT_LT(peak, 25.0f);
  feedback.set(NAN);
  y = render2(*unit, noise, noise, 48000.0);
  // The match is exact from sample 0, so the repeats still stored from the previous render must
  // fall silent at once too.
  for (std::size_t i = 0; i < noise.size(); ++i) ASSERT_EQ(y.right[i], noise[i]) << i;

  // A NaN input sample is heard once on the dry path and never circulates.
  feedback.set(0.5f);
  unit->reset();
  std::vector<float> bad = impulse(4000);
  // Replaces the impulse itself, leaving the NaN as the only non-zero input. The 4000 samples have
  // room for repeats at 960, 1921, 2882 and 3843, where a stored NaN would show up.
  bad[0] = NAN;
  y = render2(*unit, bad, bad, 48000.0);
  EXPECT_TRUE(std::isnan(y.left[0]));
  for (std::size_t i = 1; i < bad.size(); ++i) ASSERT_EQ(y.right[i], 0.0f) << i;
}

TEST(PingPong, SyncedTimeFollowsTheHostTempo) {
  struct Case {
    NoteDivision division;
    float bpm;
    std::size_t delay;  // samples at 48 kHz
  };
  // A quarter at 120 bpm is 60 / 120 = 0.5 s = 24000 samples. The other two test the limits: a
  // whole note at 30 bpm is 8 s and is held to 2 s, and a sixty-fourth at 300 bpm is 0.0125 s and
  // is raised to 0.02 s.
  const Case cases[] = {{NoteDivision::Quarter, 120.0f, 24000},
                        {NoteDivision::Whole, 30.0f, 96000},
                        {NoteDivision::SixtyFourth, 300.0f, 960}};
  const auto x = impulse(100000);
  for (const auto& c : cases) {
    BindingEnv env;
    env.set_host_tempo(SharedValue(c.bpm));
    BindingContext ctx;
    // time_s is ignored once synced.
    auto unit = test::build(ping_pong(1.0, 0.5, c.division), env, ctx);
    ASSERT_NE(unit, nullptr);
    const auto y = render2(*unit, x, x, 48000.0);
    // The dry impulse at sample 0 is louder than the first repeat, so the search starts at sample
    // 1 and the offset is added back.
    EXPECT_EQ(peak_at(std::vector<float>(y.right.begin() + 1, y.right.end())) + 1, c.delay) << c.bpm;
    EXPECT_NEAR(y.right[c.delay], 0.5f, 1e-4f) << c.bpm;
  }

  BindingEnv no_tempo;
  BindingContext ctx;
  // Calls build_leaf directly because the error itself is examined. A synced leaf without a host
  // tempo is reported as a missing slot, against the sync argument and not time_s.
  auto r = build_leaf(ping_pong(0.1, 0.5, NoteDivision::Quarter), no_tempo, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, DspCompileError::Kind::SlotNotRegistered);
  EXPECT_EQ(r.error().arg, "sync");
  EXPECT_NE(r.error().message().find("<host tempo>"), std::string::npos);
  // time_s is bound all the same, so an unknown slot there fails even when synced.
  BindingEnv tempo_only;
  tempo_only.set_host_tempo(SharedValue(120.0f));
  r = build_leaf(ping_pong(test::bound("gone__t0"), 0.5, NoteDivision::Quarter), tempo_only, ctx, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().arg, "time_s");
}

// --- binding errors and dispatch ---------------------------------------------------------------

TEST(StereoLeaves, UnknownSlotsFailAndOtherOpsAreNotTheirs) {
  BindingEnv env;
  BindingContext ctx;
  // The environment holds no slots, so binding has to fail, and the error must name the argument
  // that asked for the slot.
  for (auto [kind, arg] : {std::pair{ExprKind::Pan, "pan"}, std::pair{ExprKind::Widener, "width"},
                           std::pair{ExprKind::MidSide, "width"}}) {
    auto r = build_leaf(leaf(kind, {{arg, test::bound("gone__t0")}}), env, ctx);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, DspCompileError::Kind::SlotNotRegistered);
    EXPECT_EQ(r.error().arg, arg);
  }
  const auto other = leaf(ExprKind::Pass);
  // A builder given a kind it does not handle succeeds with a null unit. Callers have to tell
  // three outcomes apart: an error, null for not mine, and a built unit.
  for (auto builder : {build_pan, build_widener, build_mid_side, build_ping_pong}) {
    auto r = builder(other, env, ctx, {});
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, nullptr);
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
