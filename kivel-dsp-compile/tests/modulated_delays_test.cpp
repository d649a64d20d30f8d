// Chorus, ensemble and flanger leaves, measured on impulse responses: tap positions in samples,
// equal or dry outputs, echoes of the loop and its gain held inside (-1, 1).
#include <cmath>
#include <optional>
#include <random>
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

constexpr double kRate = 44100.0;

std::vector<float> impulse(std::size_t frames) {
  std::vector<float> v(frames, 0.0f);
  v[0] = 1.0f;
  return v;
}

using test::Arg;
using test::slot;

UnitPtr build(ExprKind kind, std::vector<std::pair<std::string, Arg>> args) {
  return test::build_args(kind, std::move(args));
}

// Renders from a cleared state, so one unit can be heard twice.
std::vector<float> play(audio_node::AudioUnit& unit, const std::vector<float>& x, std::size_t output = 0) {
  unit.reset();
  return test::render(unit, x, x.size(), output);
}

double sum(const std::vector<float>& y, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t i = from; i < to && i < y.size(); ++i) s += y[i];
  return s;
}
// First moment of y[from ...]: linear interpolation keeps a tap's centre of mass at its delay.
double moment(const std::vector<float>& y, std::size_t from) {
  double s = 0.0;
  for (std::size_t i = from; i < y.size(); ++i) s += double(i) * y[i];
  return s;
}

// With mod_hz 0 the LFOs stand at phase 0, so each voice is a fixed tap at its centre.
TEST(Chorus, StillLfosGiveThreeFixedTapsAtTheirCentres) {
  const struct {
    Arg separation, variation;
    double d0, d1, d2;  // seconds
  } cases[] = {
      {{0.01f}, {0.002f}, 0.010, 0.011, 0.012},
      {{0.0f}, {0.0f}, 0.0005, 0.00055, 0.0006},       // floors
      {slot(0.05f), slot(0.05f), 0.05, 0.05, 0.05},    // live form clamps every delay
      {slot(0.01f), slot(0.002f), 0.010, 0.011, 0.012},
  };
  for (const auto& c : cases) {
    auto unit = build(ExprKind::Chorus, {{"separation_s", c.separation}, {"variation_s", c.variation}, {"mod_hz", {0.0f}}});
    ASSERT_TRUE(unit);
    const auto y = test::render(*unit, impulse(4096), 4096);
    EXPECT_FLOAT_EQ(y[0], 1.0f);
    EXPECT_NEAR(sum(y, 1, y.size()), 1.5, 1e-5);
    EXPECT_NEAR(moment(y, 1), 0.5 * (c.d0 + c.d1 + c.d2) * kRate, 0.01) << c.d0;
  }
  auto unit = build(ExprKind::Chorus, {{"separation_s", {0.01f}}, {"variation_s", {0.002f}}, {"mod_hz", {0.0f}}});
  const auto y = test::render(*unit, impulse(1024), 1024);
  EXPECT_NEAR(y[441], 0.5f, 1e-4f);  // 10 ms
  EXPECT_NEAR(sum(y, 1, 441), 0.0, 1e-4);
}

TEST(Chorus, LiveDelayClampsSourcesAndSum) {
  EXPECT_FLOAT_EQ(effects::chorus_delay(0.0f, 0.01f, 0.002f, 1), 0.011f);
  EXPECT_FLOAT_EQ(effects::chorus_delay(1.0f, 0.01f, 0.002f, 2), 0.013f);
  EXPECT_FLOAT_EQ(effects::chorus_delay(1.0f, 1.0f, 1.0f, 2), 0.05f);
  EXPECT_FLOAT_EQ(effects::chorus_delay(-1.0f, -1.0f, 0.002f, 0), 0.0f);
}

TEST(Chorus, ModulationSweepsTheTaps) {
  auto still = build(ExprKind::Chorus, {{"separation_s", {0.01f}}, {"variation_s", {0.004f}}, {"mod_hz", {0.0f}}});
  auto moving = build(ExprKind::Chorus, {{"separation_s", {0.01f}}, {"variation_s", {0.004f}}, {"mod_hz", {5.0f}}});
  ASSERT_TRUE(still && moving);
  const auto x = test::sine(3000.0, 22050);
  const auto a = test::render(*still, x, x.size());
  const auto b = test::render(*moving, x, x.size());
  double diff = 0.0;
  for (std::size_t i = 2205; i < a.size(); ++i) diff += std::fabs(a[i] - b[i]);
  EXPECT_GT(diff / double(a.size() - 2205), 0.05);
  for (float v : b) ASSERT_LE(std::fabs(v), 2.5f);
}

TEST(Ensemble, DepthZeroGivesEqualSidesAndMixBlendsTheDry) {
  const auto x = test::noise(8192);
  auto flat = build(ExprKind::Ensemble, {{"rate_hz", {1.0f}}, {"depth", {0.0f}}, {"mix", {1.0f}}});
  ASSERT_TRUE(flat);
  EXPECT_EQ(flat->outputs(), 2u);
  const auto flat_left = play(*flat, x, 0);
  EXPECT_EQ(flat_left, play(*flat, x, 1));

  auto deep = build(ExprKind::Ensemble, {{"rate_hz", {1.0f}}, {"depth", {1.0f}}, {"mix", {1.0f}}});
  const auto deep_left = play(*deep, x, 0);
  EXPECT_NE(deep_left, play(*deep, x, 1));

  // A live mix of 1 matches the constant one; a mix of 0 is the dry input on both sides.
  auto live_one = build(ExprKind::Ensemble, {{"rate_hz", {1.0f}}, {"depth", {1.0f}}, {"mix", slot(1.0f)}});
  auto dry = build(ExprKind::Ensemble, {{"rate_hz", {1.0f}}, {"depth", {1.0f}}, {"mix", {0.0f}}});
  for (std::size_t side = 0; side < 2; ++side) {
    const auto a = play(*deep, x, side);
    const auto b = play(*live_one, x, side);
    for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-6f) << i;
    EXPECT_EQ(play(*dry, x, side), x);
  }
}

