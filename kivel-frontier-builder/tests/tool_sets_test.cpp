/*
 * Compares the tool registries built for different uses: the full session set, the builder set,
 * the graph tools alone and the monitor set. The first three are built around a shared spec store
 * and their tools hold handles to it until the registry is dropped. Names and scopes are checked
 * against one table, sizes against fixed numbers, so adding a tool means changing both. The
 * instance id comes in through the context given when the registry is built.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kivel/frontier_builder/tool_sets.hpp"
#include "kivel/json/parse.hpp"

namespace {

using namespace kivel::frontier_builder;

// Every builder tool of a synth session in the order of registration, with its scope.
struct Row {
  const char* name;
  ToolScope scope;
};
constexpr ToolScope kAny = ToolScope::any;
// set_synth_config is the one row with synth scope. render_test_notes has scope any although the
// builder set lacks it, so scope and membership are separate matters.
constexpr Row kSessionTools[] = {
    {"list_dsp_ops", kAny},         {"list_wavetables", kAny},        {"inspect_wavetable", kAny},
    {"describe_dsp_op", kAny},      {"get_kivel_spec_template", kAny}, {"list_exemplars", kAny},
    {"get_exemplar", kAny},         {"open_exemplar", kAny},           {"inspect_spec", kAny},
    {"list_tunable_args", kAny},    {"bind_macro", kAny},              {"unbind_macro", kAny},
    {"set_faceplate", kAny},        {"validate_spec", kAny},           {"compile_check", kAny},
    {"list_node_ops", kAny},        {"graph_inspect", kAny},           {"graph_validate", kAny},
    {"graph_add_node", kAny},       {"graph_connect", kAny},           {"set_mod_amount", kAny},
    {"graph_disconnect", kAny},     {"graph_remove_node", kAny},       {"graph_set_param", kAny},
    {"graph_set_enabled", kAny},    {"graph_set_output", kAny},        {"import_sample", kAny},
    {"graph_swap_op", kAny},        {"graph_set_source", kAny},        {"graph_create_rack", kAny},
    {"graph_publish_port", kAny},   {"graph_unpublish_port", kAny},    {"graph_move_into_rack", kAny},
    {"graph_move_out_of_rack", kAny}, {"graph_unwrap_rack", kAny},     {"read_audio_output", kAny},
    {"read_diagnostics", kAny},     {"render_test_signal", kAny},      {"load_reference", kAny},
    {"analyze_reference", kAny},    {"list_references", kAny},         {"delete_reference", kAny},
    {"compare_to_reference", kAny}, {"propose_spec", kAny},            {"set_synth_config", ToolScope::synth},
    {"render_test_notes", kAny},
};

// Returns a pointer into the static table, or null for a name without a row.
const Row* row_of(std::string_view name) {
  for (const Row& r : kSessionTools) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

TEST(ToolSets, SessionToolsHaveTheirScopes) {
  SharedSpecStore store = new_shared_spec_store();
  InstanceContext context;
  context.instance_id = "abcd0123";
  const ToolRegistry session = builder_tool_registry(store, context);
  const ToolRegistry builder = register_builder_tools(store, context);
  // This direction finds registered tools that have no row. Together with the size check below, 46
  // tools against 46 rows, it also rules out a row without a tool, as names in a registry are
  // unique.
  for (const ToolDefinition& d : session.definitions()) {
    const Row* row = row_of(d.name);
    ASSERT_NE(row, nullptr) << d.name;
    EXPECT_EQ(session.get(d.name)->scope(), row->scope) << d.name;
  }
  // The session set is larger by 2, the two tools that the builder set is shown to lack just
  // below.
  EXPECT_EQ(builder.size(), 44u);
  EXPECT_EQ(session.size(), 46u);
  EXPECT_EQ(builder.get("set_synth_config"), nullptr);
  EXPECT_EQ(builder.get("render_test_notes"), nullptr);
  for (const char* name : {"list_tunable_args", "set_faceplate", "read_diagnostics", "set_synth_config"}) {
    EXPECT_NE(session.get(name), nullptr) << name;
  }
  ToolRegistry graph;
  register_graph_tools(graph, store);
  EXPECT_EQ(graph.size(), 20u);
  register_graph_tools(graph, store);  // the same names again replace, never add
  EXPECT_EQ(graph.size(), 20u);
  // The 20 graph tools must be a subset of the builder set, and none of their names may contain
  // read_.
  for (const ToolDefinition& d : graph.definitions()) {
    EXPECT_NE(builder.get(d.name), nullptr) << d.name;
    EXPECT_EQ(d.name.find("read_"), std::string::npos) << d.name;
  }
}

TEST(ToolSets, HandlesGoBackWhenTheSetIsDropped) {
  // Counted while this test's own handle exists, so the comparison at the end is with this state
  // and not with zero.
  SharedSpecStore store = new_shared_spec_store();
  const long before = store.use_count();
  {
    // Context and registry live in the inner block, so their destructors have run before the last
    // count is taken.
    InstanceContext context;
    context.instance_id = "abcd0123";
    ToolRegistry session = builder_tool_registry(store, context);
    // Shows that the registry really took handles; without this the final comparison could hold
    // trivially.
    EXPECT_GT(store.use_count(), before);
    (void)session.get("set_faceplate")->call(*kivel::json::parse(R"({"spec_id":"spec_01"})"));
  }
  // The set_faceplate call in the block asks for an id never inserted into this store. Even after
  // a call, no handle may stay behind in a tool's leftovers.
  EXPECT_EQ(store.use_count(), before);
}

TEST(ToolSets, ReadDiagnosticsCarriesTheInstanceId) {
  InstanceContext context;
  // The context has no instance id yet, so the tool is present in the registry but answers with a
  // plain refusal text.
  ToolRegistry anonymous = builder_tool_registry(new_shared_spec_store(), context);
  EXPECT_EQ(anonymous.get("read_diagnostics")->call(kivel::json::Value()).text,
            "read_diagnostics: no instance context (only available over the live MCP bridge)");
  // Set before the second registry is built, since that is when the context is passed in. The id
  // must then appear in the answer's JSON.
  context.instance_id = "feed0001";
  ToolRegistry named = builder_tool_registry(new_shared_spec_store(), context);
  EXPECT_NE(named.get("read_diagnostics")->call(kivel::json::Value()).text.find("\"instance\":\"feed0001\""),
            std::string::npos);
}

}  // namespace

namespace {

// A monitor's one tool reads the instance's tap; its live spec is the minimal template.
TEST(ToolSets, MonitorOffersReadAudioOutputAlone) {
  // Built with a null argument. The test only lists what is offered and calls no tool.
  const ToolRegistry monitor = monitor_tool_registry(nullptr);
  ASSERT_EQ(monitor.size(), 1u);
  EXPECT_NE(monitor.get("read_audio_output"), nullptr);
}

}  // namespace
