// Spec inspection and macro unbinding.

#include <fmt/format.h>

#include "kivel/frontier_builder/config_inputs.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/inspect_tools.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/frontier_builder/tool_input.hpp"
#include "kivel/json/error.hpp"
#include "sound_tool_texts.hpp"
#include "tool_frame.hpp"

namespace kivel::frontier_builder {
namespace {

using tools::framed_tool;

// framed_tool is given a schema function that takes no arguments, so this binds the input type.
json::Value unbind_macro_schema() { return input_schema(kUnbindMacroInputType); }

}  // namespace

// All or nothing: the first name that isn't a host slot fails the whole list, with that name
// quoted in the message. Otherwise the slots keep the order of the names, and a repeated name
// gives a repeated slot.
std::expected<std::vector<wire::HostSlot>, std::string> host_slots_from_names(std::span<const std::string> names) {
  std::vector<wire::HostSlot> slots;
  slots.reserve(names.size());
  for (const std::string& name : names) {
    const std::optional<wire::HostSlot> slot = wire::HostSlot::from_name(name);
    if (!slot) {
      return std::unexpected(
          fmt::format(fmt::runtime(sound_texts::text("msg.unknown_macro_slot")), json::debug_quote(name)));
    }
    slots.push_back(*slot);
  }
  return slots;
}

std::unique_ptr<Tool> make_inspect_spec_tool(SharedSpecStore store) {
  return framed_tool<SpecIdInput>("inspect_spec", sound_texts::text("tool.inspect_spec"), &spec_id_input_schema,
                                  &parse_spec_id_input, [store = std::move(store)](SpecIdInput input) {
                                    // The summary is plain data by the time it is turned into
                                    // text, so only fetching it can fail.
                                    auto summary = with_spec_inspect_spec(store, input.spec_id);
                                    if (!summary) return ToolOutcome::err(std::move(summary.error()));
                                    return ToolOutcome::ok(summary->to_json_text());
                                  });
}

std::unique_ptr<Tool> make_unbind_macro_tool(SharedSpecStore store) {
  return framed_tool<UnbindMacroInput>(
      "unbind_macro", sound_texts::text("tool.unbind_macro"), &unbind_macro_schema, &parse_unbind_macro_input,
      [store = std::move(store)](UnbindMacroInput input) {
        // The length is checked before any name is parsed, so an overlong list is refused without
        // walking it.
        if (auto refused = tools::list_bound_refusal("slots", input.slots.size())) return ToolOutcome::err(*refused);
        // An empty list would otherwise pass the name check and reach the edit with nothing to do,
        // so it is refused by name.
        if (input.slots.empty()) return ToolOutcome::err("unbind_macro `slots` is empty — nothing to unbind");
        // The names are resolved before edit_spec is entered, so an unknown slot is a tool error
        // and the spec is not opened for editing.
        auto slots = host_slots_from_names(input.slots);
        if (!slots) return ToolOutcome::err(std::move(slots.error()));
        return edit_spec(store, input.spec_id, [&](spec::KivelSpec& s) { return unbind_macro_step(s, *slots); });
      });
}

}  // namespace kivel::frontier_builder
