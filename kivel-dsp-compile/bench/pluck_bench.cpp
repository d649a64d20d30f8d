// The plucked string (its tap, lowpass and gain run sample by sample inside one feedback unit) and
// the exciter, each on a mono stream of noise bursts, 64-sample blocks at 48 kHz. Items are
// samples, so items per second over 48000 is the real-time factor.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/expr.hpp"

namespace {

namespace an = kivel::audio_node;
namespace dc = kivel::dsp_compile;
namespace ir = kivel::dsp_ir;

void run_mono(benchmark::State& state, ir::ExprKind kind, std::vector<ir::NamedArg> args) {
  dc::BindingEnv env;
  dc::BindingContext ctx;
  auto expr = ir::make_leaf(kind, std::move(args));
  auto unit = expr ? dc::build_leaf(*expr, env, ctx) : dc::LeafResult{};
  if (!unit || !*unit) {
    state.SkipWithError("build");
    return;
  }
  an::AudioUnit& u = **unit;
  u.set_sample_rate(48000.0);
  u.allocate();
  an::AudioBuffer in(1), out(1);
  std::uint32_t seed = 1;
  std::size_t block = 0;
  for (auto _ : state) {
    // A 64-sample burst every 256 blocks keeps the string ringing.
    const bool burst = block++ % 256 == 0;
    for (std::size_t s = 0; s < an::kMaxBlock; ++s) {
      seed = seed * 1664525u + 1013904223u;
      in.channel(0)[s] = burst ? float(seed >> 8) * (2.0f / 16777216.0f) - 1.0f : 0.0f;
    }
    u.process(an::kMaxBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[an::kMaxBlock - 1]);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * an::kMaxBlock));
}

void BM_Pluck(benchmark::State& state) {
  run_mono(state, ir::ExprKind::Pluck, {{"freq_hz", 220.0}, {"decay_per_s", 0.99}, {"damping", 0.3}});
}
BENCHMARK(BM_Pluck);

void BM_Exciter(benchmark::State& state) {
  run_mono(state, ir::ExprKind::Exciter, {{"amount", 0.5}, {"freq_hz", 4000.0}});
}
BENCHMARK(BM_Exciter);

}  // namespace

BENCHMARK_MAIN();
