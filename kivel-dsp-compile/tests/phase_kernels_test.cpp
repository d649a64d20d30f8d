/*
 * Checks sample-rate phase units by ticking them with chosen inputs and comparing the outputs with
 * values worked out by hand. Inputs are picked so the phase steps are exact fractions, which lets
 * many checks use plain equality. The ticks helper drives a unit frame by frame and leaves its
 * state alone between calls, so several tests run on from the phase an earlier call left behind.
 * The later tests compare block rendering with single ticks for a list of units, and the
 * high-frequency energy of two saw shapes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "kivel/dsp_compile/phase_kernels.hpp"
#include "support.hpp"

namespace kivel::dsp_compile {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Ticks a unit with one frame of inputs per row and returns output `out` of each frame.
std::vector<float> ticks(audio_node::AudioUnit& unit, const std::vector<std::vector<float>>& frames,
                         std::size_t out = 0) {
  std::vector<float> result;
  // Sized from the unit, so `out` must be below unit.outputs(). Nothing is reset here: a second
  // call on the same unit continues from where the first one stopped.
  std::vector<float> y(unit.outputs());
  for (const auto& frame : frames) {
    unit.tick(frame, y);
    result.push_back(y[out]);
  }
  return result;
}

std::vector<std::vector<float>> repeat(std::vector<float> frame, std::size_t n) {
  return std::vector<std::vector<float>>(n, std::move(frame));
}

TEST(PhaseAccumulator, StepsByRateOverSampleRateAndHoldsOnBadRates) {
  PhaseAccumulator acc;
  acc.set_sample_rate(48000.0);
  // 12000 / 48000 = 0.25 per tick, and the output is the phase before the step, so the first value
  // is 0. Six steps total 1.5, which wraps and leaves the phase at 0.5 for the loop below.
  EXPECT_EQ(ticks(acc, repeat({12000.0f}, 6)), (std::vector<float>{0.0f, 0.25f, 0.5f, 0.75f, 0.0f, 0.25f}));
  // Negative, NaN and infinite rates hold the phase where it is.
  for (float bad : {-100.0f, kNaN, kInf}) {
    // The same accumulator goes through the three bad rates in turn, so a rate that disturbed the
    // phase would also fail the rounds after it.
    auto held = ticks(acc, repeat({bad}, 3));
    EXPECT_EQ(held, std::vector<float>(3, 0.5f)) << bad;
  }
  acc.reset();
  // A rate of 0 reads the phase without moving it, which shows that reset went back to 0 from 0.5.
  EXPECT_EQ(ticks(acc, {{0.0f}}), std::vector<float>{0.0f});
}

TEST(PhaseShaper, DirectionsAndWraps) {
  // `phasor` is the result expected from the shaper that wraps twice, `content` from the one that
  // wraps once. They differ only in the last row of the table.
  struct Case {
    float offset;
    Direction direction;
    float in;
    float phasor, content;
  };
  const Case cases[] = {
      {0.0f, Direction::PingPong, 0.25f, 0.5f, 0.5f},
      {0.0f, Direction::PingPong, 0.75f, 0.5f, 0.5f},
      {0.0f, Direction::Reverse, 0.0f, 1.0f, 1.0f},
      {0.25f, Direction::Reverse, 0.0f, 0.75f, 0.75f},
      {0.25f, Direction::PingPong, 0.25f, 1.0f, 1.0f},
      {0.25f, Direction::Forward, 1.5f, 0.75f, 0.75f},
      {0.0f, Direction::Forward, -0.25f, 0.75f, 0.75f},
      // A hair below a whole number: one wrap gives exactly 1, two wraps give 0.
      {0.0f, Direction::Forward, -1e-9f, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    // The offset is added and wrapped before the direction applies: 0.25 + 0.25 = 0.5 peaks at 1
    // in PingPong, and Reverse turns 0.25 into 0.75. In the last row 1 - 1e-9 rounds to 1.0f, as
    // floats just below 1 are about 6e-8 apart; only a second wrap brings that to 0.
    PhaseShaper twice(c.offset, c.direction);
    ContentPhaseShaper once(c.offset, c.direction);
    EXPECT_EQ(twice.filter_mono(c.in), c.phasor) << c.offset << " " << c.in;
    EXPECT_EQ(once.filter_mono(c.in), c.content) << c.offset << " " << c.in;
  }
  EXPECT_FLOAT_EQ(start_phase_of_degrees(90.0f), 0.25f);
  // Degrees wrap to one turn: 450 / 360 = 1.25 becomes 0.25, and -90 becomes 0.75.
  EXPECT_FLOAT_EQ(start_phase_of_degrees(450.0f), 0.25f);
  EXPECT_FLOAT_EQ(start_phase_of_degrees(-90.0f), 0.75f);
  EXPECT_EQ(start_phase_of_degrees(kNaN), 0.0f);
}

TEST(PmShapeOsc, ShapesAtKnownPhases) {
  // A quarter of the sample rate visits d = 0, 0.25, 0.5, 0.75.
  auto run = [](PmShape shape) {
    // No sample rate is set, so the quarter steps rest on the unit's default of 44100 Hz: 11025 /
    // 44100 = 0.25.
    PmShapeOsc osc(shape, 0.0f);
    return ticks(osc, repeat({11025.0f, 0.0f}, 4));
  };
  EXPECT_EQ(run(PmShape::Triangle), (std::vector<float>{-1.0f, 0.0f, 1.0f, 0.0f}));
  EXPECT_EQ(run(PmShape::Square), (std::vector<float>{1.0f, 1.0f, -1.0f, -1.0f}));
  // The saw is 2d - 1, the formula behind the saw values expected in the rest of this test and the
  // next.
  EXPECT_EQ(run(PmShape::Saw), (std::vector<float>{-1.0f, -0.5f, 0.0f, 0.5f}));
  auto sine = run(PmShape::Sine);
  EXPECT_NEAR(sine[1], 1.0f, 1e-6f);
  EXPECT_NEAR(sine[3], -1.0f, 1e-6f);
  // Phase modulation of pi moves the read half a cycle; the start phase applies from a reset.
  PmShapeOsc shifted(PmShape::Saw, 0.25f);
  // The start phase of 0.25 is not in use yet: phase 0 plus half a cycle reads 2 * 0.5 - 1 = 0.
  // After the reset the phase is 0.25, which reads -0.5.
  EXPECT_FLOAT_EQ(ticks(shifted, {{0.0f, 3.14159265f}})[0], 0.0f);
  shifted.reset();
  EXPECT_FLOAT_EQ(ticks(shifted, {{0.0f, 0.0f}})[0], -0.5f);
}

TEST(PmShapeOsc, BadInputsLeaveNoBrokenState) {
  PmShapeOsc osc(PmShape::Saw, 0.0f);
  ticks(osc, repeat({11025.0f, 0.0f}, 2));  // phase now 0.5
  // A NaN modulation silences only its own sample; NaN and infinite frequencies hold the phase.
  auto out = ticks(osc, {{0.0f, kNaN}, {kNaN, 0.0f}, {kInf, 0.0f}, {0.0f, 0.0f}});
  EXPECT_EQ(out[0], 0.0f);
  // The saw reads 0 at phase 0.5, so zeros from here to out[3] mean that neither bad frequency
  // moved the phase.
  EXPECT_EQ(out[1], 0.0f);
  EXPECT_EQ(out[2], 0.0f);
  EXPECT_EQ(out[3], 0.0f);
  // An extreme octave makes an infinite frequency: the oscillator holds instead of breaking.
  DetuneRatio ratio(1.0e6f);
  EXPECT_TRUE(std::isinf(ratio.factor()));
  const float f = ratio.step(440.0f, 0.0f);
  // The first frame carries the infinite frequency. The second is read before its own 440 Hz step,
  // so it still shows the phase of 0.5.
  EXPECT_EQ(ticks(osc, {{f, 0.0f}, {440.0f, 0.0f}})[1], 0.0f);
}

TEST(PmPulseOsc, WidthIsHeldInsideTheCycle) {
  // 128 samples per cycle, exact steps of 1/128: high while width' > k/128.
  auto high_count = [](float width) {
    PmPulseOsc osc(0.0f);
    // 256 / 32768 = 1/128 is a power of two, so the phase adds up without rounding and the counts
    // are exact.
    osc.set_sample_rate(32768.0);
    osc.reset();
    int high = 0;
    for (float y : ticks(osc, repeat({256.0f, width, 0.0f}, 128))) high += y > 0.0f;
    return high;
  };
  // Two high samples (k = 0 and 1) put the lower width bound above 1/128 and at most at 2/128. By
  // the same count, 127 puts the upper bound above 126/128 and at most at 127/128.
  EXPECT_EQ(high_count(0.0f), 2);
  EXPECT_EQ(high_count(1.0f), 127);
  EXPECT_EQ(high_count(0.5f), 64);
  // A NaN width counts as the lower bound.
  EXPECT_EQ(high_count(kNaN), 2);
  PmPulseOsc first(0.0f);
  first.reset();
  EXPECT_EQ(ticks(first, {{441.0f, 0.5f, 0.0f}})[0], 1.0f);
}

TEST(FmOperator, FeedbackIsLimitedAndHistoryStaysFinite) {
  auto render = [](float feedback) {
    FmOperator op;
    return ticks(op, repeat({1000.0f, 0.0f, feedback}, 400));
  };
  // Feedback above 8 sounds the same as 8 and negative feedback the same as 0. The inequality
  // below shows that feedback does change the output, so these matches are not trivial.
  EXPECT_EQ(render(20.0f), render(8.0f));
  EXPECT_EQ(render(-3.0f), render(0.0f));
  EXPECT_NE(render(2.0f), render(0.0f));
  FmOperator still;
  // At 0 Hz the phase stays at 0, where the sine is 0, so strong feedback has nothing to build on.
  for (float y : ticks(still, repeat({0.0f, 0.0f, 5.0f}, 50))) EXPECT_EQ(y, 0.0f);
  // A NaN modulation gives one silent sample; the operator then plays on as if it had not come.
  FmOperator clean, hit;
  auto reference = ticks(clean, repeat({500.0f, 0.0f, 3.0f}, 200));
  auto frames = repeat({500.0f, 0.0f, 3.0f}, 200);
  frames[50][1] = kNaN;
  auto out = ticks(hit, frames);
  EXPECT_EQ(out[50], 0.0f);
  // Finite samples from 51 on show that the NaN did not stay in the state that feedback reads. The
  // final comparison has a tolerance because the runs need not match exactly after the silent
  // sample.
  for (std::size_t i = 51; i < out.size(); ++i) ASSERT_TRUE(std::isfinite(out[i])) << i;
  EXPECT_NEAR(out[199], reference[199], 0.2f);
}

TEST(PitchStages, DetuneRatioAndVoiceStages) {
  DetuneRatio ratio(0.0f);
  // The second argument is in cents and is held to -100 .. 100; NaN counts as 0.
  EXPECT_EQ(ratio.step(440.0f, 250.0f), ratio.step(440.0f, 100.0f));
  EXPECT_EQ(ratio.step(440.0f, -250.0f), ratio.step(440.0f, -100.0f));
  EXPECT_NEAR(ratio.step(440.0f, 100.0f), 440.0f * std::pow(2.0f, 1.0f / 12.0f), 1e-3f);
  EXPECT_EQ(ratio.step(440.0f, kNaN), 440.0f);
  struct Octave {
    float octave, factor;
  };
  // The octave is rounded to a whole number, halves away from zero: 0.5 becomes 1 (factor 2) and
  // -0.5 becomes -1 (factor 0.5). Rounding halves to even would give factor 1 for both. NaN counts
  // as octave 0.
  for (auto [octave, factor] : {Octave{0.5f, 2.0f}, Octave{0.49f, 1.0f}, Octave{-0.5f, 0.5f}, Octave{2.0f, 4.0f},
                                Octave{kNaN, 1.0f}}) {
    EXPECT_EQ(DetuneRatio(octave).factor(), factor) << octave;
  }

  // Width 0 centres every voice; full width puts the outer voices hard left and right.
  for (float spread : {-1.0f, 0.3f, 1.0f}) {
    auto [l, r] = VoicePan(spread).gains(0.0f);
    // Both sides get sqrt(1/2), so their squares add up to 1, the same power as a voice panned
    // hard to one side.
    EXPECT_NEAR(l, 0.70710677f, 1e-6f);
    EXPECT_NEAR(r, 0.70710677f, 1e-6f);
  }
  auto [l, r] = VoicePan(1.0f).gains(1.0f);
  EXPECT_NEAR(l, 0.0f, 1e-6f);
  EXPECT_NEAR(r, 1.0f, 1e-6f);
  EXPECT_EQ(VoicePan(1.0f).gains(kNaN), VoicePan(1.0f).gains(0.0f));

  VoiceDetune top(1.0f), bottom(-1.0f);
  // The amount is held to 0 .. 50 cents and then scaled by the voice's position: 80 acts as 50,
  // giving about 452.9 Hz, while position -1 turns 10 into -10.
  EXPECT_NEAR(top.step(440.0f, 80.0f), 440.0f * std::pow(2.0f, 50.0f / 1200.0f), 1e-3f);
  EXPECT_NEAR(bottom.step(440.0f, 10.0f), 440.0f * std::pow(2.0f, -10.0f / 1200.0f), 1e-3f);
  EXPECT_EQ(top.step(440.0f, -5.0f), 440.0f);
  EXPECT_EQ(top.step(440.0f, kNaN), 440.0f);
}

TEST(PhaseKernels, BlocksGiveTheTickArithmetic) {
  // Factories, not units, because each round needs two separate instances that start from the same
  // state.
  std::vector<std::function<UnitPtr()>> makers = {
      [] { return std::make_unique<PhaseAccumulator>(); },
      [] { return std::make_unique<PhaseShaper>(0.3f, Direction::PingPong); },
      [] { return std::make_unique<ContentPhaseShaper>(0.7f, Direction::Reverse); },
      [] { return std::make_unique<PmShapeOsc>(PmShape::Sine, 0.1f); },
      [] { return std::make_unique<PmShapeOsc>(PmShape::Triangle, 0.0f); },
      [] { return std::make_unique<PmPulseOsc>(0.2f); },
      [] { return std::make_unique<FmOperator>(); },
      [] { return std::make_unique<DetuneRatio>(1.0f); },
      [] { return std::make_unique<VoicePan>(-0.5f); },
      [] { return std::make_unique<VoiceDetune>(0.5f); },
      [] { return std::move(*pm_shape_osc(dsp_ir::BuiltinCycle::SoftSaw, 0.0f)); },
  };
  constexpr std::size_t kFrames = 300;
  for (const auto& make : makers) {
    auto block = make();
    auto tick = make();
    block->set_sample_rate(48000.0);
    tick->set_sample_rate(48000.0);
    block->allocate();
    tick->allocate();
    // Input c at sample s: a slow ramp of a few hundred units, different per channel.
    auto input = [](std::size_t c, std::size_t s) { return 200.0f * float(c + 1) * std::sin(0.01f * float(s)) + 300.0f; };
    audio_node::AudioBuffer in(block->inputs()), out(block->outputs());
    std::vector<std::vector<float>> by_block(block->outputs()), by_tick(block->outputs());
    // 300 is not a multiple of 37: eight full blocks cover 296 frames and the last has 4, so state
    // must carry over block edges and a short block must work.
    for (std::size_t start = 0; start < kFrames; start += 37) {
      const std::size_t n = std::min<std::size_t>(37, kFrames - start);
      for (std::size_t c = 0; c < block->inputs(); ++c) {
        // Indexed by start + s, the position in the whole run, so the block side sees the same
        // signal as the tick loop below.
        for (std::size_t s = 0; s < n; ++s) in.channel(c)[s] = input(c, start + s);
      }
      block->process(n, in.ref(), out.mut());
      for (std::size_t c = 0; c < block->outputs(); ++c) by_block[c].insert(by_block[c].end(), out.channel(c), out.channel(c) + n);
    }
    std::vector<float> frame(tick->inputs()), y(tick->outputs());
    for (std::size_t s = 0; s < kFrames; ++s) {
      for (std::size_t c = 0; c < frame.size(); ++c) frame[c] = input(c, s);
      tick->tick(frame, y);
      for (std::size_t c = 0; c < y.size(); ++c) by_tick[c].push_back(y[c]);
    }
    // Exact equality: process and tick must do the same float arithmetic, so reordering operations
    // in just one of them can fail here.
    EXPECT_EQ(by_block, by_tick) << block->display();
  }
}

TEST(PmShapeOsc, SoftSawIsDarkerThanTheSaw) {
  // Energy of the first difference: the highs of a 2 kHz tone.
  auto high_energy = [](UnitPtr unit) {
    unit->reset();
    std::vector<float> y(1);
    std::vector<float> frame{2000.0f, 0.0f};
    double diff = 0.0;
    float last = 0.0f;
    for (int i = 0; i < 8192; ++i) {
      unit->tick(frame, y);
      // A first difference grows with frequency, so its squared sum weighs the upper harmonics
      // more than the fundamental.
      diff += double(y[0] - last) * (y[0] - last);
      last = y[0];
    }
    return diff;
  };
  const double saw = high_energy(std::move(*pm_shape_osc(dsp_ir::BuiltinCycle::Saw, 0.0f)));
  const double soft = high_energy(std::move(*pm_shape_osc(dsp_ir::BuiltinCycle::SoftSaw, 0.0f)));
  EXPECT_LT(soft, 0.5 * saw);
}

}  // namespace
}  // namespace kivel::dsp_compile
