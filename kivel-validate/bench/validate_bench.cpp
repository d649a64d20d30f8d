// Spec validation on a spec of 32 dsp_graph nodes of 48 inner nodes each: the one-time build
// of the validator against the steady state, the steady state against the typed read alone,
// and the feedback-cycle rule on long chains.
#include <benchmark/benchmark.h>

#include <algorithm>

#include <fmt/format.h>

#include "bench_spec.hpp"
#include "kivel/json/read.hpp"
#include "kivel/spec/spec_json.hpp"
#include "kivel/spec/spec_schema.hpp"
#include "kivel/validate/rules.hpp"
#include "kivel/validate/schema.hpp"
#include "kivel/validate/validate.hpp"

namespace {

using namespace kivel;

const json::Value& document() {
    static const json::Value d = [] {
        spec::KivelSpec s = spec::bench::big_spec();
        s.safety.max_nodes = 64;
        return spec::to_value(s);
    }();
    return d;
}

// What the first call does once: generate, close, compile.
void BM_BuildValidator(benchmark::State& state) {
    for (auto _ : state) {
        json::Value schema = spec::spec_schema_document();
        validate::close_object_schemas(schema);
        auto v = schema::Validator::compile(schema);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_BuildValidator)->Unit(benchmark::kMicrosecond);

void BM_GenerateSpecSchema(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(spec::spec_schema_document());
}
BENCHMARK(BM_GenerateSpecSchema)->Unit(benchmark::kMicrosecond);

void BM_ValidateSpecDocument(benchmark::State& state) {
    (void)validate::schema_validator();
    for (auto _ : state) benchmark::DoNotOptimize(validate::validate_spec_document(document()));
}
BENCHMARK(BM_ValidateSpecDocument)->Unit(benchmark::kMicrosecond);

void BM_SchemaCheck(benchmark::State& state) {
    (void)validate::schema_validator();
    for (auto _ : state) benchmark::DoNotOptimize(validate::schema_check(document()));
}
BENCHMARK(BM_SchemaCheck)->Unit(benchmark::kMicrosecond);

// The typed read of the same document, from a copy as validation reads it.
void BM_TypedRead(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::read_as<spec::KivelSpec>(document().clone()));
}
BENCHMARK(BM_TypedRead)->Unit(benchmark::kMicrosecond);

// A validation reads a document it has not seen before, so each call here gets a chain that is
// not in the cache: the calls rotate over distinct chains of 10^6 connections in all.
void BM_FeedbackChain(benchmark::State& state) {
    const auto n = static_cast<std::size_t>(state.range(0));
    std::vector<std::vector<spec::ConnectionSpec>> chains(std::max<std::size_t>(1, 1000000 / n));
    for (std::size_t k = 0; k < chains.size(); ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            chains[k].push_back({spec::SpecNodeId(fmt::format("c{}n{}", k, i)), 0,
                                 spec::SpecNodeId(fmt::format("c{}n{}", k, i + 1)), 0});
        }
    }
    std::size_t k = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(validate::check_feedback_cycles(chains[k]));
        k = (k + 1) % chains.size();
    }
}
BENCHMARK(BM_FeedbackChain)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace
