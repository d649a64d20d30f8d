#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "kivel/clap/params.hpp"
#include "kivel/wire/host_slot.hpp"

using namespace kivel::clap;

TEST(ClapParamId, TimesThirtyOneHashWithBit31Cleared) {
  EXPECT_EQ(clap_param_id("mix"), 108124u);
  EXPECT_EQ(clap_param_id("bypass"), 773352680u);
  EXPECT_EQ(clap_param_id("macro_01"), 1971759956u);
  EXPECT_EQ(clap_param_id(""), 0u);
  // Bytes above 0x7F count as unsigned.
  EXPECT_EQ(clap_param_id("\xC3\xA9"), (0xC3u * 31u + 0xA9u) & 0x7FFFFFFFu);
  std::set<std::uint32_t> ids;
  for (const auto& row : kivel::wire::SLOTS) ids.insert(clap_param_id(row.name));
  EXPECT_EQ(ids.size(), kivel::wire::kSlotCount);
}

TEST(FloatParamTest, RangesStepsAndClapValues) {
  FloatParamSpec s;
  s.name = "Tune";
  s.min = -12.0f;
  s.max = 12.0f;
  s.default_value = 30.0f;  // clamped
  FloatParam tune(s);
  EXPECT_EQ(tune.plain_value(), 12.0f);
  tune.set_plain_value(0.0f);
  EXPECT_FLOAT_EQ(tune.to_normalized(0.0f), 0.5f);
  EXPECT_DOUBLE_EQ(tune.to_clap(0.0f), 0.5);
  EXPECT_FLOAT_EQ(tune.from_clap(0.25), -6.0f);
  EXPECT_EQ(tune.from_clap(std::numeric_limits<double>::infinity()), 12.0f);
  EXPECT_EQ(tune.from_clap(std::nan("")), 12.0f);  // the default
  tune.set_modulation(20.0f);
  EXPECT_EQ(tune.value(), 12.0f);
  EXPECT_EQ(tune.plain_value(), 0.0f);

  FloatParamSpec st;
  st.name = "Mode";
  st.max = 3.0f;
  st.step_count = 3u;
  FloatParam mode(st);
  EXPECT_DOUBLE_EQ(mode.clap_max(), 3.0);
  EXPECT_EQ(mode.from_clap(1.2), 1.0f);
  EXPECT_DOUBLE_EQ(mode.to_clap(2.0f), 2.0);

  EXPECT_EQ(tune.to_text(1.234f), "1.23");
  EXPECT_EQ(tune.from_text(" 3.5 "), std::optional<float>(3.5f));
  EXPECT_EQ(tune.from_text("3.5x"), std::nullopt);
  EXPECT_EQ(tune.from_text("99"), std::optional<float>(12.0f));
}

TEST(FloatParamTest, TheRampIsLinearOverItsLength) {
  FloatParamSpec s;
  s.name = "Gain";
  FloatParam gain(s);
  gain.set_sample_rate(1000.0);  // 10 ms = 10 samples
  gain.snap_smoother();
  gain.set_plain_value(1.0f);
  std::vector<float> steps;
  for (int i = 0; i < 12; ++i) steps.push_back(gain.next_smoothed());
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(steps[static_cast<std::size_t>(i)], 0.1f * static_cast<float>(i + 1), 1e-6f) << i;
  EXPECT_EQ(steps[9], 1.0f);
  EXPECT_EQ(steps[11], 1.0f);
  // A new target mid-ramp restarts the ramp from where it stands.
  gain.set_plain_value(0.0f);
  EXPECT_NEAR(gain.next_smoothed(), 0.9f, 1e-6f);
}
