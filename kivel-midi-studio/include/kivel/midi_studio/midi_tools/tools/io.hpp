#pragma once
// Input records of the MIDI file tools: export_mid, import_mid.

#include <optional>
#include <string>

#include "kivel/json/record.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::midi_studio {

struct ExportMidInput {
  std::optional<std::string> path;
  static const json::Record<ExportMidInput>& record();
  static const schema::TypeInfo& schema_type();
};

struct ImportMidInput {
  std::string path;
  static const json::Record<ImportMidInput>& record();
  static const schema::TypeInfo& schema_type();
};

// Files larger than this are not imported.
inline constexpr std::uint64_t kMaxMidiFileBytes = 16U << 20;

}  // namespace kivel::midi_studio
