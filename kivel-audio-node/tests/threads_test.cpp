// Building from several threads at once: the stock tables are made once and shared, and FFTW
// plans are made under the one planner lock.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kivel/audio_node/audio_node.hpp"

namespace an = kivel::audio_node;

namespace {
class Half final : public an::BinProcessor {
 public:
  std::unique_ptr<an::BinProcessor> clone() const override { return std::make_unique<Half>(*this); }
  void process(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) override {
    // The loop runs over the input's length, so the output span must be at least as long.
    for (std::size_t k = 0; k < in.size(); ++k) out[k] = in[k] * 0.5f;
  }
};
}  // namespace

TEST(Threads, ConcurrentFirstUseOfTablesAndPlans) {
  constexpr int kThreads = 8;
  std::vector<const an::Wavetable*> saws(kThreads), squares(kThreads), triangles(kThreads);
  std::vector<int> built(kThreads, 0);  // not vector<bool>: threads write neighbouring elements
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads run. The vectors are
    // captured by reference and outlive the threads, which are joined below; each thread writes
    // only its own slot.
    threads.emplace_back([&, t] {
      saws[t] = an::saw_table().get();
      squares[t] = an::square_table().get();
      triangles[t] = an::triangle_table().get();
      // Sizes cycle through 64, 128, 256 and 512, so threads 0 and 4 ask for the same size at once
      // while others differ.
      auto r = an::Resynth::create(std::size_t{64} << (t % 4), std::make_unique<Half>());
      std::vector<float> cycle(100 + t, 0.0f);
      cycle[0] = 1.0f;
      auto w = an::Wavetable::from_cycle(cycle);
      std::vector<float> ir(70 + t, 0.1f);
      auto c = an::Convolver::create(ir);
      built[t] = (r.has_value() && w.has_value() && c.has_value()) ? 1 : 0;
    });
  }
  // Joining first makes the results safe to read from this thread.
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    // Equal addresses show that the threads share one table, not equal copies.
    EXPECT_EQ(saws[t], saws[0]);
    EXPECT_EQ(squares[t], squares[0]);
    EXPECT_EQ(triangles[t], triangles[0]);
    EXPECT_EQ(built[t], 1);
  }
}
