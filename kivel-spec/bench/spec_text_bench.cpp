// The text form against the JSON layer, in one run, on the spec of the codec
// benchmark. Writing text should cost at most 1.2 times printing the value
// form (BM_TextWrite against BM_ValueToText); reading text at most 1.1 times
// the parse plus the typed read (BM_ReadText against BM_Parse + BM_ReadValue).
// The target curves: value_at at most 1.5 times its formula written inline,
// position_of at most 55 times value_at.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench_spec.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_text.hpp"

namespace {

using namespace kivel;
using namespace kivel::spec;

const KivelSpec& spec() {
    static const KivelSpec s = bench::big_spec();
    return s;
}

const std::string& text() {
    static const std::string t = to_json_text(spec());
    return t;
}

void BM_TextWrite(benchmark::State& state) {
    for (auto _ : state) {
        std::string out = to_json_text(spec());
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text().size()));
}
BENCHMARK(BM_TextWrite)->Unit(benchmark::kMicrosecond);

void BM_ValueToText(benchmark::State& state) {
    const json::Value value = to_value(spec());
    for (auto _ : state) {
        std::string out = json::to_text(value);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_ValueToText)->Unit(benchmark::kMicrosecond);

void BM_Parse(benchmark::State& state) {
    for (auto _ : state) {
        auto v = json::parse(text());
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMicrosecond);

// Copies made ahead in batches, so that no copy is timed.
void BM_ReadValue(benchmark::State& state) {
    const json::Value parsed = *json::parse(text());
    std::vector<json::Value> copies;
    for (auto _ : state) {
        if (copies.empty()) {
            state.PauseTiming();
            for (int i = 0; i < 16; ++i) copies.push_back(parsed.clone());
            state.ResumeTiming();
        }
        auto s = json::read_as<KivelSpec>(std::move(copies.back()));
        copies.pop_back();
        if (!s) state.SkipWithError(s.error().message().c_str());
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ReadValue)->Unit(benchmark::kMicrosecond);

void BM_ReadText(benchmark::State& state) {
    for (auto _ : state) {
        auto s = from_json_text<KivelSpec>(text());
        if (!s) state.SkipWithError(s.error().message().c_str());
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_ReadText)->Unit(benchmark::kMicrosecond);

// ---- target curves, over 1024 positions per iteration

ParamTarget curve_target(int kind) {
    ParamTarget t;
    t.min = 20.0;
    t.max = 20000.0;
    switch (kind) {
        case 0: t.curve = TargetCurve::linear(); break;
        case 1: t.curve = TargetCurve::log(); break;
        case 2: t.curve = TargetCurve::exp(3.5); break;
        default: t.curve = TargetCurve::stages({{0, 0, 0}, {0.5, 0.2, 0.3}, {1, 1, 0}}); break;
    }
    return t;
}

double position(int i) { return (i & 1023) / 1023.0; }

void BM_ValueAt(benchmark::State& state) {
    const ParamTarget t = curve_target(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < 1024; ++i) {
            benchmark::DoNotOptimize(i);
            sum += t.value_at(position(i));
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ValueAt)->DenseRange(0, 3)->ArgName("kind");

// One call after the other, each position taken from the last value, as the
// halvings of position_of run: the baseline of its cost.
void BM_ValueAtChained(benchmark::State& state) {
    const ParamTarget t = curve_target(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double v = 0;
        for (int i = 0; i < 1024; ++i) v = t.value_at(position(i) + v * 1e-30);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ValueAtChained)->DenseRange(0, 3)->ArgName("kind");

// The same mappings written inline, the clamp included.
void BM_InlineFormula(benchmark::State& state) {
    const ParamTarget t = curve_target(static_cast<int>(state.range(0)));
    const int kind = static_cast<int>(state.range(0));
    double lo = t.min;
    double hi = t.max;
    double tau = 3.5;
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < 1024; ++i) {
            // Per call, as value_at gets its target: nothing is hoisted out.
            benchmark::DoNotOptimize(i);
            benchmark::DoNotOptimize(lo);
            benchmark::DoNotOptimize(hi);
            benchmark::DoNotOptimize(tau);
            const double p = std::fmin(1.0, std::fmax(0.0, position(i)));
            switch (kind) {
                case 0: sum += lo + p * (hi - lo); break;
                case 1: sum += lo * std::pow(hi / lo, p); break;
                case 2: sum += lo + (hi - lo) * std::exp((p - 1.0) * tau) * std::expm1(-p * tau) / std::expm1(-tau); break;
                default: sum += lo + (hi - lo) * dsp_ir::eval_curve_points(t.curve.points, p); break;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_InlineFormula)->DenseRange(0, 3)->ArgName("kind");

void BM_PositionOf(benchmark::State& state) {
    const ParamTarget t = curve_target(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        for (int i = 0; i < 1024; ++i) {
            benchmark::DoNotOptimize(i);
            sum += t.position_of(20.0 + 19.5 * i);
        }
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_PositionOf)->DenseRange(0, 3)->ArgName("kind");

}  // namespace
