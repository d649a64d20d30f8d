// One block's telemetry writes on the audio thread, to compare with the 1.33 ms a 64-frame block
// lasts at 48 kHz (the budget is 1 % of it, 13.3 us).
#include <benchmark/benchmark.h>

#include "kivel/observability/telemetry.hpp"

using namespace kivel::observability;

static void BM_TelemetryRecordBlock(benchmark::State& state) {
  TelemetryCell cell;
  std::uint64_t ns = 1000;
  float peak = 0.1f;
  for (auto _ : state) {
    cell.record_block(ns, 64, 48000.0, peak, 0.001f, 3);
    ns = (ns * 7 + 13) % 2'000'000;
    peak = peak > 0.9f ? 0.1f : peak + 0.01f;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TelemetryRecordBlock);

static void BM_TelemetryRecordBlockContended(benchmark::State& state) {
  // The watcher's swaps on another thread while the audio thread writes.
  static TelemetryRegistry registry;
  static TelemetryHandle handle = registry.register_instance("bench", "synth");
  if (state.thread_index() == 0) {
    for (auto _ : state) {
      handle.cell()->record_block(1000, 64, 48000.0, 0.5f, 0.0f, 1);
      benchmark::ClobberMemory();
    }
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(registry.tick(TelemetryClock::now()));
  }
}
BENCHMARK(BM_TelemetryRecordBlockContended)->Threads(2);
