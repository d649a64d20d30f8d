// Stereo placement leaves on one 220 Hz mono stream: ping-pong (fixed, and with its feedback on
// a host slot) against a hand-written two-line loop of the same formulas, and the fixed and live
// widener and live pan, and the modulated-delay and phaser leaves (whose feedback loops run
// sample by sample through library nodes). 64-sample blocks at 48 kHz; items are samples, so items per second over
// 48000 is the real-time factor.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/expr.hpp"

namespace {

namespace an = kivel::audio_node;
namespace dc = kivel::dsp_compile;
namespace ir = kivel::dsp_ir;

constexpr std::size_t kBlock = an::kMaxBlock;
constexpr double kRate = 48000.0;

void run_leaf(benchmark::State& state, ir::ExprKind kind, std::vector<ir::NamedArg> args) {
  dc::BindingEnv env;
  env.insert_slot("s__t0", an::SharedValue(0.5f));
  dc::BindingContext ctx;
  auto expr = ir::make_leaf(kind, std::move(args));
  if (!expr) {
    state.SkipWithError("leaf");
    return;
  }
  auto unit = dc::build_leaf(*expr, env, ctx);
  if (!unit || !*unit) {
    state.SkipWithError("build");
    return;
  }
  an::AudioUnit& u = **unit;
  u.set_sample_rate(kRate);
  u.allocate();
  an::AudioBuffer in(1), out(2);
  std::size_t t = 0;
  for (auto _ : state) {
    for (std::size_t s = 0; s < kBlock; ++s) in.channel(0)[s] = std::sin(float(t + s) * 0.0288f);
    u.process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(1)[kBlock - 1]);
    t += kBlock;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

ir::LeafArg slot() { return ir::LeafArg(ir::Bind{"s__t0"}); }

void BM_PingPongFixed(benchmark::State& state) { run_leaf(state, ir::ExprKind::PingPong, {{"time_s", 0.1}, {"feedback", 0.5}}); }
BENCHMARK(BM_PingPongFixed);

void BM_PingPongLiveFeedback(benchmark::State& state) {
  run_leaf(state, ir::ExprKind::PingPong, {{"time_s", 0.1}, {"feedback", slot()}});
}
BENCHMARK(BM_PingPongLiveFeedback);

// The same loop written out: two whole-sample lines, wet = g * line output, cross-fed.
void BM_PingPongHandWritten(benchmark::State& state) {
  constexpr std::size_t kLen = 4800;
  std::vector<float> a(kLen, 0.0f), b(kLen, 0.0f);
  std::array<float, kBlock> x{}, left{}, right{};
  std::size_t pos = 0, t = 0;
  float fb_l = 0.0f, fb_r = 0.0f;
  const float g = 0.5f;
  for (auto _ : state) {
    for (std::size_t s = 0; s < kBlock; ++s) x[s] = std::sin(float(t + s) * 0.0288f);
    for (std::size_t s = 0; s < kBlock; ++s) {
      const float ya = a[pos], yb = b[pos];
      a[pos] = fb_r;
      b[pos] = x[s] + fb_l;
      if (++pos == kLen) pos = 0;
      fb_l = g * ya;
      fb_r = g * yb;
      left[s] = x[s] + fb_l;
      right[s] = x[s] + fb_r;
    }
    benchmark::DoNotOptimize(left[kBlock - 1]);
    benchmark::DoNotOptimize(right[kBlock - 1]);
    t += kBlock;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}
BENCHMARK(BM_PingPongHandWritten);

void BM_WidenerFixed(benchmark::State& state) { run_leaf(state, ir::ExprKind::Widener, {{"width", 0.5}}); }
BENCHMARK(BM_WidenerFixed);

void BM_WidenerLive(benchmark::State& state) { run_leaf(state, ir::ExprKind::Widener, {{"width", slot()}}); }
BENCHMARK(BM_WidenerLive);

void BM_PanLive(benchmark::State& state) { run_leaf(state, ir::ExprKind::Pan, {{"pan", slot()}}); }
BENCHMARK(BM_PanLive);

void BM_Chorus(benchmark::State& state) {
  run_leaf(state, ir::ExprKind::Chorus, {{"separation_s", 0.01}, {"variation_s", 0.002}, {"mod_hz", 0.5}});
}
BENCHMARK(BM_Chorus);

void BM_Ensemble(benchmark::State& state) {
  run_leaf(state, ir::ExprKind::Ensemble, {{"rate_hz", 0.5}, {"depth", 0.5}, {"mix", 0.5}});
}
BENCHMARK(BM_Ensemble);

void BM_Flanger(benchmark::State& state) {
  run_leaf(state, ir::ExprKind::Flanger,
           {{"rate_hz", 0.3}, {"feedback", 0.5}, {"min_delay_s", 0.001}, {"max_delay_s", 0.005}});
}
BENCHMARK(BM_Flanger);

void BM_Phaser(benchmark::State& state) { run_leaf(state, ir::ExprKind::Phaser, {{"rate_hz", 0.5}, {"feedback", 0.5}}); }
BENCHMARK(BM_Phaser);

}  // namespace

BENCHMARK_MAIN();
