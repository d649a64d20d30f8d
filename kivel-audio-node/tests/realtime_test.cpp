// The audio-thread promise: process, tick, reset and set of every node type allocate nothing.
#include <gtest/gtest.h>

#include "all_units.hpp"
#include "kivel/test_support/alloc_counter.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

// Checks the counter before the suite below leans on it. Building one vector of 100 ints costs two
// allocations, the vector object and its element storage. A counter that stayed at 0 would let the
// zero-allocation checks pass without proving anything.
TEST(RealTimeHook, CountsAllocationsWhileArmed) {
  static std::vector<int>* volatile escaped = nullptr;  // keeps the allocations from being elided
  const int n = kivel::test_support::allocations_during([] { escaped = new std::vector<int>(100); });
  delete escaped;
  EXPECT_EQ(n, 2);
}

class RealTime : public ::testing::TestWithParam<NamedUnit> {};

TEST_P(RealTime, AudioThreadCallsDoNotAllocate) {
  auto u = GetParam().make();
  u->set_sample_rate(48000.0);
  u->allocate();
  u->set_hash(11);
  // Buffers and frames are built before counting starts, so their own allocations stay out of the
  // total. A unit without inputs still gets one channel to hand to process.
  an::AudioBuffer in(std::max<std::size_t>(u->inputs(), 1));
  an::AudioBuffer out(std::max<std::size_t>(u->outputs(), 1));
  std::vector<float> tin(u->inputs());
  std::vector<float> tout(u->outputs());
  const int allocations = kivel::test_support::allocations_during([&] {
    for (std::size_t block = 0; block < 200; ++block) {
      // Sizes cycle 64, 17, 1 for blocks 0, 1, 2, so full, partial and single-sample calls are
      // mixed.
      const std::size_t size = block % 3 == 0 ? 64 : (block % 3 == 1 ? 17 : 1);
      for (std::size_t c = 0; c < u->inputs(); ++c)
        for (std::size_t s = 0; s < size; ++s) in.channel(c)[s] = test_input(c, block * 64 + s);
      u->process(size, in.ref(), out.mut());
      for (std::size_t c = 0; c < u->inputs(); ++c) tin[c] = test_input(c, block);
      u->tick(tin, tout);
      // Done midway, so that blocks 101 to 199 also run on the reset and changed state.
      if (block == 100) {
        u->reset();
        u->set(an::Setting::cutoff_q(1000.0f, 0.5f));
        u->set(an::Setting::value(0.5f));
      }
    }
  });
  EXPECT_EQ(allocations, 0) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(All, RealTime, ::testing::ValuesIn(all_units()),
                         [](const ::testing::TestParamInfo<NamedUnit>& i) { return i.param.name; });
