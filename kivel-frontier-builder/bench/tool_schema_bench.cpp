// Publishing the tool schemas of the shared types, and the parse entries on a 1 MiB
// argument value: handed over (the bridge's call) and kept by the caller (a copy), against
// the record reader alone.
#include <benchmark/benchmark.h>

#include <optional>
#include <string>
#include <vector>

#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/write.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;

namespace {

template <class T>
json::Value in_place() {
  schema::Generator g(schema::Settings::draft07_inline());
  return value_schema<T>(g);
}

void BM_PublishedSchemasOfTheSharedTypes(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(spec_id_input_schema());
    benchmark::DoNotOptimize(no_input_schema());
    benchmark::DoNotOptimize(in_place<GraphTarget>());
    benchmark::DoNotOptimize(in_place<AudioFormat>());
    benchmark::DoNotOptimize(in_place<InspectWavetableFormat>());
    benchmark::DoNotOptimize(in_place<ExemplarFamily>());
    benchmark::DoNotOptimize(in_place<std::vector<PortTargetInput>>());
    benchmark::DoNotOptimize(in_place<spec::SynthMode>());
    benchmark::DoNotOptimize(in_place<spec::PhaseMode>());
    benchmark::DoNotOptimize(in_place<spec::Oversample>());
    benchmark::DoNotOptimize(in_place<spec::ThemeSpec>());
    benchmark::DoNotOptimize(in_place<std::vector<spec::MacroPlan>>());
  }
}
BENCHMARK(BM_PublishedSchemasOfTheSharedTypes)->Unit(benchmark::kMicrosecond);

// The yardstick: the whole spec schema, generated once.
void BM_SpecSchemaDocument(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(spec::spec_schema_document());
}
BENCHMARK(BM_SpecSchemaDocument)->Unit(benchmark::kMicrosecond);

// An input the size of a large tool call: many port targets.
struct ManyTargets {
  std::string spec_id;
  std::vector<PortTargetInput> targets;
};
constexpr json::Field<ManyTargets> kManyTargetsFields[] = {
    json::field<&ManyTargets::spec_id>("spec_id"),
    json::field<&ManyTargets::targets>("targets"),
};
constexpr json::Record<ManyTargets> kManyTargets{"ManyTargets", kManyTargetsFields, json::UnknownFields::refuse};

json::Value many_targets_value() {
  json::Array targets;
  std::size_t bytes = 0;
  for (std::uint32_t i = 0; bytes < (std::size_t{1} << 20); ++i) {
    targets.push_back(json::make_object({{"node", i}, {"arg", json::Value("cutoff_hz_" + std::to_string(i))}}));
    bytes += json::to_text(targets.back()).size() + 1;
  }
  return json::make_object({{"spec_id", "spec_01"}, {"targets", json::Value(std::move(targets))}});
}

json::Value big_string_value() {
  return json::make_object({{"spec_id", json::Value(std::string(std::size_t{1} << 20, 'A'))}});
}

void BM_ParseToolInput_ManyTargets(benchmark::State& state) {
  const json::Value arguments = many_targets_value();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse_tool_input(kManyTargets, arguments, "graph_publish_port"));
}
BENCHMARK(BM_ParseToolInput_ManyTargets)->Unit(benchmark::kMicrosecond);

void BM_ReadWithoutCopy_ManyTargets(benchmark::State& state) {
  const json::Value arguments = many_targets_value();
  for (auto _ : state) {
    state.PauseTiming();
    json::Value own = arguments.clone();
    state.ResumeTiming();
    // The consumed value is freed inside the timing, as the parse entry frees its copy.
    benchmark::DoNotOptimize(json::read_record(kManyTargets, std::move(own)));
    own = json::Value();
  }
}
BENCHMARK(BM_ReadWithoutCopy_ManyTargets)->Unit(benchmark::kMicrosecond);

// The arguments handed over, as the bridge hands its parsed request to the tool.
void BM_ParseToolInput_OneMiBText(benchmark::State& state) {
  const json::Value arguments = big_string_value();
  for (auto _ : state) {
    state.PauseTiming();
    json::Value own = arguments.clone();
    state.ResumeTiming();
    benchmark::DoNotOptimize(parse_spec_id_input(std::move(own), "validate_spec"));
    own = json::Value();
  }
}
BENCHMARK(BM_ParseToolInput_OneMiBText)->Unit(benchmark::kMicrosecond);

// A caller that keeps its arguments pays for the copy.
void BM_ParseToolInput_OneMiBText_Kept(benchmark::State& state) {
  const json::Value arguments = big_string_value();
  for (auto _ : state) benchmark::DoNotOptimize(parse_spec_id_input(arguments, "validate_spec"));
}
BENCHMARK(BM_ParseToolInput_OneMiBText_Kept)->Unit(benchmark::kMicrosecond);

void BM_ReadWithoutCopy_OneMiBText(benchmark::State& state) {
  const json::Value arguments = big_string_value();
  for (auto _ : state) {
    state.PauseTiming();
    json::Value own = arguments.clone();
    state.ResumeTiming();
    benchmark::DoNotOptimize(json::read_record(kSpecIdInputRecord, std::move(own)));
    own = json::Value();
  }
}
BENCHMARK(BM_ReadWithoutCopy_OneMiBText)->Unit(benchmark::kMicrosecond);

}  // namespace
