#pragma once
// The plug-ins the framework tests run, in process and as a loaded library:
// - "kivel.test.sine": a sine instrument; parameters gain, tune (semitones) and mute; the persisted
//   field "memo", whose length in bytes it reports as its latency; one note input.
// - "kivel.test.slots": an effect whose parameter map holds the 213 host slots.
// - "kivel.test.thrower": throws from every callback it has.
// - "kivel.test.editor": a silent effect with a fake editor window (no display): it draws a frame
//   on each tick of a 15 ms host timer and drains a pipe it has the host watch; `editor_probe()`
//   steers it and counts what it saw.

#include <atomic>
#include <string>
#include <vector>

#include "kivel/clap/plugin.hpp"

namespace kivel::clap::testing {

std::vector<PluginDefinition> test_plugin_definitions();

// The slots plug-in's framework instance, for the tests that reach past the C ABI.
inline constexpr const char* kSineId = "kivel.test.sine";
inline constexpr const char* kSlotsId = "kivel.test.slots";
inline constexpr const char* kThrowerId = "kivel.test.thrower";
inline constexpr const char* kEditorId = "kivel.test.editor";

// What the fake editor does and saw; in-process only, reset by each test.
struct EditorProbe {
  double scale = 1.0;
  bool fail_spawn = false;   // register the frame timer, then give up
  bool throw_spawn = false;
  bool throw_frame = false;
  std::vector<unsigned long> parents;
  std::vector<std::string> refusals;
  int windows = 0;  // open now
  int opened = 0;
  int frames = 0;
  int fd_events = 0;
  int shows = 0;
  int hides = 0;
  int wake_fd = -1;  // the write end of the open window's pipe
  // A frame that asks for a restart: through the framework, or straight from the host record as
  // a call made from our own code.
  enum class Restart { none, through_framework, direct } restart_in_frame = Restart::none;
  std::uint32_t latency = 0;  // reported by the next activation
  bool in_frame = false;
  bool destroyed_in_frame = false;
};
EditorProbe& editor_probe();

}  // namespace kivel::clap::testing
