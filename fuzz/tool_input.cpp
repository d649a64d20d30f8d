// Tool arguments of any shape: every registered tool's argument reader answers a value or a
// refusal that names its tool, and leaves the arguments as they were.
//
// The readers are found by name from the tool input table, so a new tool is covered without
// editing this file; a tool whose reader this file does not know, or a registered tool the
// table does not list, stops the first run.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "kivel/frontier_builder/config_inputs.hpp"
#include "kivel/frontier_builder/discovery_inputs.hpp"
#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/probe_inputs.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/frontier_builder/tool_sets.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/parse.hpp"

namespace {

using namespace kivel;
using namespace kivel::frontier_builder;

using Reader = std::string (*)(const json::Value&, std::string_view);

// The refusal of one reader; empty when it reads.
template <auto entry>
std::string refusal_of(const json::Value& arguments, std::string_view tool) {
  auto r = entry(arguments, tool);
  return r ? std::string() : r.error();
}

struct NamedReader {
  std::string_view name;
  Reader read;
};

// By parse entry name; the tools that read their input inside their own call by tool name.
constexpr NamedReader kReaders[] = {
    {"parse_spec_id_input", refusal_of<parse_spec_id_input>},
    {"parse_no_input", refusal_of<parse_no_input>},
    {"parse_add_node_input", refusal_of<parse_add_node_input>},
    {"parse_connect_input", refusal_of<parse_connect_input>},
    {"parse_disconnect_input", refusal_of<parse_disconnect_input>},
    {"parse_graph_view_input", refusal_of<parse_graph_view_input>},
    {"parse_graph_inspect_input", refusal_of<parse_graph_inspect_input>},
    {"parse_node_id_input", refusal_of<parse_node_id_input>},
    {"parse_import_sample_input", refusal_of<parse_import_sample_input>},
    {"parse_set_enabled_input", refusal_of<parse_set_enabled_input>},
    {"parse_set_param_input", refusal_of<parse_set_param_input>},
    {"parse_swap_op_input", refusal_of<parse_swap_op_input>},
    {"parse_set_source_input", refusal_of<parse_set_source_input>},
    {"parse_set_mod_amount_input", refusal_of<parse_set_mod_amount_input>},
    {"parse_create_rack_input", refusal_of<parse_create_rack_input>},
    {"parse_unwrap_rack_input", refusal_of<parse_unwrap_rack_input>},
    {"parse_publish_port_input", refusal_of<parse_publish_port_input>},
    {"parse_unpublish_port_input", refusal_of<parse_unpublish_port_input>},
    {"parse_rack_members_input", refusal_of<parse_rack_members_input>},
    {"parse_bind_macro_input", refusal_of<parse_bind_macro_input>},
    {"parse_unbind_macro_input", refusal_of<parse_unbind_macro_input>},
    {"parse_render_notes_input", refusal_of<parse_render_notes_input>},
    {"parse_render_signal_input", refusal_of<parse_render_signal_input>},
    {"parse_read_audio_output_input", refusal_of<parse_read_audio_output_input>},
    {"parse_load_reference_input", refusal_of<parse_load_reference_input>},
    {"parse_analyze_reference_input", refusal_of<parse_analyze_reference_input>},
    {"parse_delete_reference_input", refusal_of<parse_delete_reference_input>},
    {"parse_compare_input", refusal_of<parse_compare_input>},
    {"parse_describe_dsp_op_input", refusal_of<parse_describe_dsp_op_input>},
    {"parse_inspect_wavetable_input", refusal_of<parse_inspect_wavetable_input>},
    {"parse_list_exemplars_input", refusal_of<parse_list_exemplars_input>},
    {"parse_get_exemplar_input", refusal_of<parse_get_exemplar_input>},
    {"parse_open_exemplar_input", refusal_of<parse_open_exemplar_input>},
    {"set_synth_config", refusal_of<parse_set_synth_config_input>},
    {"set_faceplate", refusal_of<parse_set_faceplate_input>},
};

Reader reader_of(const ToolInputEntry& e) {
  const std::string_view name = e.parse_entry.empty() ? e.tool : e.parse_entry;
  for (const NamedReader& r : kReaders) {
    if (r.name == name) return r.read;
  }
  return nullptr;
}

[[noreturn]] void stop(const std::string& why) {
  std::fprintf(stderr, "tool_input: %s\n", why.c_str());
  std::abort();
}

// Readers in the order of the tool table, all known; every tool a registry offers is listed.
std::vector<Reader> table_readers() {
  std::vector<Reader> readers;
  for (const ToolInputEntry& e : tool_inputs()) {
    Reader r = reader_of(e);
    if (r == nullptr) stop("no reader for tool `" + std::string(e.tool) + "` (entry `" + std::string(e.parse_entry) + "`)");
    readers.push_back(r);
  }
  const ToolRegistry registries[] = {builder_tool_registry(new_shared_spec_store(), InstanceContext{}),
                                     monitor_tool_registry(nullptr)};
  for (const ToolRegistry& registry : registries) {
    for (const ToolDefinition& d : registry.definitions()) {
      if (find_tool_input(d.name) == nullptr) stop("registered tool `" + d.name + "` has no input entry");
    }
  }
  return readers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<Reader> readers = table_readers();
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  const json::Value before = value->clone();
  const auto entries = tool_inputs();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const ToolInputEntry& e = entries[i];
    const std::string refusal = readers[i](prepared_arguments(e.tool, *value), e.tool);
    KIVEL_FUZZ_REQUIRE(refusal.empty() || refusal.starts_with(std::string(e.tool) + ": invalid input — "));
  }
  KIVEL_FUZZ_REQUIRE(*value == before);
  (void)read_graph_target(value->clone());
  (void)read_audio_format(value->clone());
  (void)read_inspect_wavetable_format(value->clone());
  (void)read_exemplar_family(value->clone());
  (void)json::read_as<std::vector<PortTargetInput>>(value->clone());
  return 0;
}
