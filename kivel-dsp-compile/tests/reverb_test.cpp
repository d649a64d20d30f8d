// Comb reverbs, mono and stereo: comb delays and loop gains, echo positions, decay times by RMS
// windows, channel separation, the dry/wet mix and bounded output for wild arguments.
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

// Expected positions and decay slopes are worked out at this rate, so it has to match the rate
// test::render runs a unit at.
constexpr double kRate = 44100.0;

// A `_live` flag binds that argument to a slot holding the same number, so one set of values can
// build either the constant or the live form. Damping is passed as a number in both.
struct Args {
  float room = 20.0f, time = 2.5f, damping = 0.5f, mix = 1.0f;
  bool room_live = false, time_live = false, mix_live = false;
};

// All three slots are inserted in any case; the flags decide which of them the leaf refers to. The
// defaults of Args give a fully wet reverb.
UnitPtr reverb(ExprKind kind, const Args& a) {
  BindingEnv env;
  env.insert_slot("room__t0", SharedValue(a.room));
  env.insert_slot("time__t0", SharedValue(a.time));
  env.insert_slot("mix__t0", SharedValue(a.mix));
  BindingContext ctx;
  std::vector<dsp_ir::NamedArg> args;
  args.push_back({"room_size", a.room_live ? test::bound("room__t0") : LeafArg(double(a.room))});
  args.push_back({"time_s", a.time_live ? test::bound("time__t0") : LeafArg(double(a.time))});
  args.push_back({"damping", LeafArg(double(a.damping))});
  args.push_back({"mix", a.mix_live ? test::bound("mix__t0") : LeafArg(double(a.mix))});
  return test::build(test::leaf(kind, std::move(args)), env, ctx);
}

// Needs at least one frame, since the first is written without a check.
std::vector<float> impulse(std::size_t frames) {
  std::vector<float> v(frames, 0.0f);
  v[0] = 1.0f;
  return v;
}

// Returns the length of the signal when nothing rises above 1e-9, so a silent render fails a
// position check instead of looking like sound at 0.
std::size_t first_sound(const std::vector<float>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (std::fabs(v[i]) > 1e-9f) return i;
  }
  return v.size();
}

// RT60 from the slope of a line fitted to 20 ms RMS windows (in dB) between `from_s` and `to_s`.
double rt60(const std::vector<float>& y, double from_s, double to_s) {
  // 882 samples at 44.1 kHz. Windows that would run past `to_s` are left out.
  const std::size_t w = static_cast<std::size_t>(0.02 * kRate);
  double sx = 0, sy = 0, sxx = 0, sxy = 0;
  int n = 0;
  for (std::size_t start = static_cast<std::size_t>(from_s * kRate); start + w <= to_s * kRate; start += w) {
    double e = 0;
    for (std::size_t i = start; i < start + w; ++i) e += double(y[i]) * y[i];
    const double x = (start + w / 2) / kRate;
    // The tiny offset keeps the logarithm finite: a silent window reads -300 dB and not minus
    // infinity.
    const double level = 10.0 * std::log10(e / w + 1e-30);
    sx += x, sy += level, sxx += x * x, sxy += x * level;
    ++n;
  }
  // Least-squares slope in dB per second. It takes at least two windows, as one alone makes the
  // denominator zero.
  const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
  // The time to fall by 60 dB: a slope of -24 dB per second gives 2.5 s.
  return -60.0 / slope;
}

TEST(Reverb, CombDelaysFollowTheRoom) {
  // Room 20 is the reference size and the delays scale with room / 20, so room 10 halves 29.7 ms
  // to 14.85 ms.
  const struct {
    float room;
    float ms[4];
  } live[] = {{20.0f, {29.7f, 37.1f, 41.1f, 43.7f}},
              {10.0f, {14.85f, 18.55f, 20.55f, 21.85f}},
              {30.0f, {44.55f, 55.65f, 61.65f, 65.55f}},
              {5.0f, {14.85f, 18.55f, 20.55f, 21.85f}},  // a live room below 10 (or NaN) acts as 10
              {NAN, {14.85f, 18.55f, 20.55f, 21.85f}}};
  for (const auto& c : live) {
    for (std::uint32_t j = 0; j < 4; ++j) {
      EXPECT_NEAR(effects::reverb_live_delay(c.room, j) * 1000.0f, c.ms[j], 1e-3f) << c.room << " " << j;
    }
  }
  // The constant form takes max(room, 1) / 20 with no upper limit.
  const float fixed5[] = {7.425f, 9.275f, 10.275f, 10.925f};
  for (std::uint32_t j = 0; j < 4; ++j) {
    // The constant form is given the scale and not the room: 0.25 stands for room 5, and 29.7 ms *
    // 0.25 = 7.425 ms.
    EXPECT_NEAR(effects::reverb_fixed_delay(0.25f, j) * 1000.0f, fixed5[j], 1e-3f);
    EXPECT_NEAR(effects::reverb_fixed_delay(5.0f, j), effects::reverb_fixed_delay(1.0f, j) * 5.0f, 1e-6f);
  }
  // A scale of zero still leaves a delay of 1 ms, so the loop never has zero length.
  EXPECT_FLOAT_EQ(effects::reverb_fixed_delay(0.0f, 0), 0.001f);
}

