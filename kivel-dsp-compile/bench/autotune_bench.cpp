// Pitch correction in 64-sample blocks at 44.1 and 96 kHz: the tracker's analysis runs inside one
// sample, so the block that holds it is the slowest. Each iteration renders the same 4 s of a
// 450 Hz sine and times every block; the counters report the mean and worst block in microseconds
// and their ratio (the goal: worst <= 10 x mean). A warm-up second runs first, so the ring is full.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"

namespace {

namespace an = kivel::audio_node;
namespace dc = kivel::dsp_compile;
namespace ir = kivel::dsp_ir;
constexpr std::size_t kBlock = an::kMaxBlock;

an::UnitPtr autotune() {
  auto expr = ir::make_leaf(ir::ExprKind::Autotune, {{"strength", 1.0}, {"retune_s", 0.03}},
                            {{"key", ir::StructField(ir::PitchKey::C)}, {"scale", ir::StructField(ir::PitchScale::Major)}});
  dc::BindingEnv env;
  dc::BindingContext ctx;
  auto unit = dc::build_leaf(*expr, env, ctx);
  return std::move(*unit);
}

void BM_AutotuneBlocks(benchmark::State& state) {
  const double rate = double(state.range(0));
  auto unit = autotune();
  unit->set_sample_rate(rate);
  unit->allocate();
  an::AudioBuffer in(1), out(1);
  auto fill = [&](std::size_t t) {
    for (std::size_t s = 0; s < kBlock; ++s, ++t) in.channel(0)[s] = float(0.5 * std::sin(2.0 * M_PI * 450.0 * double(t) / rate));
  };
  const std::size_t warm = std::size_t(rate) / kBlock;
  for (std::size_t i = 0; i < warm; ++i) {
    fill(i * kBlock);
    unit->process(kBlock, in.ref(), out.mut());
  }
  // Every iteration replays the same 4 s from the same state (a fresh copy); each block keeps its
  // fastest time over the replays, so an interruption of the machine, which hits one replay, does
  // not pass for the block's own cost.
  const std::size_t blocks = std::size_t(4.0 * rate) / kBlock;
  std::vector<double> fastest(blocks, 1e300);
  for (auto _ : state) {
    state.PauseTiming();
    auto copy = unit->clone();
    state.ResumeTiming();
    for (std::size_t b = 0; b < blocks; ++b) {
      fill((warm + b) * kBlock);
      const auto start = std::chrono::steady_clock::now();
      copy->process(kBlock, in.ref(), out.mut());
      const auto stop = std::chrono::steady_clock::now();
      fastest[b] = std::min(fastest[b], std::chrono::duration<double, std::micro>(stop - start).count());
    }
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  double sum = 0.0;
  for (double x : fastest) sum += x;
  const double mean = sum / double(blocks);
  const double worst = *std::max_element(fastest.begin(), fastest.end());
  state.counters["mean_block_us"] = mean;
  state.counters["worst_block_us"] = worst;
  state.counters["worst_over_mean"] = worst / mean;
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(blocks * kBlock));
}
BENCHMARK(BM_AutotuneBlocks)->Arg(44100)->Arg(48000)->Arg(96000)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace

