#pragma once
// `inspect_spec`, a compact structural summary of a stored spec (its DSP graphs left out), and
// `unbind_macro`, which frees host slots of a stored spec in place, the inverse of bind_macro.
//
// Threads: the bridge thread of the call; the store's lock is held for the whole read or edit.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/wire/host_slot.hpp"

namespace kivel::frontier_builder {

// Each name trimmed and matched exactly against the host-slot names; the first that matches
// none is refused with "unknown macro slot \"{name as sent}\"; expected names like …".
[[nodiscard]] std::expected<std::vector<wire::HostSlot>, std::string> host_slots_from_names(
    std::span<const std::string> names);

[[nodiscard]] std::unique_ptr<Tool> make_inspect_spec_tool(SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_unbind_macro_tool(SharedSpecStore store);

}  // namespace kivel::frontier_builder
