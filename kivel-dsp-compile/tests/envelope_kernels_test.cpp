#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kivel/dsp_compile/envelope_kernels.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

struct AdsrSettings {
  float attack = 0.01f, decay = 0.1f, sustain = 0.5f, release = 0.2f;
  float ka = 0.0f, kd = 0.0f, kr = 0.0f;
};

// Ticks a LiveAdsr over a gate sequence.
std::vector<float> live_adsr(const std::vector<float>& gate, AdsrSettings s = {}, LiveAdsr* unit = nullptr) {
  LiveAdsr local;
  LiveAdsr& adsr = unit ? *unit : local;
  std::vector<float> out;
  for (float g : gate) {
    const float in[8] = {g, s.attack, s.decay, s.sustain, s.release, s.ka, s.kd, s.kr};
    float y = 0.0f;
    adsr.tick(in, std::span<float>(&y, 1));
    out.push_back(y);
  }
  return out;
}

std::vector<float> gate_pattern(std::size_t high, std::size_t low, std::size_t lead = 0) {
  std::vector<float> g(lead, 0.0f);
  g.insert(g.end(), high, 1.0f);
  g.insert(g.end(), low, 0.0f);
  return g;
}

TEST(LiveAdsr, LinearSegmentsReachTheirLevelsOnTime) {
  // 10 ms attack, 100 ms decay to 0.5, 200 ms release at 44.1 kHz.
  auto out = live_adsr(gate_pattern(441 + 4410 + 1000, 8820 + 10));
  EXPECT_LT(out[439], 1.0f);
  EXPECT_EQ(out[440], 1.0f);  // the 441st sample with the gate high
  EXPECT_NEAR(out[220], 0.5f, 0.01f);
  EXPECT_NEAR(out[440 + 2205], 0.75f, 0.01f);
  EXPECT_EQ(out[440 + 4410], 0.5f);
  EXPECT_EQ(out[441 + 4410 + 999], 0.5f);
  const std::size_t off = 441 + 4410 + 1000;
  EXPECT_NEAR(out[off + 4409], 0.25f, 0.01f);
  EXPECT_GT(out[off + 8818], 0.0f);
  EXPECT_EQ(out[off + 8819], 0.0f);
  EXPECT_EQ(out.back(), 0.0f);
}

TEST(LiveAdsr, LimitsFloorsAndCurves) {
  // A zero attack is 0.0001 s: five samples of 0.2268 at 44.1 kHz, 1 on the fifth.
  auto fast = live_adsr(gate_pattern(6, 0), {0.0f, 0.1f, 0.5f, 0.2f});
  EXPECT_NEAR(fast[0], 0.2268f, 1e-3f);
  EXPECT_LT(fast[3], 1.0f);
  EXPECT_EQ(fast[4], 1.0f);
  // Sustain 1.5 is 1; an attack curve of 12 is 8; NaN arguments stay finite.
  EXPECT_EQ(live_adsr(gate_pattern(2000, 0), {0.001f, 0.001f, 1.5f, 0.1f}).back(), 1.0f);
  EXPECT_EQ(live_adsr(gate_pattern(200, 0), {0.01f, 0.1f, 0.5f, 0.2f, 12.0f}),
            live_adsr(gate_pattern(200, 0), {0.01f, 0.1f, 0.5f, 0.2f, 8.0f}));
  for (float y : live_adsr(gate_pattern(3000, 3000), {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN, kNaN})) {
    ASSERT_TRUE(std::isfinite(y));
  }
  // Decay curve 3.5: half-way through the decay the level is S + 0.148 (1 - S).
  auto curved = live_adsr(gate_pattern(441 + 2205, 0), {0.01f, 0.1f, 0.5f, 0.2f, 0.0f, 3.5f});
  EXPECT_NEAR(curved.back(), 0.5f + (1.0f - segment_shape(0.5f, 3.5f)) * 0.5f, 2e-3f);
  EXPECT_NEAR(segment_shape(0.5f, 3.5f), 0.852f, 1e-3f);
}

