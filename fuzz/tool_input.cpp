// Tool arguments of any shape: every parse entry and value reader answers a value or a refusal
// that names its tool, and leaves the arguments as they were.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/frontier_builder/graph_inputs.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/parse.hpp"

namespace {

using namespace kivel;
using namespace kivel::frontier_builder;

template <class T>
std::string refusal_of(ParsedInput<T> (*entry)(const json::Value&, std::string_view), const json::Value& a,
                       std::string_view tool) {
  auto r = entry(a, tool);
  return r ? std::string() : r.error();
}

// The refusal of the graph inputs' parse entries; nothing for another entry.
std::string graph_refusal(std::string_view entry, const json::Value& a, std::string_view tool) {
  if (entry == "parse_add_node_input") return refusal_of(parse_add_node_input, a, tool);
  if (entry == "parse_connect_input") return refusal_of(parse_connect_input, a, tool);
  if (entry == "parse_disconnect_input") return refusal_of(parse_disconnect_input, a, tool);
  if (entry == "parse_node_id_input") return refusal_of(parse_node_id_input, a, tool);
  if (entry == "parse_import_sample_input") return refusal_of(parse_import_sample_input, a, tool);
  if (entry == "parse_set_enabled_input") return refusal_of(parse_set_enabled_input, a, tool);
  if (entry == "parse_set_param_input") return refusal_of(parse_set_param_input, a, tool);
  if (entry == "parse_swap_op_input") return refusal_of(parse_swap_op_input, a, tool);
  if (entry == "parse_set_source_input") return refusal_of(parse_set_source_input, a, tool);
  if (entry == "parse_set_mod_amount_input") return refusal_of(parse_set_mod_amount_input, a, tool);
  if (entry == "parse_create_rack_input") return refusal_of(parse_create_rack_input, a, tool);
  if (entry == "parse_unwrap_rack_input") return refusal_of(parse_unwrap_rack_input, a, tool);
  if (entry == "parse_publish_port_input") return refusal_of(parse_publish_port_input, a, tool);
  if (entry == "parse_unpublish_port_input") return refusal_of(parse_unpublish_port_input, a, tool);
  if (entry == "parse_rack_members_input") return refusal_of(parse_rack_members_input, a, tool);
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  using namespace kivel::frontier_builder;
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  const json::Value before = value->clone();
  for (const ToolInputEntry& e : tool_inputs()) {
    const json::Value& arguments = prepared_arguments(e.tool, *value);
    std::string refusal;
    if (e.parse_entry == "parse_spec_id_input") {
      auto r = parse_spec_id_input(arguments, e.tool);
      if (!r) refusal = r.error();
    } else if (e.parse_entry == "parse_no_input") {
      auto r = parse_no_input(arguments, e.tool);
      if (!r) refusal = r.error();
    } else {
      refusal = graph_refusal(e.parse_entry, arguments, e.tool);
    }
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
