#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivel/dsp_compile/map_kernels.hpp"
#include "kivel/dsp_compile/modulation_kernels.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

using audio_node::SharedValue;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Renders a source in blocks of `block` samples, calling `before` with the sample index before
// each block (to move the host values the way an engine does between blocks).
template <class Before>
std::vector<float> render_source(audio_node::AudioUnit& unit, std::size_t frames, std::size_t block, Before before) {
  audio_node::AudioBuffer in(1), out(1);
  std::vector<float> y;
  for (std::size_t start = 0; start < frames; start += block) {
    before(start);
    const std::size_t n = std::min(block, frames - start);
    unit.process(n, in.ref(), out.mut());
    y.insert(y.end(), out.channel(0), out.channel(0) + n);
  }
  return y;
}

TEST(TempoPhaseSource, FirstOutputIsTheRawPhase) {
  struct Case {
    float position;
    double beats;
    float phase;
  };
  for (auto [position, beats, phase] : {Case{7.5f, 4.0, 0.875f}, Case{-1.0f, 4.0, 0.75f}, Case{2.25f, 1.0, 0.25f},
                                        Case{5.0f, 1.0 / 3.0, 0.0f}}) {
    TempoPhaseSource source(SharedValue(position), beats);
    EXPECT_NEAR(source.get_mono(), phase, 1e-6f) << position << " " << beats;
  }
  TempoPhaseSource nan_beats(SharedValue(0.5f), std::numeric_limits<double>::quiet_NaN());
  EXPECT_TRUE(std::isfinite(nan_beats.get_mono()));
}

TEST(TempoPhaseSource, CrossesEachCycleForwardsAndRepeatsPerBeat) {
  // 120 BPM, quarter division: the host position advances by a block's beats between blocks.
  SharedValue position(0.0f);
  TempoPhaseSource source(position, 1.0);
  source.set_sample_rate(48000.0);
  const double beats_per_sample = 2.0 / 48000.0;
  auto out = render_source(source, 48000 * 2, 64, [&](std::size_t s) { position.set(float(s * beats_per_sample)); });
  // The phase never runs backwards by more than a rounding step, apart from the wrap itself,
  // where it drops from near 1 to near 0 within one sample.
  int wraps = 0;
  for (std::size_t i = 1; i < out.size(); ++i) {
    const float d = out[i] - out[i - 1];
    if (d < -0.5f) {
      ++wraps;
      continue;
    }
    ASSERT_GT(d, -1e-6f) << i;
  }
  EXPECT_EQ(wraps, 3);  // beats 1, 2 and 3 in two seconds at 120 BPM
  // Settled, it tracks the position: one beat later the phase repeats.
  EXPECT_NEAR(out[36000], out[12000], 1e-3f);
}

TEST(TempoPhaseSource, HostJumpGlidesAndResetSnaps) {
  SharedValue position(0.2f);
  TempoPhaseSource source(position, 1.0);
  render_source(source, 4096, 64, [](std::size_t) {});
  position.set(0.6f);  // a loop jump: glides over a few milliseconds
  auto glide = render_source(source, 64, 64, [](std::size_t) {});
  EXPECT_GT(glide[0], 0.2f);
  EXPECT_LT(glide[0], 0.6f);
  source.reset();
  EXPECT_NEAR(source.get_mono(), 0.6f, 1e-6f);
}

TEST(TempoPeriodSource, DivisionAtTheHostTempo) {
  SharedValue tempo(120.0f);
  TempoPeriodSource quarter(tempo, 1.0);
  EXPECT_FLOAT_EQ(quarter.get_mono(), 0.5f);
  tempo.set(0.0f);
  TempoPeriodSource stopped(tempo, 0.5);
  EXPECT_FLOAT_EQ(stopped.get_mono(), float(0.5 * 60.0 / 1e-6));
}

TEST(TransportGate, StoppedHostSettlesAtTheRestLevel) {
  SharedValue playing(1.0f);
  auto gate = TransportGate(playing, 0.0f);
  std::vector<float> input(8820, 0.6f);
  auto running = test::render(gate, input, 4410);
  EXPECT_FLOAT_EQ(running.back(), 0.6f);
  playing.set(0.0f);
  auto stopped = test::render(gate, input, 8820);
  EXPECT_GT(stopped[64], 0.3f);  // a glide, not a jump
  EXPECT_NEAR(stopped.back(), 0.0f, 1e-3f);
  playing.set(kNaN);  // a broken flag keeps the last good one
  EXPECT_NEAR(test::render(gate, input, 64).back(), 0.0f, 1e-3f);
}