TEST(LiveAdsr, RetriggerResumesFromTheLevelAndPulsesRestart) {
  // Released from sustain 0.5; the release passes 0.3 at 40 % of its 200 ms.
  auto release_to = [](float level) {
    std::vector<float> g = gate_pattern(441 + 4410 + 100, 0);
    const std::size_t n = static_cast<std::size_t>((1.0f - level / 0.5f) * 8820.0f);
    g.insert(g.end(), n, 0.0f);
    return g;
  };
  for (float curve : {0.0f, 3.5f}) {
    LiveAdsr adsr;
    auto g = release_to(0.3f);
    auto out = live_adsr(g, {0.01f, 0.1f, 0.5f, 0.2f, curve}, &adsr);
    const float level = out.back();
    EXPECT_NEAR(level, 0.3f, 0.01f);
    auto again = live_adsr({1.0f, 1.0f}, {0.01f, 0.1f, 0.5f, 0.2f, curve}, &adsr);
    EXPECT_GT(again[0], level);
    EXPECT_LT(again[0], level + 0.02f);
  }
  // A one-sample gate pulse starts the attack; the next sample releases from there.
  auto pulse = live_adsr({0.0f, 1.0f, 0.0f, 0.0f});
  EXPECT_NEAR(pulse[1], 1.0f / 441.0f, 1e-5f);
  EXPECT_GT(pulse[2], 0.0f);
  EXPECT_LT(pulse[2], pulse[1]);
  // A NaN gate carries the stage on.
  LiveAdsr held;
  live_adsr(gate_pattern(100, 0), {}, &held);
  EXPECT_EQ(held.stage(), LiveAdsr::Stage::Attack);
  live_adsr({kNaN}, {}, &held);
  EXPECT_EQ(held.stage(), LiveAdsr::Stage::Attack);
}

// The fixed contour evaluated directly, with the gate observed per sample.
struct Contour {
  AdsrContour c;
  double t = 0.0;
  float feed(float gate, std::size_t samples) {
    for (std::size_t i = 0; i < samples; ++i) {
      c.observe(t, gate);
      t += 1.0 / 44100.0;
    }
    return c(t, gate);
  }
};

TEST(AdsrContour, TimelineAndRelease) {
  Contour k{new_adsr_envelope(0.01f, 0.0f, 0.1f, 0.0f, 0.5f, 0.2f, 0.0f)};
  k.feed(0.0f, 10);
  EXPECT_NEAR(k.feed(1.0f, 220), 0.5f, 0.01f);
  EXPECT_NEAR(k.feed(1.0f, 221 + 2205), 0.75f, 0.01f);
  EXPECT_NEAR(k.feed(1.0f, 2205 + 100), 0.5f, 1e-6f);
  EXPECT_NEAR(k.feed(0.0f, 4410), 0.25f, 0.01f);
  EXPECT_EQ(k.feed(0.0f, 4411), 0.0f);

  // Released during the attack: the rising attack times the falling release.
  // Released a quarter into a 0.2 s attack, half-way through a 0.1 s release: the attack has
  // reached 0.5 meanwhile, so the value is 0.5 * 0.5, not the 0.25 it had at the release.
  Contour r{new_adsr_envelope(0.2f, 0.0f, 0.1f, 0.0f, 0.5f, 0.1f, 0.0f)};
  r.feed(0.0f, 1);
  EXPECT_NEAR(r.feed(1.0f, 2205), 0.25f, 0.01f);
  EXPECT_NEAR(r.feed(0.0f, 2205), 0.25f, 0.01f);

  // Zero attack jumps to the decay, zero decay to sustain, zero release to 0.
  Contour z{new_adsr_envelope(0.0f, 0.0f, 0.0f, 0.0f, 0.4f, 0.0f, 0.0f)};
  z.feed(0.0f, 1);
  EXPECT_NEAR(z.feed(1.0f, 1), 0.4f, 1e-6f);
  EXPECT_EQ(z.feed(0.0f, 1), 0.0f);
  // Curves within 0.001 of 0 are linear; limits apply to NaN and out-of-range values.
  EXPECT_EQ(segment_shape(0.3f, 0.0009f), 0.3f);
  const AdsrContour limited = new_adsr_envelope(kNaN, 12.0f, -1.0f, kNaN, 1.5f, kNaN, -9.0f);
  EXPECT_EQ(limited.attack_s, 0.0f);
  EXPECT_EQ(limited.attack_curve, 8.0f);
  EXPECT_EQ(limited.decay_s, 0.0f);
  EXPECT_EQ(limited.decay_curve, 0.0f);
  EXPECT_EQ(limited.sustain, 1.0f);
  EXPECT_EQ(limited.release_curve, -8.0f);
}

