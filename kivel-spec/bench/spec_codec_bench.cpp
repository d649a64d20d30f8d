// The spec codec against the JSON parser, in one run: a spec of 32 dsp_graph
// nodes of 48 inner nodes each and 128 bindings. Reading its parsed value
// should cost at most twice parsing its text, writing it at most 1.5 times.
#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_json.hpp"
#include "bench_spec.hpp"

namespace {

using namespace kivel;
using namespace kivel::spec;
using kivel::spec::bench::big_spec;

const std::string& spec_text() {
    static const std::string text = json::to_text(to_value(big_spec()));
    return text;
}

void BM_ParseText(benchmark::State& state) {
    const std::string& text = spec_text();
    for (auto _ : state) {
        auto v = json::parse(text);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseText)->Unit(benchmark::kMicrosecond);

void BM_ReadValue(benchmark::State& state) {
    const json::Value parsed = *json::parse(spec_text());
    for (auto _ : state) {
        state.PauseTiming();
        json::Value copy = parsed.clone();
        state.ResumeTiming();
        auto spec = json::read_as<KivelSpec>(std::move(copy));
        if (!spec) state.SkipWithError(spec.error().message().c_str());
        benchmark::DoNotOptimize(spec);
    }
}
BENCHMARK(BM_ReadValue)->Unit(benchmark::kMicrosecond);

void BM_WriteValue(benchmark::State& state) {
    const KivelSpec spec = *json::read_as<KivelSpec>(*json::parse(spec_text()));
    for (auto _ : state) {
        json::Value v = to_value(spec);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_WriteValue)->Unit(benchmark::kMicrosecond);

}  // namespace