TEST(CycleTableLookup, InterpolatesAroundTheCycle) {
  auto lookup = [](std::vector<float> table, float x) {
    return CycleTableLookup(std::make_shared<const std::vector<float>>(std::move(table))).read(x);
  };
  EXPECT_FLOAT_EQ(lookup({0.0f, 1.0f}, 0.25f), 0.5f);
  EXPECT_FLOAT_EQ(lookup({0.0f, 1.0f}, 0.75f), 0.5f);
  EXPECT_FLOAT_EQ(lookup({0.0f, 1.0f}, -0.25f), 0.5f);
  EXPECT_FLOAT_EQ(lookup({0.3f}, 0.9f), 0.3f);
  EXPECT_FLOAT_EQ(lookup({1.7f}, 0.1f), 1.0f);
  EXPECT_EQ(lookup({}, 0.5f), 0.0f);
  EXPECT_EQ(lookup({0.5f, 0.5f}, kNaN), 0.0f);
  // Past the last of 2048 points the read closes the cycle on the first value.
  std::vector<float> ramp(2048);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i) / 2048.0f;
  const float at_end = lookup(ramp, 0.99975f);
  EXPECT_LT(at_end, ramp.back());
  EXPECT_GT(at_end, 0.0f);
  EXPECT_FLOAT_EQ(lookup(ramp, -0.25f), 0.75f);
  EXPECT_EQ(lookup(ramp, 1.0f), 0.0f);
}

TEST(CurveShaper, OffsetWrapsTheInputAndFlatEndsHold) {
  using P = dsp_ir::CurvePoint;
  auto points = std::make_shared<const std::vector<P>>(std::vector<P>{{0.0, 0.0, 0.0}, {1.0, 0.8, 0.0}});
  EXPECT_FLOAT_EQ(CurveShaper(points, 0.0f).shape(1.5f), 0.8f);
  EXPECT_FLOAT_EQ(CurveShaper(points, 0.25f).shape(1.5f), 0.6f);
  auto none = std::make_shared<const std::vector<P>>();
  EXPECT_FLOAT_EQ(CurveShaper(none, 0.0f).shape(1.5f), 1.5f);
  EXPECT_FLOAT_EQ(CurveShaper(none, 0.25f).shape(1.5f), 0.75f);
  auto one = std::make_shared<const std::vector<P>>(std::vector<P>{{0.3, 0.4, 0.0}});
  EXPECT_FLOAT_EQ(CurveShaper(one, 0.0f).shape(-7.0f), 0.4f);
}

TEST(MapKernels, LevelConversionsAndClamps) {
  struct Case {
    UnitPtr unit;
    float in, out;
  };
  Case cases[] = {
      {lin_to_db_kernel(-120.0f), 0.0f, -120.0f},
      {lin_to_db_kernel(-120.0f), kNaN, -120.0f},
      {lin_to_db_kernel(-120.0f), -1.0f, 0.0f},
      {lin_to_db_kernel(-60.0f), -0.1f, -20.0f},
      {lin_to_db_kernel(0.0f), 0.3f, 0.0f},
      {db_to_lin_kernel(), 0.0f, 1.0f},
      {db_to_lin_kernel(), 20.0f, 10.0f},
      {clamp_unit_kernel(), -0.5f, 0.0f},
      {clamp_unit_kernel(), 1.5f, 1.0f},
      {rectify_kernel(), -0.25f, 0.25f},
      {gain_kernel(0.25f), 2.0f, 0.5f},
      {identity_kernel(), -3.0f, -3.0f},
      {tanh3_kernel(), 0.1f, std::tanh(0.3f)},
  };
  for (auto& c : cases) EXPECT_NEAR(c.unit->filter_mono(c.in), c.out, 1e-4f) << c.unit->display() << " " << c.in;
  EXPECT_NEAR(db_to_lin_kernel()->filter_mono(-6.0f), 0.501f, 1e-3f);
  EXPECT_TRUE(std::isnan(clamp_unit_kernel()->filter_mono(kNaN)));
}

TEST(IdleLevel, FromTheCatalogue) {
  EXPECT_EQ(idle_level("lfo"), 1.0f);
  EXPECT_EQ(idle_level("phasor"), 1.0f);
  EXPECT_EQ(idle_level("curve"), 0.0f);
  EXPECT_EQ(idle_level("adsr"), 0.0f);
  EXPECT_EQ(idle_level("note_hz"), 1.0f);
  EXPECT_EQ(idle_level("env"), 1.0f);
  EXPECT_EQ(idle_level("no_such_op"), 1.0f);
}

}  // namespace
}  // namespace kivel::dsp_compile