TEST(AdsrContour, EdgesBetweenEvaluations) {
  // A gate already high at the start starts nothing until it has fallen and risen.
  Contour first{new_adsr_envelope(0.01f, 0.0f, 0.1f, 0.0f, 0.5f, 0.2f, 0.0f)};
  EXPECT_EQ(first.feed(1.0f, 1000), 0.0f);
  first.feed(0.0f, 1);
  EXPECT_GT(first.feed(1.0f, 100), 0.0f);
  // A gate low for a single sample releases and retriggers: the attack restarts from 0.
  Contour pulse{new_adsr_envelope(0.01f, 0.0f, 0.1f, 0.0f, 0.5f, 0.2f, 0.0f)};
  pulse.feed(0.0f, 1);
  EXPECT_NEAR(pulse.feed(1.0f, 20000), 0.5f, 1e-6f);
  pulse.feed(0.0f, 1);
  EXPECT_NEAR(pulse.feed(1.0f, 44), 0.1f, 0.01f);
  // A NaN gate changes nothing.
  EXPECT_NEAR(pulse.feed(kNaN, 44), 0.2f, 0.01f);
}

// The quiet prefix ends on the first sample that would start something, wherever it falls
// against the eight-sample chunks of the scan, and never past n; a NaN is quiet either way.
TEST(AdsrContour, QuietPrefixEndsOnTheFirstEdge) {
  for (bool released : {true, false}) {
    AdsrContour c = new_adsr_envelope(0.01f, 0.0f, 0.1f, 0.0f, 0.5f, 0.2f, 0.0f);
    c.released = released;
    const float quiet = released ? 0.0f : 1.0f;
    const float edge = released ? 1.0f : -0.5f;
    for (std::size_t at = 0; at <= 20; ++at) {
      std::vector<float> gate(20, quiet);
      gate[3] = kNaN;
      if (at < gate.size()) gate[at] = edge;
      for (std::size_t n : {std::size_t{0}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{20}}) {
        EXPECT_EQ(c.quiet_prefix(gate.data(), n), std::min(at, n)) << released << " edge " << at << " n " << n;
      }
    }
  }
}

TEST(AdsrEnvelope, ResetWhileHeldRestartsTheAttack) {
  AdsrEnvelope env(kControlInterval, new_adsr_envelope(0.05f, 0.0f, 0.1f, 0.0f, 0.5f, 0.2f, 0.0f));
  std::vector<float> gate(44100, 1.0f);
  gate[0] = 0.0f;
  auto held = test::render(env, gate, 44100);
  EXPECT_NEAR(held.back(), 0.5f, 1e-4f);
  env.reset();
  auto after = test::render(env, std::vector<float>(4410, 1.0f), 4410);
  // From the last value the first step glides back into a fresh attack that never goes below 0.
  for (float y : after) ASSERT_GE(y, 0.0f);
  EXPECT_LT(*std::min_element(after.begin(), after.begin() + 300), 0.2f);
  EXPECT_NEAR(after[2205 - 1], 1.0f, 0.05f);
}