TEST(Reverb, LoopGainsGiveTheDecayAndStayBelowOne) {
  // The expected gains lose 60 dB over `time`: g = 10^(-3 * delay / time). For the 29.7 ms comb
  // and 2.5 s that is 10^(-0.03564) = 0.9212.
  const struct {
    float time;
    float g[4];
  } cases[] = {{0.3f, {0.5047f, 0.4256f, 0.3882f, 0.3656f}},
               {2.5f, {0.9212f, 0.9026f, 0.8926f, 0.8863f}},
               {12.0f, {0.983f, 0.9789f, 0.9766f, 0.9752f}}};
  for (const auto& c : cases) {
    for (std::uint32_t j = 0; j < 4; ++j) {
      EXPECT_NEAR(effects::reverb_loop_gain(effects::reverb_live_delay(20.0f, j), c.time), c.g[j], 1e-3f);
    }
  }
  // Very long times would bring the gain to 1 and the loop would not decay, so it stops at 0.995.
  EXPECT_FLOAT_EQ(effects::reverb_loop_gain(0.0297f, 1e9f), 0.995f);
  EXPECT_FLOAT_EQ(effects::reverb_loop_gain(0.0297f, INFINITY), 0.995f);
  // NaN and negative times act as the shortest decay, 0.1 s.
  EXPECT_FLOAT_EQ(effects::reverb_loop_gain(0.0297f, NAN), effects::reverb_loop_gain(0.0297f, 0.1f));
  EXPECT_FLOAT_EQ(effects::reverb_loop_gain(0.0297f, -5.0f), effects::reverb_loop_gain(0.0297f, 0.1f));
  // More damping lowers the cutoff, from 10 kHz at 0 to 1 kHz at 1; amounts above 1 count as 1.
  EXPECT_FLOAT_EQ(effects::reverb_damping_cutoff(0.0f), 10000.0f);
  EXPECT_FLOAT_EQ(effects::reverb_damping_cutoff(1.0f), 1000.0f);
  EXPECT_FLOAT_EQ(effects::reverb_damping_cutoff(7.0f), 1000.0f);
}

TEST(Reverb, EachCombEchoesAfterItsDelayThenOnceALoopPeriodLater) {
  const auto time = ParamSource::constant(2.5f);
  const auto damping = ParamSource::constant(0.0f);
  const double ms[] = {29.7, 37.1, 41.1, 43.7};
  for (std::uint32_t j = 0; j < 4; ++j) {
    auto comb = effects::reverb_comb_fixed(1.0f, time, damping, j);
    ASSERT_TRUE(comb);
    const auto y = test::render(**comb, impulse(8192), 8192);
    // For the first comb 0.0297 * 44100 = 1309.77, which rounds to 1310 samples.
    const auto d = static_cast<std::size_t>(std::lround(ms[j] * 1e-3 * kRate));
    EXPECT_EQ(first_sound(y), d) << j;
    // The second echo starts one loop period (delay + 1 sample) after the first.
    std::vector<float> after(y.begin() + static_cast<long>(d + d / 2), y.end());
    // The search starts half a delay after the first echo so as not to find it again, and the
    // offset is added back. With d = 1310 it starts at 1965 and has to find sample 2621.
    EXPECT_EQ(first_sound(after) + d + d / 2, 2 * d + 1) << j;
    // The live comb at room 20 starts at the same place (its tap reads between samples).
    auto live = effects::reverb_comb_live(ParamSource::constant(20.0f), time, damping, j);
    ASSERT_TRUE(live);
    const auto z = test::render(**live, impulse(8192), 8192);
    // The larger index comes first in the subtraction because both are unsigned and a negative
    // difference would wrap round.
    EXPECT_LE(first_sound(z) > d ? first_sound(z) - d : d - first_sound(z), 1u) << j;
  }
}

TEST(Reverb, DecayTimeMatchesTimeS) {
  for (float t : {0.5f, 2.5f, 8.0f}) {
    for (bool live : {false, true}) {
      Args a;
      a.time = t;
      a.damping = 1.0f;
      a.room_live = live;
      auto unit = reverb(ExprKind::Reverb, a);
      ASSERT_TRUE(unit);
      // The fit covers half the decay time, at most 3 s, starting 0.1 s in: 0.5 s is measured over
      // 0.25 s, and 8 s over 3 s.
      const double span = std::min(0.5 * t, 3.0);
      const auto y = test::render(*unit, impulse(1), static_cast<std::size_t>((span + 0.1) * kRate));
      // The tolerance is relative: a 2.5 s setting may measure between 2 s and 3 s.
      EXPECT_NEAR(rt60(y, 0.1, 0.1 + span), t, 0.2 * t) << t << (live ? " live" : " const");
    }
  }
}

