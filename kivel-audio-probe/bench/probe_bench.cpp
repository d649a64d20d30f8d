// The probe's costs beside their yardsticks: the buffer analysis (its 4096-point frames, half
// overlapping, on kept plans and windows) beside one bare transform of the buffer's length (goal:
// at most twice it), a note render beside the idle probe's second bank alone, and the sustain-loop search on
// its worst input (long noise: a steady envelope and a rising crossing every few samples) beside
// one analysis of the same buffer.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <bit>
#include <vector>

#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/audio_stimulus.hpp"
#include "kivel/audio_probe/clips.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/audio_probe/wav.hpp"

namespace {

using namespace kivel::audio_probe;

std::vector<float> noise(std::size_t n) {
  const auto chunk = AudioStimulus{AudioStimulus::WhiteNoise{5000, -6.0f}}.render(48000.0f).samples;
  std::vector<float> x(n);
  // Each repeat is scaled apart so the long buffer holds no exact copy of a window.
  for (std::size_t i = 0; i < n; ++i) x[i] = chunk[i % chunk.size()] * (1.0f - 0.01f * static_cast<float>(i / chunk.size()));
  return x;
}

void BM_AnalyzeSpectrum5s(benchmark::State& state) {
  const auto x = noise(240000);
  for (auto _ : state) benchmark::DoNotOptimize(analyze_spectrum(x, 48000.0f, 64));
}
BENCHMARK(BM_AnalyzeSpectrum5s)->Unit(benchmark::kMillisecond);

void BM_BareTransform5s(benchmark::State& state) {
  const auto x = noise(240000);
  kivel::audio_node::ForwardFft fft(std::bit_ceil(x.size()));
  for (auto _ : state) {
    std::copy(x.begin(), x.end(), fft.input().begin());
    fft.run();
    benchmark::DoNotOptimize(fft.output().data());
  }
}
BENCHMARK(BM_BareTransform5s)->Unit(benchmark::kMillisecond);

void BM_BassRiffOnPad(benchmark::State& state) {
  const auto pad = *playable_instrument_spec("pad");
  const MidiStimulus riff = clips::bass_riff();
  for (auto _ : state) benchmark::DoNotOptimize(render_synth_with_midi(OfflineRenderer{32}, pad, riff, 48000.0f));
}
BENCHMARK(BM_BassRiffOnPad)->Unit(benchmark::kMillisecond);

// A 1 ms rest: nearly all of its cost is the idle probe's bank.
void BM_IdleProbeAlone(benchmark::State& state) {
  const auto pad = *playable_instrument_spec("pad");
  const MidiStimulus rest{MidiStimulus::Idle{1}};
  for (auto _ : state) benchmark::DoNotOptimize(render_synth_with_midi(OfflineRenderer{32}, pad, rest, 48000.0f));
}
BENCHMARK(BM_IdleProbeAlone)->Unit(benchmark::kMillisecond);

void BM_SustainLoopNoise3_9M(benchmark::State& state) {
  const auto x = noise(3'900'000);
  for (auto _ : state) benchmark::DoNotOptimize(find_sustain_loop(x, 48000.0, std::nullopt));
}
BENCHMARK(BM_SustainLoopNoise3_9M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_AnalyzeNoise3_9M(benchmark::State& state) {
  const auto x = noise(3'900'000);
  for (auto _ : state) benchmark::DoNotOptimize(analyze_spectrum(x, 48000.0f, 64));
}
BENCHMARK(BM_AnalyzeNoise3_9M)->Unit(benchmark::kMillisecond);

}  // namespace