TEST(AdsrEnvelope, BlocksEqualSingleSamplesAcrossEdges) {
  // Edges anywhere in a block: one-sample lows and highs, NaN gates, a gate high from the start.
  std::vector<float> gate(20000, 1.0f);
  for (std::size_t i = 0; i < gate.size(); ++i) {
    if (i % 3001 == 700) gate[i] = 0.0f;
    if (i % 977 == 5) gate[i] = kNaN;
    if (i >= 9000 && i < 9400) gate[i] = (i % 2 == 0) ? -0.25f : 0.0f;
    if (i == 9401) gate[i] = 0.5f;
    if (i >= 15000 && i % 1000 < 300) gate[i] = 0.0f;
  }
  auto contour = new_adsr_envelope(0.004f, 1.0f, 0.02f, -2.0f, 0.6f, 0.03f, 0.5f);
  AdsrEnvelope by_sample(kControlInterval, contour);
  const auto expected = test::render(by_sample, gate, gate.size(), 0, 1);
  ASSERT_GT(test::rms(expected), 0.1);
  for (std::size_t block : {7u, 64u}) {
    AdsrEnvelope blocks(kControlInterval, contour);
    const auto got = test::render(blocks, gate, gate.size(), 0, block);
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got[i], expected[i]) << "block " << block << " sample " << i;
  }
}

TEST(LfoEnvelope, RampCrossesTheWrapForwards) {
  auto ramp = new_lfo_envelope(kControlInterval, 1.0f);
  auto out = test::render(*ramp, {}, 44100 * 3);
  EXPECT_EQ(out[0], 0.0f);
  EXPECT_NEAR(out[22050], 0.5f, 1e-4f);
  int wraps = 0;
  for (std::size_t i = 1; i < out.size(); ++i) {
    if (out[i] < out[i - 1]) {
      ++wraps;
      ASSERT_LT(out[i], 0.001f) << i;  // a wrap, not a run back through the cycle
    }
  }
  EXPECT_EQ(wraps, 2);
  auto backwards = new_lfo_envelope(kControlInterval, -2.0f);
  auto down = test::render(*backwards, {}, 4410);
  EXPECT_NEAR(down[4409], 0.8f, 1e-3f);
}

TEST(PhasorEnvelope, StartPhaseByDirection) {
  struct Case {
    Direction direction;
    float first;
  };
  for (auto [direction, first] : {Case{Direction::Forward, 0.25f}, Case{Direction::Reverse, 0.75f},
                                  Case{Direction::PingPong, 0.5f}}) {
    auto phasor = new_phasor_envelope(kControlInterval, 1.0f, 0.25f, direction);
    ASSERT_TRUE(phasor);
    EXPECT_FLOAT_EQ(test::render(**phasor, {}, 1)[0], first);
  }
  auto still = new_phasor_envelope(kControlInterval, 0.0f, 0.25f, Direction::Reverse);
  for (float y : test::render(**still, {}, 2000)) ASSERT_FLOAT_EQ(y, 0.75f);
}

TEST(LiveEnvFollower, FollowsAndClampsAndSkipsBadSamples) {
  LiveEnvFollower env;
  std::vector<float> out;
  for (int i = 0; i < 4410; ++i) out.push_back(env.step(2.0f, 0.001f, 0.05f));
  EXPECT_EQ(out.back(), 1.0f);
  // Back to silence: the output stays at 1 until the level inside has fallen below 1.
  int at_one = 0;
  for (int i = 0; i < 44100; ++i) at_one += env.step(0.0f, 0.001f, 0.05f) == 1.0f;
  EXPECT_GT(at_one, 1000);
  EXPECT_LT(env.step(0.0f, 0.001f, 0.05f), 0.01f);
  env.step(kNaN, 0.001f, 0.05f);
  env.step(std::numeric_limits<float>::infinity(), 0.001f, 0.05f);
  EXPECT_TRUE(std::isfinite(env.step(0.5f, kNaN, kNaN)));
  // Times of 0 are 0.0001 s: the level settles within a few dozen samples.
  LiveEnvFollower quick;
  float y = 0.0f;
  for (int i = 0; i < 40; ++i) y = quick.step(0.4f, 0.0f, 0.0f);
  EXPECT_NEAR(y, 0.4f, 1e-3f);
}

}  // namespace
}  // namespace kivel::dsp_compile
