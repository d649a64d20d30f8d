#pragma once
// The reference-sound library tools (`load_reference`, `analyze_reference`, `list_references`,
// `delete_reference`) over the shared folder ~/.kivel/references/, and `compare_to_reference`,
// which renders a spec against a stimulus that suits it and scores the render against a
// reference.
//
// Threads: the bridge thread of the call; no locks but the spec store's, for a copy.

#include <memory>
#include <optional>
#include <string>

#include "kivel/audio_probe/files.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"

namespace kivel::frontier_builder {

// The seconds a reference keeps; longer sounds are cut to their start.
inline constexpr float kReferenceSeconds = 12.0f;

// The library sound of `name` ("current" when none), at most its first 12 s; the texts "no
// reference named \"…\" — …" and "read reference \"…\": {error}".
[[nodiscard]] std::expected<audio_probe::LoadedReference, std::string> lookup_reference(
    const std::string& folder, const std::optional<std::string>& name);

[[nodiscard]] std::unique_ptr<Tool> make_load_reference_tool(std::string folder);
[[nodiscard]] std::unique_ptr<Tool> make_analyze_reference_tool(std::string folder);
[[nodiscard]] std::unique_ptr<Tool> make_list_references_tool(std::string folder);
[[nodiscard]] std::unique_ptr<Tool> make_delete_reference_tool(std::string folder);
[[nodiscard]] std::unique_ptr<Tool> make_compare_to_reference_tool(std::string folder, InstanceContext context,
                                                                   SharedSpecStore store);

// Adds the five tools in the order load, analyze, list, delete, compare, all over the user's
// library folder (computed here, once).
void register_reference_tools(ToolRegistry& registry, const InstanceContext& context, const SharedSpecStore& store);

}  // namespace kivel::frontier_builder
