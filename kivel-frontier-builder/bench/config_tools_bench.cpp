// The sample import of the largest accepted clip against its WAV decode and detection run alone
// (the import should add no copies of its own), and the tunables listing on synths of 200 and
// 2,000 nodes (it should grow about linearly).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "kivel/audio_probe/wav.hpp"
#include "kivel/frontier_builder/diagnostics_tools.hpp"
#include "kivel/frontier_builder/import_sample.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/starting.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;
namespace ng = kivel::node_graph;

namespace {

// The largest clip the embed cap takes, a steady 220 Hz tone (0) or noise (1), as a WAV file.
const std::string& clip_path(bool noise) {
  static std::string paths[2];
  std::string& path = paths[noise ? 1 : 0];
  if (!path.empty()) return path;
  std::vector<float> x(audio_probe::kMaxEmbedSamples);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  for (std::size_t i = 0; i < x.size(); ++i) {
    x[i] = noise ? d(rng) : 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 220.0 * i / 44100.0));
  }
  const auto bytes = audio_probe::encode_wav_pcm16(x, 44100.0f);
  path = (std::filesystem::temp_directory_path() /
          ("kivel-import-bench-" + std::to_string(::getpid()) + (noise ? "-noise.wav" : "-tone.wav")))
             .string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return path;
}

void BM_ImportSample(benchmark::State& state) {
  const std::string& path = clip_path(state.range(0) != 0);
  ng::NodeGraph graph;
  const ng::NodeId node = graph.add_node("sample", {}, {}).value();
  ImportSampleRequest r;
  r.node_id = node;
  r.path = path;
  for (auto _ : state) benchmark::DoNotOptimize(import_sample_step(graph, r));
}
BENCHMARK(BM_ImportSample)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

// The same file read and decoded, then its root and loop detected, with nothing stored.
void BM_DecodeAndDetect(benchmark::State& state) {
  const std::string& path = clip_path(state.range(0) != 0);
  for (auto _ : state) {
    auto s = audio_probe::load_client_wav_file(path, audio_probe::kMaxClientWavBytes, audio_probe::kMaxEmbedSamples);
    benchmark::DoNotOptimize(audio_probe::prepare_sample_for_embedding(std::move(*s), audio_probe::EmbedOptions{}));
  }
}
BENCHMARK(BM_DecodeAndDetect)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

// Detection alone, on an already decoded clip: its share of the import.
void BM_DetectOnly(benchmark::State& state) {
  auto s = audio_probe::load_client_wav_file(clip_path(state.range(0) != 0), audio_probe::kMaxClientWavBytes,
                                             std::nullopt);
  for (auto _ : state) {
    const auto root = audio_probe::detect_root_hz(*s->samples, s->rate);
    benchmark::DoNotOptimize(audio_probe::find_sustain_loop(*s->samples, s->rate, root));
  }
}
BENCHMARK(BM_DetectOnly)->Arg(0)->Arg(1)->ArgName("noise")->Unit(benchmark::kMillisecond);

// A synth voice graph of n nodes: chains of oscillator → lowpass → vca with an lfo on the cutoff.
spec::KivelSpec synth_of(std::size_t n) {
  ng::NodeGraph g;
  std::optional<ng::NodeId> last;
  for (std::size_t i = 0; i + 4 <= n; i += 4) {
    const ng::NodeId osc = g.add_node("oscillator", {}, {}).value();
    const ng::NodeId lp = g.add_node("lowpass_hz", {{"cutoff_hz", 1200.0}, {"q", 0.7}}, {}).value();
    const ng::NodeId vca = g.add_node("vca", {}, {}).value();
    const ng::NodeId lfo = g.add_node("lfo", {}, {}).value();
    g.connect(ng::Source::from(osc), lp, ng::Inlet::audio());
    g.connect(ng::Source::from(lp), vca, ng::Inlet::audio());
    g.connect_with_amount(ng::Source::from(lfo), lp, "cutoff_hz", ng::ModAmount::fixed_raw(0.3));
    last = vca;
  }
  g.output = last;
  return spec::synth_spec_from_graph("Bench", std::move(g), spec::SynthConfig{});
}

void BM_ListTunableArgs(benchmark::State& state) {
  const spec::KivelSpec s = synth_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::string out;
    json::TextWriter w(out);
    write_tunable_listing(list_tunable_args(s), w);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ListTunableArgs)->Arg(200)->Arg(2000)->ArgName("nodes")->Unit(benchmark::kMillisecond);

}  // namespace
