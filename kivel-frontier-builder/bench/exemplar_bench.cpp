// The exemplars played in real time: one second of each at 48 kHz (a held chord for the
// instruments, noise for the effects) on the engine the plug-in builds, its real-time factor
// reported as a counter. And the catalogue's two costs: a three-word search against decoding one
// document.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/runtime/context.hpp"
#include "kivel/runtime_synth/instance.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;

namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;

void BM_ExemplarRealTime(benchmark::State& state) {
  const Exemplar& e = exemplars()[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(e.name));
  const spec::KivelSpec spec = decode_exemplar_spec(e).value();
  runtime::EngineContext ctx;
  ctx.sample_rate = kRate;
  ctx.set_max_block(kBlock);
  auto build = runtime_synth::build_engine(spec, ctx, runtime::EngineShared::create());
  if (!build) {
    state.SkipWithError("build failed");
    return;
  }
  runtime::Engine& engine = *build->engine;
  const bool instrument = spec.synth.has_value();
  if (instrument) {
    for (std::uint8_t note : {48, 52, 55, 59}) engine.note_on(note, 0.8f);
  }
  std::vector<float> in(kBlock), left(kBlock), right(kBlock);
  std::uint32_t x = 1;
  const std::size_t blocks = static_cast<std::size_t>(kRate) / kBlock;
  for (auto _ : state) {
    for (std::size_t b = 0; b < blocks; ++b) {
      for (float& v : in) {
        x = x * 1664525u + 1013904223u;
        v = instrument ? 0.0f : static_cast<float>(x >> 8) / 8388608.0f - 1.0f;
      }
      engine.process_stereo(in.data(), in.data(), left.data(), right.data(), kBlock);
    }
    benchmark::DoNotOptimize(left.data());
  }
  // Seconds of audio per second of work.
  state.counters["realtime_x"] = benchmark::Counter(static_cast<double>(blocks * kBlock) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ExemplarRealTime)->DenseRange(0, static_cast<int>(kExemplarCount) - 1)->Unit(benchmark::kMillisecond);

// A wavetable exemplar compiled again once the engine of its first compile is gone (a
// compile_check of a new draft, the first apply after an edit): its tables should still be warm.
void BM_WavetableExemplarRecompile(benchmark::State& state) {
  static constexpr std::string_view kNames[] = {"Soul Pad", "Juno Stab", "Morph Acid Bass"};
  const std::string_view name = kNames[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(std::string(name));
  const Exemplar* found = nullptr;
  for (const Exemplar& e : exemplars()) found = e.name == name ? &e : found;
  if (found == nullptr) {
    state.SkipWithError("no such exemplar");
    return;
  }
  const spec::KivelSpec spec = decode_exemplar_spec(*found).value();
  runtime::EngineContext ctx;
  ctx.sample_rate = kRate;
  ctx.set_max_block(kBlock);
  // The process's first compile of it; its engine is dropped at once.
  (void)runtime_synth::build_engine(spec, ctx, runtime::EngineShared::create());
  for (auto _ : state) {
    auto build = runtime_synth::build_engine(spec, ctx, runtime::EngineShared::create());
    benchmark::DoNotOptimize(build);
  }
}
BENCHMARK(BM_WavetableExemplarRecompile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

void BM_ExemplarSearch(benchmark::State& state) {
  const ListExemplarsInput input{std::string("warm juno pad"), std::nullopt};
  for (auto _ : state) benchmark::DoNotOptimize(search_exemplars(input));
}
BENCHMARK(BM_ExemplarSearch);

void BM_ExemplarDecode(benchmark::State& state) {
  const Exemplar& e = **find_exemplar("Soul Pad");
  for (auto _ : state) benchmark::DoNotOptimize(decode_exemplar_spec(e));
}
BENCHMARK(BM_ExemplarDecode);

}  // namespace
