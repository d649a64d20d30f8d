// Inspection costs: measuring 16 frames of a table against rendering those
// frames alone (the analysis should stay within 3x), and drawing and encoding
// the 16-row preview.

#include <benchmark/benchmark.h>

#include "kivel/wavetable/analysis.hpp"
#include "kivel/wavetable/preview.hpp"

namespace kivel::wavetable {
namespace {

const Recipe& swept_saw() {
  static const Recipe saw{Base{Base::Saw{}},
                          {SpectralMod{SpectralMod::Tilt{Sweep::keyed_between(-3.0, 1.0)}}},
                          {}};
  return saw;
}

void BM_RenderSaw16Frames(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(swept_saw().render_frames(16));
}
BENCHMARK(BM_RenderSaw16Frames)->Unit(benchmark::kMillisecond);

void BM_AnalyzeSaw16Frames(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(analyze_table(swept_saw(), 16));
}
BENCHMARK(BM_AnalyzeSaw16Frames)->Unit(benchmark::kMillisecond);

void BM_Preview16Rows(benchmark::State& state) {
  const auto table = analyze_table(swept_saw(), 16);
  for (auto _ : state) benchmark::DoNotOptimize(render_preview_png(table->frames, table->cycles));
}
BENCHMARK(BM_Preview16Rows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kivel::wavetable
