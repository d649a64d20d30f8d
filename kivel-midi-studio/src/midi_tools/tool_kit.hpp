#pragma once
// How the per-song tools are built: one class, SongTool, holding the song's handle and a pointer
// to a static operation table (name, description, schema, call) that each tool module defines.

#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "kivel/json/value.hpp"
#include "kivel/midi_studio/midi_tools/mod.hpp"
#include "kivel/midi_studio/midi_tools/tools/input.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::midi_studio {

struct SongToolOps {
  std::string_view name;
  std::string_view description;
  json::Value (*schema)();
  // Takes the arguments over; an operation that changes the song calls SharedSong::changed
  // before it lets the song go.
  ToolResult (*call)(SharedSong& song, json::Value&& arguments);
};

class SongTool final : public MidiTool {
public:
  SongTool(const SongToolOps& ops, SongHandle song) : ops_(&ops), song_(std::move(song)) {}
  [[nodiscard]] MidiToolDefinition definition() const override {
    return {std::string(ops_->name), std::string(ops_->description), ops_->schema()};
  }
  // Arguments the caller keeps are read from a copy.
  ToolResult call(const json::Value& arguments) const override { return ops_->call(*song_, json::Value(arguments)); }
  ToolResult call(json::Value&& arguments) const override { return ops_->call(*song_, std::move(arguments)); }

private:
  const SongToolOps* ops_;
  SongHandle song_;
};

// A tool's schema operation for input record R.
template <class R>
json::Value schema_of() {
  return tool_input_schema<R>();
}

// The schema of the tools without input: {"additionalProperties": false, "properties": {}, "type": "object"}.
json::Value empty_input_schema();

// A property's schema: the type's schema with its description; the optional form also admits
// null and defaults to it.
json::Value described(json::Value type_schema, std::string_view description);
json::Value described_optional(json::Value type_schema, std::string_view description);

// The tool modules' operation tables.
extern const SongToolOps kInspectSongOps, kClearOps, kSetTempoOps, kSetTimeSigOps, kAddTrackOps, kRemoveTrackOps,
    kAddNotesOps, kTransposeOps, kQuantizeOps, kExportMidOps, kImportMidOps;

}  // namespace kivel::midi_studio
