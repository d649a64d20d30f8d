// The structure tools: set_tempo, set_time_sig, add_track, remove_track, clear.
#include "kivel/midi_studio/midi_tools/tools/structure.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "kivel/midi_studio/midi_tools/tools/input.hpp"
#include "kivel/schema/tool_input.hpp"
#include "midi_tools/tool_kit.hpp"
#include "published_texts.hpp"

namespace kivel::midi_studio {

namespace {

// Serves the tools that change a song's tempo, meter and list of tracks. Each tool with input has
// a field table for reading its arguments, a body function for its schema, and a handler, which an
// ops constant at the end joins to the published name and description. Handlers refuse bad input
// with a text before they touch the song. Each edit is made under song.mutex and followed by
// changed(), and the reply is a summary built before the lock is released.
constexpr json::Field<SetTempoInput> kSetTempoFields[] = {json::field<&SetTempoInput::bpm>("bpm")};
constexpr json::Record<SetTempoInput> kSetTempoRecord{"SetTempoInput", kSetTempoFields};

constexpr json::Field<SetTimeSigInput> kSetTimeSigFields[] = {
    json::field<&SetTimeSigInput::numerator>("numerator"),
    json::field<&SetTimeSigInput::denominator>("denominator"),
};
constexpr json::Record<SetTimeSigInput> kSetTimeSigRecord{"SetTimeSigInput", kSetTimeSigFields};

// Only the channel may be left out. add_track_body states the same in the schema, so a change to
// either needs the same change in the other.
constexpr json::Field<AddTrackInput> kAddTrackFields[] = {
    json::field<&AddTrackInput::name>("name"),
    json::field<&AddTrackInput::channel>("channel").optional(),
};
constexpr json::Record<AddTrackInput> kAddTrackRecord{"AddTrackInput", kAddTrackFields};

constexpr json::Field<RemoveTrackInput> kRemoveTrackFields[] = {json::field<&RemoveTrackInput::track>("track")};
constexpr json::Record<RemoveTrackInput> kRemoveTrackRecord{"RemoveTrackInput", kRemoveTrackFields};

json::Value set_tempo_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_required_property(s, "bpm", false, false, described(schema::f64_schema(), texts::kSetTempoInputBpm));
  return s;
}
json::Value set_time_sig_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_required_property(s, "numerator", false, false, described(schema::u8_schema(), texts::kSetTimeSigInputNumerator));
  schema::add_required_property(s, "denominator", false, false, described(schema::u8_schema(), texts::kSetTimeSigInputDenominator));
  return s;
}
json::Value add_track_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_required_property(s, "name", false, false, described(schema::string_schema(), texts::kAddTrackInputName));
  schema::add_optional_property(s, "channel", true, false, described_optional(schema::u8_schema(), texts::kAddTrackInputChannel));
  return s;
}
json::Value remove_track_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_required_property(s, "track", false, false, described(schema::u64_schema(), texts::kRemoveTrackInputTrack));
  return s;
}

// Links the input type's name to the function that builds its schema; schema_type() below hands
// out a reference to this constant.
constexpr schema::TypeInfo kSetTempoType{"SetTempoInput", "kivel::midi_studio::SetTempoInput",
                                         schema::TypeInfo::Kind::named, &set_tempo_body};
constexpr schema::TypeInfo kSetTimeSigType{"SetTimeSigInput", "kivel::midi_studio::SetTimeSigInput",
                                           schema::TypeInfo::Kind::named, &set_time_sig_body};
constexpr schema::TypeInfo kAddTrackType{"AddTrackInput", "kivel::midi_studio::AddTrackInput",
                                         schema::TypeInfo::Kind::named, &add_track_body};
constexpr schema::TypeInfo kRemoveTrackType{"RemoveTrackInput", "kivel::midi_studio::RemoveTrackInput",
                                            schema::TypeInfo::Kind::named, &remove_track_body};

ToolResult set_tempo(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<SetTempoInput>(std::move(arguments), "set_tempo");
  if (!in) return std::unexpected(std::move(in.error()));
  // A Standard MIDI File stores the tempo as microseconds per quarter note; this range keeps
  // every exported tempo a real one.
  if (!(in->bpm >= 1.0 && in->bpm <= 1000.0)) {
    return std::unexpected(fmt::format("bpm must be between 1 and 1000, got {}", in->bpm));
  }
  std::lock_guard lock(song.mutex);
  song.song.bpm = in->bpm;
  song.changed();
  return song_summary(song.song, song.digest());
}

// Checks both numbers before either is stored, so a good numerator with a bad denominator, such as
// 6 over 5, leaves the old meter whole.
ToolResult set_time_sig(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<SetTimeSigInput>(std::move(arguments), "set_time_sig");
  if (!in) return std::unexpected(std::move(in.error()));
  if (in->numerator < 1 || in->numerator > 32) return std::unexpected(std::string("numerator must be 1–32"));
  const std::uint8_t d = in->denominator;
  // Only these powers of two pass; 1 and 64 are refused. The list is written again in the error
  // text and in the published descriptions.
  if (d != 2 && d != 4 && d != 8 && d != 16 && d != 32) {
    return std::unexpected(std::string("denominator must be one of 2, 4, 8, 16, 32"));
  }
  std::lock_guard lock(song.mutex);
  song.song.numerator = in->numerator;
  song.song.denominator = d;
  song.changed();
  return song_summary(song.song, song.digest());
}

