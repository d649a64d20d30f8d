/*
 * Pins down the shared state around an engine: how transport values are published and read back,
 * how many tap names are kept, and what a fresh or copied context holds.
 */
#include "kivel/runtime/context.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivel::runtime {
namespace {

TEST(EngineShared, PublishKeepsRejectedValuesAndClearsTheirBits) {
  EngineShared s;
  EXPECT_EQ(s.read().tempo, 120.0f);
  EXPECT_EQ(s.read().position, 0.0f);
  EXPECT_EQ(s.read().playing, 0.0f);

  s.publish(true, 140.0, 8.5, 3, 4);
  EXPECT_EQ(s.flags(), 0b1111u);
  EXPECT_EQ(s.generation(), 1u);
  EXPECT_EQ(s.read().tempo, 140.0f);
  EXPECT_EQ(s.read().position, 8.5f);
  EXPECT_EQ(s.read().playing, 1.0f);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double bad : {0.0, -60.0, nan}) {
    // The zero denominator is rejected along with the tempo, so its bit goes as well and the 4
    // from the first publish stays.
    s.publish(true, bad, 1.0, 3, 0);
    EXPECT_EQ(s.flags(), EngineShared::kPlaying | EngineShared::kPosition) << bad;
    EXPECT_EQ(s.tempo(), 140.0);  // kept, only the bit is cleared
    // read() falls back to 120 once the tempo bit is clear, although tempo() still returns the
    // kept 140.
    EXPECT_EQ(s.read().tempo, 120.0f);
    EXPECT_EQ(s.numerator(), 3);
    EXPECT_EQ(s.denominator(), 4);
  }
  s.publish(false, std::nullopt, std::numeric_limits<double>::infinity(), std::nullopt, 4);
  EXPECT_EQ(s.flags(), 0u);
  EXPECT_EQ(s.position(), 1.0);
  // One publish, three in the loop and this one: a call with rejected values still counts.
  EXPECT_EQ(s.generation(), 5u);
}

TEST(EngineTaps, KeepsTheFirstThirtyTwoNames) {
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back(fmt::format("t{}", i));
  EngineTaps taps(names);
  ASSERT_EQ(taps.size(), 32u);
  EXPECT_EQ(taps.names().back(), "t31");
  EXPECT_EQ(taps.value(31), 0.0f);
  taps.set_value(40, 1.0f);  // out of range: nothing
  EXPECT_EQ(taps.value(40), 0.0f);
}

TEST(EngineContext, DefaultsAndBlockBound) {
  EngineContext c;
  EXPECT_EQ(c.max_block(), 512u);
  EXPECT_EQ(c.sample_rate, 48000.0f);
  EXPECT_TRUE(c.external_buses.empty());
  EngineContext copy = c;
  EXPECT_EQ(copy.meter_bank, c.meter_bank);  // copies share the banks
  EXPECT_EQ(copy.mod_bank, c.mod_bank);
  EXPECT_NE(EngineContext().meter_bank, c.meter_bank);
  // Sizes are clamped at both ends, so a block bound of zero becomes 1.
  c.set_max_block(100000);
  EXPECT_EQ(c.max_block(), kMaxEngineBlock);
  c.set_max_block(0);
  EXPECT_EQ(c.max_block(), 1u);
}

}  // namespace
}  // namespace kivel::runtime
