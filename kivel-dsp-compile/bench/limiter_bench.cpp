// The fixed look-ahead limiter (5 ms at 44.1 kHz, a 220-sample window) with its window peak read
// from the max tree, against the same limiter written out by hand with the peak found by
// scanning the whole window every sample. Input: noise at 1.5 times full scale, so the envelope
// works all the time. 64-sample blocks; items are samples.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "kivel/audio_node/filters.hpp"
#include "kivel/dsp_compile/level_kernels.hpp"

namespace {

namespace an = kivel::audio_node;
namespace dc = kivel::dsp_compile;

constexpr std::size_t kBlock = an::kMaxBlock;
constexpr double kRate = 44100.0;
constexpr float kAttack = 0.005f;
constexpr float kRelease = 0.1f;

std::vector<float> test_input() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> d(-1.5f, 1.5f);
  std::vector<float> v(1 << 14);
  for (auto& x : v) x = d(rng);
  return v;
}

// The same formula, the window peak by a scan of the last n magnitudes.
struct ScanLimiter {
  std::vector<float> delay, mags;
  std::size_t pos = 0, filled = 0;
  float a, r, s0 = 0, s1 = 0, s2 = 0, ka = 1, kr = 1;
  ScanLimiter()
      : delay(dc::LookaheadLimiter::lookahead_of(kAttack, kRate), 0.0f),
        mags(delay.size(), 0.0f),
        a(static_cast<float>(an::follow_coefficient(0.4 * kAttack * kRate))),
        r(static_cast<float>(an::follow_coefficient(0.4 * kRelease * kRate))) {}
  static float towards(float s, float goal, float up, float down) {
    const float d = goal - s;
    return s + (d > 0.0f ? up : down) * d;
  }
  float step(float x) {
    mags[pos] = std::fabs(x);
    const float peak = *std::max_element(mags.begin(), mags.end());
    const float out = delay[pos];
    delay[pos] = x;
    pos = pos + 1 == delay.size() ? 0 : pos + 1;
    if (filled < delay.size()) {
      if (++filled == delay.size()) s0 = s1 = s2 = peak;
      return 0.0f;
    }
    const float t = std::max(1.1f * peak, 1.0f);
    s2 = towards(s2, t, ka, kr);
    s1 = towards(s1, s2, ka, kr);
    s0 = towards(s0, s1, ka, kr);
    ka = a;
    kr = r;
    return out / s0;
  }
};

void BM_LimiterMaxTree(benchmark::State& state) {
  const auto input = test_input();
  dc::LookaheadLimiter limiter(kAttack, kRelease);
  limiter.set_sample_rate(kRate);
  an::AudioBuffer in(1), out(1);
  std::size_t t = 0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < kBlock; ++s) in.channel(0)[s] = input[(t + s) % input.size()];
    limiter.process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[kBlock - 1]);
    t += kBlock;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_LimiterMaxTree);

void BM_LimiterWindowScan(benchmark::State& state) {
  const auto input = test_input();
  ScanLimiter limiter;
  std::vector<float> out(kBlock);
  std::size_t t = 0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < kBlock; ++s) out[s] = limiter.step(input[(t + s) % input.size()]);
    benchmark::DoNotOptimize(out[kBlock - 1]);
    t += kBlock;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_LimiterWindowScan);

}  // namespace
