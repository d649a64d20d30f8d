/*
 * Checks that SeenTexts::offer answers first once per distinct text, seen for repeats and full for
 * new texts beyond the capacity, also when several threads offer the same texts.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kivel/observability/log_once.hpp"

namespace kivel::observability {
namespace {

using Verdict = SeenTexts::Verdict;

TEST(SeenTexts, EachTextIsFirstOnceWellPastSixtyFourTexts) {
  SeenTexts seen;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 200; ++i) {
      const std::string text = "reason " + std::to_string(i);
      EXPECT_EQ(seen.offer(text), round == 0 ? Verdict::first : Verdict::seen) << text;
    }
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(SeenTexts, PastTheCapacityNewTextsAreDroppedAndOldOnesStaySeen) {
  SeenTexts seen(2);
  EXPECT_EQ(seen.offer("a"), Verdict::first);
  EXPECT_EQ(seen.offer("b"), Verdict::first);
  EXPECT_EQ(seen.offer("c"), Verdict::full);
  // The refused text is not stored, so it gets full again rather than seen, and the size stays at
  // 2.
  EXPECT_EQ(seen.offer("c"), Verdict::full);
  EXPECT_EQ(seen.offer("a"), Verdict::seen);
  EXPECT_EQ(seen.size(), 2u);
}

TEST(SeenTexts, ThreadsOfferingTheSameTextsSeeEachFirstOnce) {
  SeenTexts seen;
  std::vector<int> firsts(4, 0);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < firsts.size(); ++t) {
    threads.emplace_back([&, t] {
      // Each thread adds to its own slot, so the counts need no lock. Four threads offer 500 texts
      // each, yet the firsts must sum to 500, not 2000.
      for (int i = 0; i < 500; ++i) firsts[t] += seen.offer(std::to_string(i)) == Verdict::first;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(firsts[0] + firsts[1] + firsts[2] + firsts[3], 500);
}

}  // namespace
}  // namespace kivel::observability
