#pragma once
// The plug-ins the framework tests run, in process and as a loaded library:
// - "kivel.test.sine": a sine instrument; parameters gain, tune (semitones) and mute; the persisted
//   field "memo", whose length in bytes it reports as its latency; one note input.
// - "kivel.test.slots": an effect whose parameter map holds the 213 host slots.
// - "kivel.test.thrower": throws from every callback it has.

#include <atomic>
#include <vector>

#include "kivel/clap/plugin.hpp"

namespace kivel::clap::testing {

std::vector<PluginDefinition> test_plugin_definitions();

// The slots plug-in's framework instance, for the tests that reach past the C ABI.
inline constexpr const char* kSineId = "kivel.test.sine";
inline constexpr const char* kSlotsId = "kivel.test.slots";
inline constexpr const char* kThrowerId = "kivel.test.thrower";

}  // namespace kivel::clap::testing
