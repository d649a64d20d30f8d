// Tool arguments of any shape: every parse entry and value reader answers a value or a refusal
// that names its tool, and leaves the arguments as they were.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/frontier_builder/value_types.hpp"
#include "kivel/json/parse.hpp"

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
      continue;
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
