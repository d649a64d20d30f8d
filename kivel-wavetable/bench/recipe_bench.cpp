// Rendering costs paid while a spec is applied: a 32-frame table of a full
// 256-harmonic recipe, the heaviest factory recipe, and the one-time build of
// the factory catalogue.

#include <benchmark/benchmark.h>

#include "kivel/wavetable/catalogue.hpp"

namespace kivel::wavetable {
namespace {

void BM_RenderSaw32Frames(benchmark::State& state) {
  const Recipe saw{Base{Base::Saw{}},
                   {SpectralMod{SpectralMod::Tilt{Sweep::keyed_between(-3.0, 1.0)}}},
                   {}};
  for (auto _ : state) benchmark::DoNotOptimize(saw.render_frames(32));
}
BENCHMARK(BM_RenderSaw32Frames)->Unit(benchmark::kMillisecond);

void BM_RenderHeaviestFactory32Frames(benchmark::State& state) {
  const WavetablePreset* p = preset_by_name("throat_growl");
  for (auto _ : state) benchmark::DoNotOptimize(p->recipe.render_frames(32));
}
BENCHMARK(BM_RenderHeaviestFactory32Frames)->Unit(benchmark::kMillisecond);

void BM_RenderWholeCatalogue32Frames(benchmark::State& state) {
  for (auto _ : state) {
    for (const auto& p : presets()) benchmark::DoNotOptimize(p.recipe.render_frames(32));
  }
}
BENCHMARK(BM_RenderWholeCatalogue32Frames)->Unit(benchmark::kMillisecond);

void BM_BuildPresetCatalogue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_preset_catalogue());
}
BENCHMARK(BM_BuildPresetCatalogue)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kivel::wavetable
