#include <algorithm>

#include <fmt/format.h>

#include "kivel/midi_studio/midi_tools/mod.hpp"
#include "kivel/schema/generator.hpp"
#include "kivel/schema/tool_input.hpp"
#include "midi_tools/tool_kit.hpp"

namespace kivel::midi_studio {

void SongToolTable::insert(std::unique_ptr<MidiTool> tool) {
  if (tool == nullptr) return;
  std::string name = tool->definition().name;
  tools_.insert_or_assign(std::move(name), std::move(tool));
}

bool SongToolTable::erase(std::string_view name) {
  auto it = tools_.find(name);
  if (it == tools_.end()) return false;
  tools_.erase(it);
  return true;
}

const MidiTool* SongToolTable::find(std::string_view name) const {
  auto it = tools_.find(name);
  return it == tools_.end() ? nullptr : it->second.get();
}

std::vector<std::string> SongToolTable::names() const {
  std::vector<std::string> out;
  out.reserve(tools_.size());
  for (const auto& [name, tool] : tools_) out.push_back(name);
  return out;
}

SongToolTable midi_tool_registry(const SongHandle& song) {
  SongToolTable table;
  for (const SongToolOps* ops : {&kInspectSongOps, &kSetTempoOps, &kSetTimeSigOps, &kAddTrackOps, &kRemoveTrackOps,
                                 &kClearOps, &kAddNotesOps, &kTransposeOps, &kQuantizeOps, &kExportMidOps, &kImportMidOps}) {
    table.insert(std::make_unique<SongTool>(*ops, song));
  }
  return table;
}

namespace {

json::Value summary_of(const midi::Song& song, std::uint64_t bars, std::uint64_t end_tick, std::uint64_t note_count) {
  json::Array tracks;
  tracks.reserve(song.tracks.size());
  for (std::size_t i = 0; i < song.tracks.size(); ++i) {
    const midi::Track& t = song.tracks[i];
    tracks.push_back(json::Value(json::Object{{"channel", json::Value(t.channel)},
                                              {"index", json::Value(static_cast<std::uint64_t>(i))},
                                              {"name", json::Value(t.name)},
                                              {"note_count", json::Value(static_cast<std::uint64_t>(t.notes.size()))}}));
  }
  return json::Value(json::Object{
      {"length_bars", json::Value(bars)},
      {"length_ticks", json::Value(end_tick)},
      {"note_count", json::Value(note_count)},
      {"ppq", json::Value(song.ppq)},
      {"tempo_bpm", json::Value(song.bpm)},
      {"time_sig", json::Value(json::Array{json::Value(song.numerator), json::Value(song.denominator)})},
      {"tracks", json::Value(std::move(tracks))},
  });
}

}  // namespace

json::Value song_summary(const midi::Song& song) {
  return summary_of(song, song.bar_count(), song.end_tick(), song.note_count());
}

json::Value song_summary(const midi::Song& song, const SongDigest& digest) {
  return summary_of(song, digest.bar_count(song), digest.end_tick, digest.note_count);
}

json::Value tool_listing_entry(MidiToolDefinition definition) {
  json::Object o;
  o.insert("name", json::Value(std::move(definition.name)));
  o.insert("description", json::Value(std::move(definition.description)));
  o.insert("inputSchema", std::move(definition.input_schema));
  return json::Value(std::move(o));
}

std::string no_track_text(std::uint64_t index, std::size_t count) {
  return fmt::format("no track {} (song has {})", index, count);
}

json::Value empty_input_schema() {
  return json::Value(json::Object{{"additionalProperties", json::Value(false)},
                                  {"properties", json::Value(json::Object{})},
                                  {"type", json::Value("object")}});
}

json::Value described(json::Value type_schema, std::string_view description) {
  schema::add_schema_description(type_schema, description);
  return type_schema;
}

json::Value described_optional(json::Value type_schema, std::string_view description) {
  json::Value s = schema::optional_schema(std::move(type_schema));
  schema::add_schema_description(s, description);
  schema::add_schema_default(s, json::Value(nullptr));
  return s;
}

}  // namespace kivel::midi_studio
