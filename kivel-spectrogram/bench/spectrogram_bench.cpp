// The spectrogram analysis of two seconds beside the 512 bare 1024-point transforms it holds.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/spectrogram/spectrogram.hpp"

namespace {

// 96000 samples are two seconds at the 48 kHz passed below; 0.05 radians per sample is a sine near
// 382 Hz.
std::vector<float> tone() {
  std::vector<float> s(96000);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
  return s;
}

void BM_RenderStft(benchmark::State& state) {
  const auto x = tone();
  for (auto _ : state) benchmark::DoNotOptimize(kivel::spectrogram::render_stft(x, 48000.0f, {}));
}
BENCHMARK(BM_RenderStft)->Unit(benchmark::kMillisecond);

void BM_Bare512Transforms(benchmark::State& state) {
  const auto x = tone();
  // Planned once outside the timed loop, whereas render_stft builds its plan on each call, so that
  // cost shows in the difference.
  kivel::audio_node::ForwardFft fft(1024);
  for (auto _ : state) {
    for (std::size_t k = 0; k < 512; ++k) {
      // Spreads the starts evenly: k = 511 gives 94976, so the last block ends exactly at sample
      // 96000.
      const std::size_t start = k * (x.size() - 1024) / 511;
      std::copy(x.begin() + start, x.begin() + start + 1024, fft.input().begin());
      fft.run();
      benchmark::DoNotOptimize(fft.output().data());
    }
  }
}
BENCHMARK(BM_Bare512Transforms)->Unit(benchmark::kMillisecond);

void BM_SpectrogramPng(benchmark::State& state) {
  const auto x = tone();
  // Adds colouring, PNG encoding and base64 to the work timed in BM_RenderStft.
  for (auto _ : state) benchmark::DoNotOptimize(kivel::spectrogram::render_spectrogram_png(x, 48000.0f, {}));
}
BENCHMARK(BM_SpectrogramPng)->Unit(benchmark::kMillisecond);

}  // namespace
