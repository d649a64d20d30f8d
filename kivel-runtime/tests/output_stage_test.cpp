/*
 * Checks the two stages sample by sample against values worked out by hand. StereoWidth scales the
 * difference between the channels and, above width 1, adds a delayed copy of their mid with
 * opposite signs; DryDelay returns each stereo frame a set number of frames later. Both carry
 * history from one call to the next, so the tests depend on the order of calls.
 */
#include "kivel/runtime/output_stage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace kivel::runtime {
namespace {

TEST(StereoWidth, RingLength) {
  EXPECT_EQ(StereoWidth(48000.0f).ring_size(), 17u);
  EXPECT_EQ(StereoWidth(44100.0f).ring_size(), 15u);
  EXPECT_EQ(StereoWidth(96000.0f).ring_size(), 34u);
  EXPECT_EQ(StereoWidth(1000.0f).ring_size(), 1u);
  EXPECT_EQ(StereoWidth(std::nanf("")).ring_size(), 1u);
}

TEST(StereoWidth, ImpulseAtWidthTwo) {
  StereoWidth w(48000.0f);
  std::vector<float> l(40, 0.0f), r(40, 0.0f);
  l[0] = 1.0f;
  w.process(l.data(), r.data(), 40, 2.0f);
  // The impulse has mid 0.5 and side 0.5. Width 2 doubles the side to 1, so left is 0.5 + 1 and
  // right is 0.5 - 1.
  EXPECT_FLOAT_EQ(l[0], 1.5f);
  EXPECT_FLOAT_EQ(r[0], -0.5f);
  for (std::size_t i = 1; i < 40; ++i) {
    // The mid of 0.5 returns after the 17 slots of the ring, scaled by 0.3. Running to 40 frames
    // also shows that no second echo follows at 34.
    EXPECT_FLOAT_EQ(l[i], i == 17 ? 0.15f : 0.0f) << i;
    EXPECT_FLOAT_EQ(r[i], i == 17 ? -0.15f : 0.0f) << i;
  }
}

TEST(StereoWidth, UnityMonoAndBadWidths) {
  const std::vector<float> l0 = {0.3f, -0.7f, 0.9f, 0.1f}, r0 = {0.5f, 0.2f, -0.4f, 0.0f};
  for (const float width : {1.0f, 0.0f, -1.0f, std::nanf("")}) {
    StereoWidth w(48000.0f);
    std::vector<float> l = l0, r = r0;
    w.process(l.data(), r.data(), 4, width);
    for (std::size_t i = 0; i < 4; ++i) {
      if (width == 1.0f) {
        EXPECT_NEAR(l[i], l0[i], 1e-7f);
        EXPECT_NEAR(r[i], r0[i], 1e-7f);
      } else {
        // Zero, negative and NaN widths all collapse to the plain mid in both channels.
        EXPECT_FLOAT_EQ(l[i], (l0[i] + r0[i]) * 0.5f) << width;
        EXPECT_FLOAT_EQ(r[i], (l0[i] + r0[i]) * 0.5f) << width;
      }
    }
  }
  // The ring fills at width 1, so the delayed mid is ready when the width rises.
  StereoWidth w(1000.0f);
  float l[2] = {1.0f, 0.0f}, r[2] = {1.0f, 0.0f};
  w.process(l, r, 1, 1.0f);
  w.process(l + 1, r + 1, 1, 2.0f);
  EXPECT_FLOAT_EQ(l[1], 0.3f);
  EXPECT_FLOAT_EQ(r[1], -0.3f);
}

TEST(DryDelay, DelaysClampsAndResets) {
  DryDelay d;
  EXPECT_EQ(d.set_delay(20000), 16384u);
  EXPECT_EQ(d.set_delay(3), 3u);
  std::vector<float> out;
  for (float x : {1.0f, 2.0f, 3.0f, 4.0f, 5.0f}) {
    const auto [l, r] = d.process_frame(x, -x);
    out.push_back(l);
    EXPECT_EQ(r, -l);
  }
  // With a delay of 3, the first three frames come out of the empty history.
  EXPECT_EQ(out, (std::vector<float>{0, 0, 0, 1, 2}));

  d.set_delay(0);
  EXPECT_EQ(d.process_frame(9.0f, 8.0f)[0], 9.0f);

  d.set_delay(10);
  for (int i = 0; i < 50; ++i) d.process_frame(1.0f, 1.0f);
  d.reset();
  EXPECT_EQ(d.delay(), 10u);
  // reset clears the 50 ones but keeps the delay, so ten silent frames come before the first new
  // one.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(d.process_frame(1.0f, 1.0f)[0], 0.0f) << i;
  EXPECT_EQ(d.process_frame(1.0f, 1.0f)[0], 1.0f);

  // The longest delay comes out exactly 16384 frames later.
  DryDelay longest;
  longest.set_delay(16384);
  longest.process_frame(1.0f, 1.0f);
  for (int i = 1; i < 16384; ++i) ASSERT_EQ(longest.process_frame(0.0f, 0.0f)[0], 0.0f) << i;
  EXPECT_EQ(longest.process_frame(0.0f, 0.0f)[0], 1.0f);
}

}  // namespace
}  // namespace kivel::runtime
