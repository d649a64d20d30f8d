// One stereo block through the probe's process (the copy and the ring's push), the same through
// the whole CLAP call (framework included), and copying the block's two channels alone, for
// blocks of 64 to 4096 frames.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kivel/clap/plugin.hpp"
#include "kivel/clap/test_host.hpp"
#include "kivel/probe_shell/probe_plugin.hpp"

namespace {

using namespace kivel;

const clap::ClapPluginEntry kEntry{
    clap::kClapVersion, [](const char* path) { return clap::detail::entry_init(path, &probe_shell::probe_plugin_definitions); },
    [] { clap::detail::entry_deinit(); }, [](const char* id) { return clap::detail::entry_get_factory(id); }};

struct Channels {
    explicit Channels(std::size_t n) : left(n, 0.25f), right(n, -0.25f) {}
    std::vector<float> left, right;
    float* ptrs[2] = {left.data(), right.data()};
};

void BM_ProbeProcess(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    probe_shell::ProbePlugin probe;
    Channels in(frames), out(frames);
    const clap::AudioBus in_bus{in.ptrs, 2}, out_bus{out.ptrs, 2};
    clap::ProcessBlock block;
    block.frames = frames;
    block.inputs = {&in_bus, 1};
    block.outputs = {&out_bus, 1};
    for (auto _ : state) {
        benchmark::DoNotOptimize(probe.process(block));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
}
BENCHMARK(BM_ProbeProcess)->RangeMultiplier(4)->Range(64, 4096);

void BM_ProbeThroughClap(benchmark::State& state) {
    const auto frames = static_cast<std::uint32_t>(state.range(0));
    auto host = clap::TestHost::open_entry(&kEntry, "bench");
    if (!host) return state.SkipWithError("no entry");
    auto instance = (*host)->create(probe_shell::kProbePluginId);
    if (!instance || !(*instance)->activate(48000.0, 1, frames)) return state.SkipWithError("no instance");
    Channels in(frames), out(frames);
    clap::ClapAudioBuffer in_buf{in.ptrs, nullptr, 2, 0, 0};
    clap::ClapAudioBuffer out_buf{out.ptrs, nullptr, 2, 0, 0};
    const clap::EventList events;
    clap::ClapProcess proc{};
    proc.steady_time = -1;
    proc.frames_count = frames;
    proc.audio_inputs = &in_buf;
    proc.audio_outputs = &out_buf;
    proc.audio_inputs_count = 1;
    proc.audio_outputs_count = 1;
    proc.in_events = events.input();
    const clap::ClapPlugin* plugin = (*instance)->clap();
    plugin->start_processing(plugin);
    for (auto _ : state) {
        benchmark::DoNotOptimize(plugin->process(plugin, &proc));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * frames);
    (*instance)->destroy();
    (*host)->unload();
}
BENCHMARK(BM_ProbeThroughClap)->RangeMultiplier(4)->Range(64, 4096);

void BM_CopyBlock(benchmark::State& state) {
    const auto frames = static_cast<std::size_t>(state.range(0));
    Channels in(frames), out(frames);
    for (auto _ : state) {
        for (int c = 0; c < 2; ++c) std::memcpy(out.ptrs[c], in.ptrs[c], frames * sizeof(float));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * frames));
}
BENCHMARK(BM_CopyBlock)->RangeMultiplier(4)->Range(64, 4096);

}  // namespace
