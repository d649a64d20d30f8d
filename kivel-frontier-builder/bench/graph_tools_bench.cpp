// The graph tools at scale: graph_connect and graph_add_node through the whole
// edit routine on graphs of 500 and 5,000 nodes (growth should stay linear),
// the lint alone on the same specs (its share of an edit), the 17 input
// schemas built per listing against a cached copy of their texts, and reading
// a CreateRackInput of 10,000 ids against json::parse of the same text.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/lint.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/schema/tool_input.hpp"
#include "kivel/spec/starting.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;

namespace {

// A chain of n gain stages from the graph input to the output.
spec::KivelSpec chain_spec(std::size_t n) {
  NodeGraph g;
  node_graph::Source prev = node_graph::Source::graph_input();
  for (std::size_t i = 0; i < n; ++i) {
    const NodeId id = *g.add_node("gain_db", {{"gain_db", -0.01}}, {});
    g.connect(prev, id, node_graph::Inlet::audio());
    prev = node_graph::Source::from(id);
  }
  g.output = *prev.node;
  return spec::spec_from_dsp_graph("Chain", spec::KivelFamily::utility, std::move(g));
}

struct Stored {
  SharedSpecStore store = new_shared_spec_store();
  std::string id;
  explicit Stored(std::size_t n) { id = (*store->lock())->insert(chain_spec(n)); }
};

void BM_GraphConnect(benchmark::State& state) {
  Stored s(static_cast<std::size_t>(state.range(0)));
  auto tool = make_graph_connect_tool(s.store);
  // Re-wiring an existing audio wire: the edit itself is a no-op, so the cost is the routine's.
  const json::Value args =
      json::parse(R"({"spec_id":")" + s.id + R"(","from":0,"to":1,"inlet":"audio"})").value();
  for (auto _ : state) benchmark::DoNotOptimize(tool->call(args));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_GraphConnect)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

void BM_GraphAddNode(benchmark::State& state) {
  Stored s(static_cast<std::size_t>(state.range(0)));
  auto add = make_graph_add_node_tool(s.store);
  auto remove = make_graph_remove_node_tool(s.store);
  const json::Value args = json::parse(R"({"spec_id":")" + s.id + R"(","op":"clip"})").value();
  for (auto _ : state) {
    const ToolOutcome out = add->call(args);
    state.PauseTiming();
    // Keep the graph's size: take the node out again, untimed.
    const auto v = json::parse(out.text).value();
    const std::string removal = R"({"spec_id":")" + s.id + R"(","node_id":)" +
                                std::to_string(*v.if_object()->find("node_id")->if_uint()) + "}";
    (void)remove->call(json::parse(removal).value());
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GraphAddNode)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// The lint of the same specs: its share of either edit.
void BM_LintOfTheEditedSpec(benchmark::State& state) {
  const spec::KivelSpec s = chain_spec(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lint_spec(s));
}
BENCHMARK(BM_LintOfTheEditedSpec)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

const char* const kGraphInputs[] = {"SpecIdInput",      "NoInput",          "NodeIdInput",      "SwapOpInput",
                                    "AddNodeInput",     "ConnectInput",     "SetParamInput",    "SetSourceInput",
                                    "CreateRackInput",  "DisconnectInput",  "SetEnabledInput",  "UnwrapRackInput",
                                    "PublishPortInput", "RackMembersInput", "ImportSampleInput", "SetModAmountInput",
                                    "UnpublishPortInput"};

// Building the 17 schemas afresh on every listing (what caching them saves) ...
void BM_SeventeenSchemasBuiltAfresh(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* record : kGraphInputs) {
      const schema::TypeInfo& t = *find_input_schema_type(record);
      benchmark::DoNotOptimize(schema::publish_tool_input_schema(
          t.name, input_root_schema(t, schema::Generator(schema::Settings::draft07_inline()))));
    }
  }
}
BENCHMARK(BM_SeventeenSchemasBuiltAfresh)->Unit(benchmark::kMicrosecond);

// ... against what a listing does now: input_schema hands out copies of the built ones.
void BM_SeventeenSchemasPerListing(benchmark::State& state) {
  for (auto _ : state) {
    for (const char* record : kGraphInputs) benchmark::DoNotOptimize(input_schema(*find_input_schema_type(record)));
  }
}
BENCHMARK(BM_SeventeenSchemasPerListing)->Unit(benchmark::kMicrosecond);

// The floor: copying each stored schema.
void BM_SeventeenSchemasFromACache(benchmark::State& state) {
  std::vector<json::Value> cached;
  for (const char* record : kGraphInputs) cached.push_back(input_schema(*find_input_schema_type(record)));
  for (auto _ : state) {
    for (const json::Value& s : cached) benchmark::DoNotOptimize(s.clone());
  }
}
BENCHMARK(BM_SeventeenSchemasFromACache)->Unit(benchmark::kMicrosecond);

std::string many_ids_text() {
  std::string t = R"({"spec_id":"spec_01","name":"Big","nodes":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i) t += ',';
    t += std::to_string(i);
  }
  t += "]}";
  return t;
}

void BM_ReadCreateRackInputOf10000Ids(benchmark::State& state) {
  const std::string text = many_ids_text();
  for (auto _ : state) {
    auto v = json::parse(text);
    benchmark::DoNotOptimize(parse_create_rack_input(*v, "graph_create_rack"));
  }
}
BENCHMARK(BM_ReadCreateRackInputOf10000Ids)->Unit(benchmark::kMicrosecond);

void BM_ParseTheSameText(benchmark::State& state) {
  const std::string text = many_ids_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}
BENCHMARK(BM_ParseTheSameText)->Unit(benchmark::kMicrosecond);

}  // namespace