TEST(Reverb, ConstantMixIsALinearBlendOfDryAndWet) {
  const auto x = test::noise(4096);
  Args wet_only;
  auto wet = reverb(ExprKind::Reverb, wet_only);
  ASSERT_TRUE(wet);
  const auto w = test::render(*wet, x, x.size());
  Args over = wet_only;
  over.mix = 1.5f;
  // A mix above 1 acts as exactly 1, so the two renders match bit for bit. Each render uses a new
  // unit, as a tail left from an earlier one would spoil the comparison.
  EXPECT_EQ(test::render(*reverb(ExprKind::Reverb, over), x, x.size()), w);
  for (bool live : {false, true}) {
    Args a;
    a.mix = 0.3f;
    a.mix_live = live;
    auto unit = reverb(ExprKind::Reverb, a);
    ASSERT_TRUE(unit);
    const auto y = test::render(*unit, x, x.size());
    // The fully wet render `w` serves as the wet part here, so the same formula checks both the
    // constant and the bound mix.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], 0.7f * x[i] + 0.3f * w[i], 1e-5f) << i;
  }
}

using test::render2;

TEST(ReverbStereo, LiveFormKeepsEachChannelToItsOwnInput) {
  Args a;
  // One bound argument is enough to get the live form, which keeps the sides apart; the constant
  // form tested below mixes them.
  a.time_live = true;
  const std::vector<float> silence(8192, 0.0f);
  const auto x = test::noise(8192);
  for (int driven = 0; driven < 2; ++driven) {
    auto unit = reverb(ExprKind::ReverbStereo, a);
    ASSERT_TRUE(unit);
    ASSERT_EQ(unit->inputs(), 2u);
    ASSERT_EQ(unit->outputs(), 2u);
    const auto y = driven == 0 ? render2(*unit, x, silence) : render2(*unit, silence, x);
    const auto& loud = driven == 0 ? y.left : y.right;
    const auto& quiet = driven == 0 ? y.right : y.left;
    EXPECT_GT(test::rms(loud), 0.01);
    // Exactly zero, not just quiet: no part of the driven side may reach the other.
    EXPECT_EQ(test::rms(quiet), 0.0);
  }
}

TEST(ReverbStereo, ConstantFormIsTheDelayNetworkWithItsArgumentsClamped) {
  Args a;
  a.room = 0.5f;
  // Below the shortest decay, so it acts as 0.1 s. Unclamped values of room and damping are passed
  // along with it.
  a.time = 0.05f;
  a.damping = -1.0f;
  a.mix = 0.3f;
  auto unit = reverb(ExprKind::ReverbStereo, a);
  ASSERT_TRUE(unit);
  const auto x = impulse(44100);
  const auto y = render2(*unit, x, x);
  // A 0.1 s decay: by half a second the tail is far below the start.
  EXPECT_LT(test::rms(std::vector<float>(y.left.begin() + 22050, y.left.end())), 1e-4);
  // Both inputs carry the same impulse, so a difference between the outputs has to come from the
  // network itself.
  EXPECT_NE(y.left, y.right);  // the delay network spreads each input over both sides
}

TEST(Reverb, WildArgumentsStayBounded) {
  const auto x = test::noise(22050);
  const struct {
    float room, time, damping;
    bool room_live, time_live;
  } cases[] = {{1e9f, 1e9f, -3.0f, false, false}, {NAN, NAN, NAN, false, false},
               {1e9f, 1e9f, 2.0f, true, true},   {NAN, NAN, NAN, true, true},
               {-50.0f, -1.0f, 0.0f, true, false}};
  for (const auto& c : cases) {
    for (ExprKind kind : {ExprKind::Reverb, ExprKind::ReverbStereo}) {
      // Set by position: room, time, damping, mix, then the three live flags. The mix is 1, so the
      // peak is that of the wet signal alone.
      Args a{c.room, c.time, c.damping, 1.0f, c.room_live, c.time_live, false};
      auto unit = reverb(kind, a);
      ASSERT_TRUE(unit);
      const auto y = kind == ExprKind::Reverb ? test::render(*unit, x, x.size()) : render2(*unit, x, x).left;
      float peak = 0.0f;
      // One non-finite sample sets the peak to infinity, and max keeps it there, so the check
      // below fails even if later samples are normal.
      for (float v : y) peak = std::isfinite(v) ? std::max(peak, std::fabs(v)) : INFINITY;
      EXPECT_LT(peak, 10.0f) << c.room << " " << c.time << " " << c.room_live;
    }
  }
}

}  // namespace
}  // namespace kivel::dsp_compile
