#pragma once
// The tool sets of a live instance, built afresh for every bridge request that lists or calls
// tools and dropped at its end: every tool object gets its own handle of the instance's spec
// store or a copy of its context, so nothing of a set outlives the request.
//
//   register_builder_tools  the builder tools every editing instance offers, in their order
//   register_graph_tools    the graph tools among them
//   builder_tool_registry   a synth session's set: the builder tools, set_synth_config (scope
//                           synth, the only one that is not any) and render_test_notes
//   monitor_tool_registry   an entry with an output tap but no session: read_audio_output alone,
//                           whose live spec is always the minimal template
//
// Names are unique across a set, so no registration replaces another; clients see the tools
// sorted by name whatever the order of registration.

#include <memory>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"

namespace kivel::frontier_builder {

[[nodiscard]] ToolRegistry register_builder_tools(SharedSpecStore store, InstanceContext context);
void register_graph_tools(ToolRegistry& registry, SharedSpecStore store);
[[nodiscard]] ToolRegistry builder_tool_registry(SharedSpecStore store, InstanceContext context);
[[nodiscard]] ToolRegistry monitor_tool_registry(std::shared_ptr<LiveTap> tap);

}  // namespace kivel::frontier_builder