// A song holds at most this many tracks, so that it always fits a format 1 file.
constexpr std::size_t kMaxTracks = 65'534;

// Appends the new track, so the indices of the earlier tracks stay valid and the new index is the
// old track count.
ToolResult add_track(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<AddTrackInput>(std::move(arguments), "add_track");
  if (!in) return std::unexpected(std::move(in.error()));
  std::lock_guard lock(song.mutex);
  // An omitted channel skips this test, since the default worked out below cannot exceed 15.
  if (in->channel && *in->channel > 15) return std::unexpected(std::string("channel must be 0–15"));
  auto& tracks = song.song.tracks;
  // The limit is spelled out in the text, so it has to be changed along with kMaxTracks.
  if (tracks.size() >= kMaxTracks) return std::unexpected(std::string("a song holds at most 65534 tracks"));
  // Without a given channel, the number of tracks already present is used, capped at 15: the first
  // track gets 0, the fourth 3, and the twentieth 15. The cap is applied before the narrowing
  // cast, which would otherwise turn 256 into 0.
  const auto channel = in->channel ? *in->channel : static_cast<std::uint8_t>(std::min<std::size_t>(tracks.size(), 15));
  // The values follow the order of the Track members: name, an empty note list, channel. The name
  // is moved out of the input, so in->name must not be read after this.
  tracks.push_back(midi::Track{std::move(in->name), {}, channel});
  song.changed();
  return song_summary(song.song, song.digest());
}

// Removes the track together with its notes. Later tracks move down by one: with tracks 0, 1 and
// 2, removing 1 makes the old 2 the new 1, so a caller's remembered indices may no longer fit.
ToolResult remove_track(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<RemoveTrackInput>(std::move(arguments), "remove_track");
  if (!in) return std::unexpected(std::move(in.error()));
  std::lock_guard lock(song.mutex);
  auto& tracks = song.song.tracks;
  // This also refuses every index when the song has no tracks. The last remaining track may be
  // removed, which leaves an empty list.
  if (in->track >= tracks.size()) return std::unexpected(no_track_text(in->track, tracks.size()));
  tracks.erase(tracks.begin() + static_cast<std::ptrdiff_t>(in->track));
  song.changed();
  return song_summary(song.song, song.digest());
}

// Ignores its arguments entirely, so it has no input to refuse. Only the track list is emptied;
// bpm, meter and ppq stay. A song that is already empty still goes through changed().
ToolResult clear(SharedSong& song, json::Value&&) {
  std::lock_guard lock(song.mutex);
  song.song.tracks.clear();
  song.changed();
  return song_summary(song.song, song.digest());
}

}  // namespace

// These accessors give code outside this file a way to the tables above, which have internal
// linkage. The references stay valid for the whole run, as the constants have static storage.
const json::Record<SetTempoInput>& SetTempoInput::record() { return kSetTempoRecord; }
const schema::TypeInfo& SetTempoInput::schema_type() { return kSetTempoType; }
const json::Record<SetTimeSigInput>& SetTimeSigInput::record() { return kSetTimeSigRecord; }
const schema::TypeInfo& SetTimeSigInput::schema_type() { return kSetTimeSigType; }
const json::Record<AddTrackInput>& AddTrackInput::record() { return kAddTrackRecord; }
const schema::TypeInfo& AddTrackInput::schema_type() { return kAddTrackType; }
const json::Record<RemoveTrackInput>& RemoveTrackInput::record() { return kRemoveTrackRecord; }
const schema::TypeInfo& RemoveTrackInput::schema_type() { return kRemoveTrackType; }

// The handler and the schema function must belong to the same input type, since the schema tells
// callers what the handler will parse.
const SongToolOps kSetTempoOps{"set_tempo", texts::kSetTempoDescription, &schema_of<SetTempoInput>, &set_tempo};
const SongToolOps kSetTimeSigOps{"set_time_sig", texts::kSetTimeSigDescription, &schema_of<SetTimeSigInput>, &set_time_sig};
const SongToolOps kAddTrackOps{"add_track", texts::kAddTrackDescription, &schema_of<AddTrackInput>, &add_track};
const SongToolOps kRemoveTrackOps{"remove_track", texts::kRemoveTrackDescription, &schema_of<RemoveTrackInput>,
                                  &remove_track};
// There is no input type for this tool, so the shared empty schema takes the place of schema_of.
const SongToolOps kClearOps{"clear", texts::kClearDescription, &empty_input_schema, &clear};

}  // namespace kivel::midi_studio
