/*
 * Checks a feedback loop that wraps a body unit with two inputs and two outputs around a ring of
 * past samples. Body input 0 is the loop's input and input 1 the value coming back from the ring;
 * output 0 is heard and output 1 goes into the ring. The bodies are small plans whose output can
 * be worked out by hand, so a wrong delay shows as a shifted or repeated number. A loop starts
 * with a ring of one sample, and set_sample_rate must run before a delay in seconds takes its real
 * length.
 */
#include "kivel/dsp_exec/chunked_feedback.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_exec/plan.hpp"
#include "test_units.hpp"

namespace kivel::dsp_exec {
namespace {

namespace an = kivel::audio_node;
using test::render;
using test::render_ticks;

// A plan that fails to build is recorded as a failure and returned as null, which
// ChunkedFeedback::create then refuses, so make_loop gives null and the caller's ASSERT_TRUE stops
// the test.
an::UnitPtr build_body(Plan plan) {
  auto built = Plan::build(std::move(plan));
  EXPECT_TRUE(built.has_value());
  return built ? an::UnitPtr(std::move(*built)) : nullptr;
}

// Feedback comb: y = x + g * (y from D samples earlier); both body outputs carry y.
an::UnitPtr comb_body(float g) {
  Plan plan(2, 2);
  const auto gain = plan.add_step(std::make_unique<an::Scale>(g));
  const auto add = plan.add_step(std::make_unique<an::Adder>());
  // Only the returning value passes the gain; the new input reaches the adder unscaled, so an
  // impulse of 1 comes back as g, then as g squared.
  plan.set_input_taps(gain, 0, {Tap::input(1)});
  plan.set_input_taps(add, 0, {Tap::input(0)});
  plan.set_input_taps(add, 1, {Tap::step(gain, 0)});
  plan.set_output_taps(0, {Tap::step(add, 0)});
  plan.set_output_taps(1, {Tap::step(add, 0)});
  return build_body(std::move(plan));
}

// Counts loop trips: output 0 is the fed-back value, output 1 that value plus 1.
an::UnitPtr counter_body() {
  Plan plan(2, 2);
  const auto one = plan.add_step(std::make_unique<an::Constant>(1.0f));
  const auto add = plan.add_step(std::make_unique<an::Adder>());
  plan.set_input_taps(add, 0, {Tap::input(1)});
  plan.set_input_taps(add, 1, {Tap::step(one, 0)});
  // Output 0 taps the returning value before the addition, so the first trip gives 0 and later
  // ones 1, 2 and on. Input 0 is left untapped, which makes the signal fed to the loop irrelevant.
  plan.set_output_taps(0, {Tap::input(1)});
  plan.set_output_taps(1, {Tap::step(add, 0)});
  return build_body(std::move(plan));
}

// Callers check the result before use, since a refused loop comes back as null; the error text is
// read only in that case.
std::unique_ptr<ChunkedFeedback> make_loop(an::UnitPtr body, double delay_s) {
  auto loop = ChunkedFeedback::create(std::move(body), delay_s);
  EXPECT_TRUE(loop.has_value()) << (loop ? "" : loop.error().message());
  return loop ? std::move(*loop) : nullptr;
}

float impulse(std::size_t, std::size_t n) { return n == 0 ? 1.0f : 0.0f; }

TEST(ChunkedFeedback, RingLengthFollowsRateAndDelay) {
  struct Case {
    double rate;
    double delay_s;
    std::size_t ring;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The length is rate times delay, rounded to a whole sample: 95 Hz for 0.5 s is 47.5 samples and
  // gives 48. Zero, NaN and -0.2 s all end at the minimum of 1. At 0.5 Hz for 2 s the product is 1
  // but 2 is expected, as if the rate counted as 1 Hz.
  for (const auto& c : {Case{48000, 0.0, 1}, Case{48000, 0.001, 48}, Case{44100, 0.01, 441}, Case{95, 0.5, 48},
                        Case{48000, nan, 1}, Case{48000, -0.2, 1}, Case{0.5, 2.0, 2}, Case{48000, 10.0, 480000}}) {
    auto loop = make_loop(counter_body(), c.delay_s);
    ASSERT_TRUE(loop);
    EXPECT_EQ(loop->ring_length(), 1u) << "before any rate";
    loop->set_sample_rate(c.rate);
    EXPECT_EQ(loop->ring_length(), c.ring) << c.rate << " Hz, " << c.delay_s << " s";
    EXPECT_EQ(loop->ring_index(), 0u);
  }
}

TEST(ChunkedFeedback, RefusesBadBodiesAndUnboundedDelays) {
  auto null_body = ChunkedFeedback::create(nullptr, 0.01);
  ASSERT_FALSE(null_body);
  EXPECT_EQ(null_body.error().kind, ExecError::Kind::NullUnit);
  auto mono_body = ChunkedFeedback::create(std::make_unique<an::Pass>(1), 0.01);
  ASSERT_FALSE(mono_body);
  EXPECT_EQ(mono_body.error().message(), "feedback body has 1 inputs and 1 outputs instead of 2 and 2");
  // Minus infinity is refused, although the finite -0.2 s and NaN of the test above are accepted
  // as one sample.
  for (double absurd : {1e7, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    auto loop = ChunkedFeedback::create(counter_body(), absurd);
    ASSERT_FALSE(loop) << absurd;
    EXPECT_EQ(loop.error().kind, ExecError::Kind::FeedbackDelayTooLong);
  }
  EXPECT_EQ(ChunkedFeedback::create(counter_body(), 1e7).error().message(),
            "feedback loop delay 10000000 s is not a finite time of at most 10 s");
}

TEST(ChunkedFeedback, FeedsBackExactlyDSamplesLater) {
  // Before any rate the loop delay is one sample; at 3 samples each value repeats three times.
  auto loop = make_loop(counter_body(), 3.0 / 48000.0);
  ASSERT_TRUE(loop);
  auto out = render(*loop, 6, 64, impulse);
  EXPECT_EQ(out[0], (std::vector<float>{0, 1, 2, 3, 4, 5}));
  // Setting the rate also empties the ring: the output starts again with three zeros rather than
  // going on from 5. A ring of 3 returns what was written three samples before, so 0 0 0 leads to
  // 1 1 1.
  loop->set_sample_rate(48000.0);
  out = render(*loop, 12, 64, impulse);
  EXPECT_EQ(out[0], (std::vector<float>{0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3}));
}

TEST(ChunkedFeedback, CombRingsAtThePeriodOfItsDelay) {
  constexpr double kRate = 44100.0;
  constexpr std::size_t kD = 441;  // 10 ms: fundamental 100 Hz
  constexpr float kGain = 0.5f;
  auto loop = make_loop(comb_body(kGain), 0.01);
  ASSERT_TRUE(loop);
  loop->set_sample_rate(kRate);
  ASSERT_EQ(loop->ring_length(), kD);
  // Eight periods hold the impulse and seven echoes, with values 1, 0.5, 0.25 and so on down to
  // 1/128.
  const auto y = render(*loop, 8 * kD, 64, impulse)[0];
  for (std::size_t n = 0; n < y.size(); ++n) {
    if (n % kD == 0) {
      EXPECT_FLOAT_EQ(y[n], std::pow(kGain, static_cast<float>(n / kD))) << n;
    } else {
      ASSERT_EQ(y[n], 0.0f) << n;
    }
  }
  // The spectrum peaks on the harmonics of rate / D and dips half-way between them.
  const double peak = test::dft_magnitude(y, 100.0, kRate);
  // At 100 Hz a period of 441 samples is one full cycle, so the echoes add up to 2 * (1 - 1/256),
  // about 1.992. At 150 Hz it is one and a half cycles, so the echoes alternate in sign and sum to
  // about 0.664. The ratio is 3, which leaves the limit of 2.5 some room.
  const double dip = test::dft_magnitude(y, 150.0, kRate);
  EXPECT_NEAR(peak, 2.0 * (1.0 - std::pow(0.5, 8)), 1e-3);
  EXPECT_GT(peak / dip, 2.5);
  EXPECT_NEAR(test::dft_magnitude(y, 300.0, kRate), peak, 1e-3);
}

TEST(ChunkedFeedback, CutsBlocksIntoChunksNoLongerThanTheDelay) {
  struct Case {
    double rate;
    double delay_s;
    std::vector<std::size_t> sizes;
  };
  // The body reads at input 1 what it wrote D samples earlier, so a call longer than D would need
  // values it has not produced yet. With D = 48 a block of 64 is cut into 48 and 16; with 441 it
  // passes whole; with the minimum of 1 it becomes 64 calls.
  for (const auto& c : {Case{48000, 0.001, {48, 16}}, Case{44100, 0.01, {64}}, Case{48000, 0.0, std::vector<std::size_t>(64, 1)}}) {
    auto sizes = std::make_shared<std::vector<std::size_t>>();
    auto loop = make_loop(std::make_unique<test::SizeRecorder>(2, sizes), c.delay_s);
    ASSERT_TRUE(loop);
    loop->set_sample_rate(c.rate);
    render(*loop, 64, 64, impulse);
    EXPECT_EQ(*sizes, c.sizes) << c.delay_s;
    sizes->clear();
    // An empty block comes with empty buffers, so the loop must return without touching a channel.
    loop->process(0, an::BufferRef(), an::BufferMut());
    EXPECT_TRUE(sizes->empty()) << "size 0 does not call the body";
  }
}

TEST(ChunkedFeedback, BlocksMatchTicksAndResetClearsTheRing) {
  auto input = [](std::size_t c, std::size_t n) { return test::test_signal(c, n); };
  // The delays give rings of 1, 2, 48 and 101 samples (0.0021 s is 100.8), some shorter and one
  // longer than the block of 64. The 700 samples also end in a short block of 60.
  for (double delay : {0.0, 2.0 / 48000.0, 0.001, 0.0021}) {
    auto by_block = make_loop(comb_body(0.7f), delay);
    auto by_tick = make_loop(comb_body(0.7f), delay);
    ASSERT_TRUE(by_block && by_tick);
    by_block->set_sample_rate(48000.0);
    by_tick->set_sample_rate(48000.0);
    const auto blocks = render(*by_block, 700, 64, input);
    EXPECT_EQ(blocks, render_ticks(*by_tick, 700, input)) << delay;
    // Comparing the rings and the index as well catches state that differs but has not reached the
    // output yet.
    EXPECT_EQ(std::vector<float>(by_block->ring().begin(), by_block->ring().end()),
              std::vector<float>(by_tick->ring().begin(), by_tick->ring().end()));
    EXPECT_EQ(by_block->ring_index(), by_tick->ring_index());

    // Reset zeroes the contents and the index but keeps the length that the rate has set, so no
    // new set_sample_rate call is needed before the second render.
    const std::size_t length = by_block->ring_length();
    by_block->reset();
    EXPECT_EQ(by_block->ring_length(), length);
    EXPECT_EQ(by_block->ring_index(), 0u);
    for (float v : by_block->ring()) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(render(*by_block, 700, 64, input), blocks) << "the same render again after reset";
  }
}

TEST(ChunkedFeedback, NewRateResizesAndClearsAndClonesAreIndependent) {
  auto loop = make_loop(comb_body(0.9f), 0.001);
  ASSERT_TRUE(loop);
  loop->set_sample_rate(48000.0);
  // This render fills the ring before the clone is made; equal output afterwards shows that the
  // clone took over the ring's contents and not just its length.
  render(*loop, 100, 64, test::test_signal);
  auto copy = loop->clone();
  const auto ahead = render(*loop, 300, 64, test::test_signal);
  EXPECT_EQ(render(*copy, 300, 64, test::test_signal), ahead);

  // At 96000 Hz 0.001 s is 96 samples. The old samples are dropped, not converted to the new rate.
  loop->set_sample_rate(96000.0);
  EXPECT_EQ(loop->ring_length(), 96u);
  for (float v : loop->ring()) EXPECT_EQ(v, 0.0f);
  // The clone kept its own ring.
  EXPECT_EQ(static_cast<ChunkedFeedback&>(*copy).ring_length(), 48u);

  EXPECT_EQ(loop->id(), ChunkedFeedback::kId);
  EXPECT_EQ(loop->inputs(), 1u);
  EXPECT_EQ(loop->outputs(), 1u);
  auto body = loop->body().clone();
  // The loop mixes its own id into the hash before handing it to the body, so the expected value
  // is a plain body pinged from that hash.
  EXPECT_EQ(loop->ping(true, 5), body->ping(true, an::hash_step(5, ChunkedFeedback::kId)));
  // The footprint is the size of the loop object alone and does not add the body's.
  EXPECT_EQ(loop->footprint(), sizeof(ChunkedFeedback));
}

}  // namespace
}  // namespace kivel::dsp_exec
