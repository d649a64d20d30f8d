#pragma once
// The services of a running plug-in session that the bridge tools use. The plug-in implements
// this interface and hands it over when it registers its instance; tests use a fake.

#include <expected>
#include <string>
#include <string_view>

#include "kivel/spec/spec.hpp"

namespace kivel::mcp_bridge {

struct SavedPreset {
  std::string path;  // the written file
  std::string name;  // the cleaned name it was saved under
  bool instrument = false;
  bool replaced = false;  // a file of that name stood there before
};

class LiveSession {
public:
  virtual ~LiveSession() = default;
  // A full copy of the live spec, taken under the session's lock (held only for the copy).
  [[nodiscard]] virtual spec::KivelSpec snapshot() const = 0;
  // The live spec has a synth section.
  [[nodiscard]] virtual bool is_synth() const = 0;
  // Applies the spec in the committing form: automate-all, compile, publish, undo history,
  // persist. The error is the display text of a compile or publish failure; the live session is
  // then unchanged.
  virtual std::expected<void, std::string> apply(spec::KivelSpec spec) = 0;
  // Saves the live session as a preset under the cleaned name into the folder.
  virtual std::expected<SavedPreset, std::string> save_preset(const std::string& folder, std::string_view name) = 0;
  // The user preset folder.
  [[nodiscard]] virtual std::string preset_folder() const = 0;
};

}  // namespace kivel::mcp_bridge
