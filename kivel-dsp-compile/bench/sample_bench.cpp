// Grain cloud and convolution speed, in 64-sample blocks at 44.1 kHz. Items are output samples,
// so items per second over 44100 is the real-time factor (also shown as the rtf counter).
//
// GrainCloud256 against HandGrains256: the cloud filled to its 256-grain cap, against a plain loop
// over 256 windowed interpolated reads of the same buffer. Convolve1s against Direct1s: the
// convolve leaf with a one-second response, against direct convolution with the same response.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_compile/sample_kernels.hpp"
#include "kivel/dsp_ir/expr.hpp"

namespace kivel::dsp_compile {

struct GrainCloudProbe {
  // 256 grains spread over the buffer that never end while measured.
  static void fill(GrainCloud& cloud) {
    cloud.count_ = 0;
    for (std::size_t i = 0; i < GrainCloud::kMaxGrains; ++i) {
      Grain& g = cloud.grains_[cloud.count_++];
      g.pos = double(i) * double(cloud.frames_) / 300.0;
      g.rate = 0.5 + double(i % 7) * 0.1;
      g.age = std::uint32_t(i * 37);
      g.length = 0xFFFFFFFFu;
    }
  }
};

}  // namespace kivel::dsp_compile

namespace {

namespace an = kivel::audio_node;
namespace dc = kivel::dsp_compile;
namespace ir = kivel::dsp_ir;

constexpr double kRate = 44100.0;

std::vector<float> noise(std::size_t n, std::uint32_t seed = 1) {
  std::vector<float> v(n);
  for (auto& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = float(seed >> 8) * (2.0f / 16777216.0f) - 1.0f;
  }
  return v;
}

void finish(benchmark::State& state) {
  const auto samples = static_cast<double>(state.iterations() * an::kMaxBlock);
  state.SetItemsProcessed(static_cast<std::int64_t>(samples));
  state.counters["rtf"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

// Bounded for ever: an ever-growing position would leave the buffer and read only its last frame.
constexpr std::size_t kFrames = 1 << 22;

void BM_GrainCloud256(benchmark::State& state) {
  auto frames = std::make_shared<const std::vector<float>>(noise(kFrames));
  dc::GrainCloud cloud(frames, kRate);
  cloud.set_sample_rate(kRate);
  an::AudioBuffer in(5), out(1);
  for (std::size_t s = 0; s < an::kMaxBlock; ++s) {
    in.channel(1)[s] = 100.0f;  // grain size; density 0 starts no grain
    in.channel(2)[s] = 1.0f;
  }
  std::size_t blocks = 0;
  dc::GrainCloudProbe::fill(cloud);
  for (auto _ : state) {
    if (++blocks % 16384 == 0) dc::GrainCloudProbe::fill(cloud);
    cloud.process(an::kMaxBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[an::kMaxBlock - 1]);
  }
  finish(state);
}
BENCHMARK(BM_GrainCloud256);

struct HandGrain {
  double pos, rate;
  std::uint32_t age, length;
};

void BM_HandGrains256(benchmark::State& state) {
  const auto frames = noise(kFrames);
  std::vector<HandGrain> grains(256);
  auto fill = [&] {
    for (std::size_t i = 0; i < grains.size(); ++i)
      grains[i] = {double(i) * double(kFrames) / 300.0, 0.5 + double(i % 7) * 0.1, std::uint32_t(i * 37), 0xFFFFFFFFu};
  };
  fill();
  std::vector<float> out(an::kMaxBlock);
  const float* s = frames.data();
  const std::size_t n = frames.size();
  constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;
  std::size_t blocks = 0;
  for (auto _ : state) {
    if (++blocks % 16384 == 0) fill();
    for (std::size_t t = 0; t < an::kMaxBlock; ++t) {
      float sum = 0.0f;
      for (auto& g : grains) {
        const float w = 0.5f - 0.5f * std::cos(kTwoPi * float(g.age) / float(g.length));
        float v = s[n - 1];
        if (g.pos < double(n - 1)) {
          const auto i = std::size_t(g.pos);
          v = s[i] + (s[i + 1] - s[i]) * float(g.pos - double(i));
        }
        sum += w * v;
        g.pos += g.rate;
        ++g.age;
      }
      out[t] = sum;
    }
    benchmark::DoNotOptimize(out[an::kMaxBlock - 1]);
  }
  finish(state);
}
BENCHMARK(BM_HandGrains256);

// A decaying noise tail, the shape of a room's response.
std::vector<float> response(std::size_t n) {
  auto h = noise(n, 7);
  for (std::size_t i = 0; i < n; ++i) h[i] *= float(std::exp(-3.0 * double(i) / double(n)));
  return h;
}

void run_convolve(benchmark::State& state, std::size_t taps) {
  dc::BindingEnv env;
  dc::BindingContext ctx;
  auto expr = ir::make_leaf(ir::ExprKind::Convolve, {{"mix", ir::LeafArg(1.0)}},
                            {{"ir", ir::StructField(ir::SampleData::make(kRate, response(taps)))}});
  auto unit = expr ? dc::build_leaf(*expr, env, ctx) : dc::LeafResult{};
  if (!unit || !*unit) {
    state.SkipWithError("build");
    return;
  }
  an::AudioUnit& u = **unit;
  u.set_sample_rate(kRate);
  u.allocate();
  an::AudioBuffer in(1), out(1);
  const auto x = noise(an::kMaxBlock * 64, 3);
  std::size_t block = 0;
  for (auto _ : state) {
    std::copy_n(x.data() + (block++ % 64) * an::kMaxBlock, an::kMaxBlock, in.channel(0));
    u.process(an::kMaxBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[an::kMaxBlock - 1]);
  }
  finish(state);
}

void BM_Convolve1s(benchmark::State& state) { run_convolve(state, 44100); }
BENCHMARK(BM_Convolve1s);
void BM_Convolve10s(benchmark::State& state) { run_convolve(state, 441000); }
BENCHMARK(BM_Convolve10s);

// Direct convolution: each output the dot product of the response with the last inputs, kept
// twice over in a ring so the product walks contiguous memory; eight partial sums vectorise it.
void BM_Direct1s(benchmark::State& state) {
  const std::size_t taps = 44100;
  auto h = response(taps);
  // Padded at the oldest end to a multiple of eight.
  std::vector<float> reversed((taps + 7) / 8 * 8 - taps, 0.0f);
  reversed.insert(reversed.end(), h.rbegin(), h.rend());
  const std::size_t len = reversed.size();
  std::vector<float> history(2 * len, 0.0f);
  std::size_t head = 0;
  const auto x = noise(an::kMaxBlock * 64, 3);
  std::vector<float> out(an::kMaxBlock);
  std::size_t block = 0;
  for (auto _ : state) {
    const float* in = x.data() + (block++ % 64) * an::kMaxBlock;
    for (std::size_t t = 0; t < an::kMaxBlock; ++t) {
      history[head] = in[t];
      history[head + len] = in[t];
      head = (head + 1) % len;
      const float* past = history.data() + head;
      float lanes[8] = {};
      for (std::size_t i = 0; i < len; i += 8)
        for (std::size_t l = 0; l < 8; ++l) lanes[l] += reversed[i + l] * past[i + l];
      out[t] = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
    }
    benchmark::DoNotOptimize(out[an::kMaxBlock - 1]);
  }
  finish(state);
}
BENCHMARK(BM_Direct1s);

}  // namespace

BENCHMARK_MAIN();
