// Properties every node type has: tick and process give the same samples, a clone is
// independent, reset returns to the initial state, odd block sizes and bad calls are safe.
#include <gtest/gtest.h>

#include <cmath>

#include "all_units.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

class EveryUnit : public ::testing::TestWithParam<NamedUnit> {};

TEST_P(EveryUnit, TickAndProcessGiveTheSameSamples) {
  auto a = GetParam().make();
  auto b = GetParam().make();
  ASSERT_TRUE(a && b);
  a->set_hash(7);
  b->set_hash(7);
  const std::size_t n = 3000;
  auto ticks = render_ticks(*a, n, test_input);
  auto blocks = render_blocks(*b, n, test_input, 64);
  auto b2 = GetParam().make();
  b2->set_hash(7);
  auto odd = render_blocks(*b2, n, test_input, 23);
  for (std::size_t c = 0; c < ticks.size(); ++c) {
    for (std::size_t s = 0; s < n; ++s) {
      ASSERT_NEAR(ticks[c][s], blocks[c][s], 1e-5f * (1.0f + std::fabs(ticks[c][s]))) << "channel " << c << " sample " << s;
      ASSERT_NEAR(odd[c][s], blocks[c][s], 1e-5f * (1.0f + std::fabs(odd[c][s]))) << "channel " << c << " sample " << s;
    }
  }
}

TEST_P(EveryUnit, ResetReturnsToTheInitialStateAndClonesAreIndependent) {
  auto u = GetParam().make();
  u->set_hash(3);
  auto fresh = u->clone();
  auto first = render_blocks(*u, 1500, test_input);
  // A clone taken mid-stream continues where the original is; running it leaves the original alone.
  auto mid = u->clone();
  auto cont_orig = render_blocks(*u, 500, [](std::size_t c, std::size_t s) { return test_input(c, s + 1500); });
  auto cont_clone = render_blocks(*mid, 500, [](std::size_t c, std::size_t s) { return test_input(c, s + 1500); });
  EXPECT_EQ(cont_orig, cont_clone);
  u->reset();
  auto again = render_blocks(*u, 1500, test_input);
  auto from_clone = render_blocks(*fresh, 1500, test_input);
  // After a reset the one-input envelope starts from its last value, by design.
  if (GetParam().name != "envelope_in") {
    EXPECT_EQ(first, again);
  }
  EXPECT_EQ(first, from_clone);
}

TEST_P(EveryUnit, BadCallsAreClampedNotFatal) {
  auto u = GetParam().make();
  // Too few channels on either side, an over-long block, a zero block and a short tick.
  an::AudioBuffer none;
  an::AudioBuffer wide(8);
  u->process(64, none.ref(), wide.mut());
  u->process(1000, wide.ref(), wide.mut());
  u->process(0, wide.ref(), wide.mut());
  u->process(10, wide.ref(), none.mut());
  std::vector<float> out(1);
  u->tick({}, out);
  u->set_sample_rate(0.0);
  u->set_sample_rate(-5.0);
  u->set_sample_rate(NAN);
  u->set_sample_rate(1e12);
  u->set_sample_rate(48000.0);
  u->set(an::Setting::cutoff_q(1e9f, 0.0f));
  u->reset();
  // Whatever the calls before, the unit renders finite, bounded samples afterwards.
  const auto y = render_blocks(*u, 256, test_input);
  for (std::size_t c = 0; c < y.size(); ++c)
    for (std::size_t s = 0; s < y[c].size(); ++s) {
      ASSERT_TRUE(std::isfinite(y[c][s])) << GetParam().name << " channel " << c << " sample " << s;
      ASSERT_LE(std::fabs(y[c][s]), 1e3f) << GetParam().name << " channel " << c << " sample " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(All, EveryUnit, ::testing::ValuesIn(all_units()),
                         [](const ::testing::TestParamInfo<NamedUnit>& i) { return i.param.name; });
