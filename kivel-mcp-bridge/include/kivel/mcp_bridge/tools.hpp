#pragma once
// Listing and dispatch of an instance's tool set, the instance tool sets with the four bridge
// tools, and the `tools` and `call` operations over the registry.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/json/value.hpp"
#include "kivel/mcp_bridge/live_session.hpp"

namespace kivel::mcp_bridge {

// The reply value of one call: unknown tool, scope refusal, proposal refusal, or the outcome.
[[nodiscard]] json::Value dispatch_tool_call(const frontier_builder::ToolRegistry& registry, bool instance_is_synth,
                                             std::string_view name, json::Value arguments);
// The listing entries ({description, inputSchema, name}) of the given definitions, in their order;
// propose_spec and out-of-scope tools are left out, scoped ones prefixed.
[[nodiscard]] json::Value tool_listing_entries(const frontier_builder::ToolRegistry& registry,
                                               const std::vector<frontier_builder::ToolDefinition>& definitions,
                                               bool instance_is_synth);

// The live entry's tool set: the builder's tools and get_workflow, sync_live, apply_to_live and
// save_preset.
[[nodiscard]] frontier_builder::ToolRegistry build_session_toolset(std::string_view instance_id,
                                                                   const frontier_builder::SharedSpecStore& store,
                                                                   const std::shared_ptr<LiveSession>& session,
                                                                   const std::shared_ptr<frontier_builder::LiveTap>& tap);
// A monitor entry's tool set.
[[nodiscard]] frontier_builder::ToolRegistry build_monitor_toolset(const std::shared_ptr<frontier_builder::LiveTap>& tap);

// The reply values of `tools` and `call`; none when no entry has the id.
[[nodiscard]] std::optional<json::Value> instance_tools(std::string_view id);
[[nodiscard]] std::optional<json::Value> call_instance_tool(std::string_view id, std::string_view name,
                                                            json::Value arguments);

// The guide that get_workflow answers, naming the instance's kind (synth or effect).
[[nodiscard]] std::string workflow_guide(bool instance_is_synth);

}  // namespace kivel::mcp_bridge