// Voices of a still ensemble sit at 10, 13 and 16 ms, each a third of the wet side.
TEST(Ensemble, StillVoicesSitAtTheirCentres) {
  auto unit = build(ExprKind::Ensemble, {{"rate_hz", {0.0f}}, {"depth", {1.0f}}, {"mix", {1.0f}}});
  ASSERT_TRUE(unit);
  const auto y = test::render(*unit, impulse(2048), 2048, 1);
  EXPECT_NEAR(sum(y, 0, y.size()), 1.0, 1e-5);
  EXPECT_NEAR(moment(y, 0), (0.010 + 0.013 + 0.016) / 3.0 * kRate, 0.01);
}

TEST(Flanger, FeedbackZeroPassesAndASignedGainEchoes) {
  const auto x = test::noise(4096);
  auto pass = build(ExprKind::Flanger, {{"rate_hz", {0.5f}}, {"feedback", {0.0f}}, {"min_delay_s", {0.001f}},
                                        {"max_delay_s", {0.005f}}});
  ASSERT_TRUE(pass);
  EXPECT_EQ(test::render(*pass, x, x.size()), x);

  // Still LFO: the tap sits mid-sweep at 10 ms (441 samples); the loop adds one sample a round.
  for (const float g : {0.5f, -0.5f}) {
    auto unit = build(ExprKind::Flanger, {{"rate_hz", {0.0f}}, {"feedback", {g}}, {"min_delay_s", {0.009f}},
                                          {"max_delay_s", {0.011f}}});
    ASSERT_TRUE(unit);
    const auto y = test::render(*unit, impulse(2048), 2048);
    EXPECT_FLOAT_EQ(y[0], 1.0f);
    EXPECT_NEAR(sum(y, 1, 438), 0.0, 1e-6);
    EXPECT_NEAR(sum(y, 438, 445), g, 1e-4);
    EXPECT_NEAR(sum(y, 880, 887), g * g, 1e-4);
  }
}

TEST(Flanger, SweepBoundsCollapseAndCap) {
  // Constant min above max: the sweep collapses to lo ... lo + 0.1 ms.
  const auto x = test::noise(4096);
  auto crossed = build(ExprKind::Flanger, {{"rate_hz", {2.0f}}, {"feedback", {0.7f}}, {"min_delay_s", {0.01f}},
                                           {"max_delay_s", {0.002f}}});
  auto narrow = build(ExprKind::Flanger, {{"rate_hz", {2.0f}}, {"feedback", {0.7f}}, {"min_delay_s", {0.01f}},
                                          {"max_delay_s", {0.0101f}}});
  ASSERT_TRUE(crossed && narrow);
  const auto a = test::render(*crossed, x, x.size());
  const auto b = test::render(*narrow, x, x.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << i;

  const struct {
    float lfo, lo, hi, out;
  } cases[] = {{-1.0f, 0.001f, 0.005f, 0.001f}, {1.0f, 0.001f, 0.005f, 0.005f}, {-1.0f, 0.05f, 0.05f, 0.0199f},
               {1.0f, 0.05f, 0.05f, 0.02f},     {1.0f, 0.01f, 0.0f, 0.0101f},   {-1.0f, NAN, 0.004f, 0.0f}};
  for (const auto& c : cases) EXPECT_NEAR(effects::flanger_sweep(c.lfo, c.lo, c.hi), c.out, 1e-7f) << c.lo;
}

// A slot is read within the catalogue range: 3 loops as 0.95, NaN as 0; both stay finite.
TEST(Flanger, SlotFeedbackOutsideTheRangeStaysBounded) {
  std::vector<float> input = test::noise(2048);
  input.resize(44100, 0.0f);
  const auto render = [&](Arg feedback) {
    auto unit = build(ExprKind::Flanger, {{"rate_hz", {0.3f}}, {"feedback", feedback}, {"min_delay_s", {0.001f}},
                                          {"max_delay_s", {0.004f}}});
    EXPECT_TRUE(unit);
    return unit ? test::render(*unit, input, input.size()) : std::vector<float>{};
  };
  const auto y = render(slot(3.0f));
  EXPECT_EQ(y, render({0.95f}));
  EXPECT_EQ(render(slot(NAN)), input);
  for (float v : y) ASSERT_TRUE(std::isfinite(v));
  EXPECT_LT(test::rms(std::vector<float>(y.end() - 4096, y.end())), 1e-3);
}

TEST(Flanger, LiveDelaysRenderLikeConstantOnes) {
  const auto x = test::noise(8192);
  auto fixed = build(ExprKind::Flanger, {{"rate_hz", {0.8f}}, {"feedback", {-0.6f}}, {"min_delay_s", {0.002f}},
                                         {"max_delay_s", {0.008f}}});
  auto live = build(ExprKind::Flanger, {{"rate_hz", {0.8f}}, {"feedback", {-0.6f}}, {"min_delay_s", slot(0.002f)},
                                        {"max_delay_s", slot(0.008f)}});
  ASSERT_TRUE(fixed && live);
  const auto a = test::render(*fixed, x, x.size());
  const auto b = test::render(*live, x, x.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-5f) << i;
}

}  // namespace
}  // namespace kivel::dsp_compile
