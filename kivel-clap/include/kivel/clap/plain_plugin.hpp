#pragma once
// A plug-in library of another make than ours, for hosts that run several plug-ins: one plug-in
// (kPlainPluginId, "Plain Effect") written straight on the C ABI without the framework, an effect
// with a stereo input and output that passes its input through, and an editor (gui create,
// set_parent, show, hide, destroy) that embeds no window of its own. It registers no timer and no
// descriptor and asks the host for nothing, as plain plug-ins do. The test host opens it with
// TestHost::open_entry; kivel_plain_effect.clap is the same library for a real host.

#include "kivel/clap/abi.hpp"

namespace kivel::clap {

inline constexpr const char* kPlainPluginId = "kivel.test-host.plain";
[[nodiscard]] const ClapPluginEntry* plain_plugin_entry() noexcept;

}  // namespace kivel::clap
