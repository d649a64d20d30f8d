// The audio thread's capture write against a plain copy of the same block, the editor's
// per-frame spectrum, and the preset listing the editor reads every frame.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kivel/daw_shell_state/presets.hpp"
#include "kivel/daw_shell_state/scope_ring.hpp"

namespace {

using kivel::daw_shell_state::ScopeRing;

// Deterministic test signal: a given seed yields the same samples on every run, and unsigned
// arithmetic wraps by definition, so the recurrence may exceed 32 bits.
std::vector<float> noise(std::size_t n, unsigned seed) {
    std::vector<float> v(n);
    for (auto& x : v) {
        seed = seed * 1664525u + 1013904223u;
        // Dropping the low 8 bits leaves 24, which a float holds exactly; dividing by 2^24 then
        // gives 0 to just below 1, so samples lie in [-0.5, 0.5).
        x = static_cast<float>(seed >> 8) / 16777216.0f - 0.5f;
    }
    return v;
}

void BM_PlainCopyStereo512(benchmark::State& state) {
    const auto left = noise(512, 1);
    const auto right = noise(512, 2);
    std::vector<float> out_l(512), out_r(512);
    for (auto _ : state) {
        std::copy(left.begin(), left.end(), out_l.begin());
        std::copy(right.begin(), right.end(), out_r.begin());
        benchmark::DoNotOptimize(out_l.data());
        benchmark::DoNotOptimize(out_r.data());
        // Counts the copied samples as read, so the compiler can't drop the stores of a loop that
        // repeats the same copy.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PlainCopyStereo512);

void BM_ScopeRingWriteStereo512(benchmark::State& state) {
    ScopeRing ring;
    const auto left = noise(512, 1);
    const auto right = noise(512, 2);
    for (auto _ : state) {
        ring.write(left, std::span<const float>(right));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScopeRingWriteStereo512);

void BM_ScopeRingAnalyze128(benchmark::State& state) {
    ScopeRing ring;
    // Filled once outside the timed loop, so each iteration analyses the same samples.
    ring.write(noise(ScopeRing::kSize, 3));
    for (auto _ : state) benchmark::DoNotOptimize(ring.analyze(128));
}
BENCHMARK(BM_ScopeRingAnalyze128)->Unit(benchmark::kMicrosecond);

void BM_ListUserPresets1000(benchmark::State& state) {
    namespace fs = std::filesystem;
    // A writable array, because mkdtemp replaces the six X in place and `made` then points into
    // it.
    char templ[] = "/tmp/kivel-preset-bench-XXXXXX";
    const char* made = ::mkdtemp(templ);
    if (made == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const fs::path dir(made);
    // Even numbers get .kfx and odd ones .ksy, 500 of each, so the listing walks a mixed folder.
    // Each temporary stream closes at the end of its statement, before timing starts.
    for (int i = 0; i < 1000; ++i) std::ofstream(dir / ("Preset " + std::to_string(i) + (i % 2 ? ".ksy" : ".kfx"))) << "{}";
    for (auto _ : state) {
        benchmark::DoNotOptimize(kivel::daw_shell_state::list_user_presets(dir.string(),
                                                                           kivel::daw_shell_state::PresetKind::instrument));
    }
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of the benchmark.
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_ListUserPresets1000)->Unit(benchmark::kMicrosecond);

}  // namespace
