// The note tools: add_notes, transpose, quantize.
#include "kivel/midi_studio/midi_tools/tools/notes.hpp"

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "kivel/json/read.hpp"
#include "kivel/midi_studio/midi_tools/tools/input.hpp"
#include "kivel/schema/tool_input.hpp"
#include "midi_tools/tool_kit.hpp"
#include "published_texts.hpp"

namespace kivel::midi_studio {

namespace {

// Turns JSON tool calls into edits of one shared song's notes. For each tool, a field table drives
// the reading of the arguments, a body function builds the matching input schema, and an ops
// constant at the end of the file ties both to the handler. A handler parses its input, takes
// song.mutex, checks everything that could be refused, and only then edits, so a refused call
// leaves the song as it was. After the edit it calls changed() and then builds its reply from the
// song and its digest, still under the lock.
constexpr json::Field<AddNotesInput> kAddNotesFields[] = {
    json::field<&AddNotesInput::track>("track"),
    json::field<&AddNotesInput::notes, json::list_of<&NoteInput::read>>("notes"),
};
constexpr json::Record<AddNotesInput> kAddNotesRecord{"AddNotesInput", kAddNotesFields};

constexpr json::Field<TransposeInput> kTransposeFields[] = {
    json::field<&TransposeInput::track>("track").optional(),
    json::field<&TransposeInput::semitones>("semitones"),
};
constexpr json::Record<TransposeInput> kTransposeRecord{"TransposeInput", kTransposeFields};

constexpr json::Field<QuantizeInput> kQuantizeFields[] = {
    json::field<&QuantizeInput::track>("track").optional(),
    json::field<&QuantizeInput::grid_ticks>("grid_ticks"),
};
constexpr json::Record<QuantizeInput> kQuantizeRecord{"QuantizeInput", kQuantizeFields};

// The property names and the required or optional choice repeat what kAddNotesFields says for
// reading, so the two must change together. This body alone in the file uses the generator, to
// describe the list of NoteInput elements.
json::Value add_notes_body(schema::Generator& g) {
  json::Value s = schema::object_schema({}, false);
  schema::add_required_property(s, "track", false, false, described(schema::u64_schema(), texts::kAddNotesInputTrack));
  schema::add_required_property(s, "notes", false, false, described(g.list_of(NoteInput::schema_type()), texts::kAddNotesInputNotes));
  return s;
}
json::Value transpose_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_optional_property(s, "track", true, false, described_optional(schema::u64_schema(), texts::kTransposeInputTrack));
  schema::add_required_property(s, "semitones", false, false, described(schema::i32_schema(), texts::kTransposeInputSemitones));
  return s;
}
json::Value quantize_body(schema::Generator&) {
  json::Value s = schema::object_schema({}, false);
  schema::add_optional_property(s, "track", true, false, described_optional(schema::u64_schema(), texts::kQuantizeInputTrack));
  schema::add_required_property(s, "grid_ticks", false, false, described(schema::uint64_schema(), texts::kQuantizeInputGridTicks));
  return s;
}

// The body is kept as a function pointer, so defining this constant builds no JSON.
constexpr schema::TypeInfo kAddNotesType{"AddNotesInput", "kivel::midi_studio::AddNotesInput",
                                         schema::TypeInfo::Kind::named, &add_notes_body};
constexpr schema::TypeInfo kTransposeType{"TransposeInput", "kivel::midi_studio::TransposeInput",
                                          schema::TypeInfo::Kind::named, &transpose_body};
constexpr schema::TypeInfo kQuantizeType{"QuantizeInput", "kivel::midi_studio::QuantizeInput",
                                         schema::TypeInfo::Kind::named, &quantize_body};

// Orders notes by start tick, then by pitch; the stable sort leaves full ties in the order they
// had. For example, (480, 64), (0, 60), (480, 60) becomes (0, 60), (480, 60), (480, 64).
void sort_by_start_then_pitch(std::vector<midi::Note>& notes) {
  if (notes.size() < 2) return;
  std::stable_sort(notes.begin(), notes.end(), [](const midi::Note& a, const midi::Note& b) {
    return a.start_tick != b.start_tick ? a.start_tick < b.start_tick : a.pitch < b.pitch;
  });
}

// Adds a batch as a whole or not at all, and leaves the track sorted by start and pitch.
ToolResult add_notes(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<AddNotesInput>(std::move(arguments), "add_notes");
  if (!in) return std::unexpected(std::move(in.error()));
  std::lock_guard lock(song.mutex);
  auto& tracks = song.song.tracks;
  if (in->track >= tracks.size()) return std::unexpected(no_track_text(in->track, tracks.size()));
  const std::uint64_t held = song.song.note_count();
  // The min keeps the unsigned subtraction from wrapping when the song already holds more than the
  // limit; the room is then 0 and any non-empty batch is refused. Subtracting rather than adding
  // also avoids a sum that could overflow.
  if (in->notes.size() > kMaxNotesPerSong - std::min(held, kMaxNotesPerSong)) {
    return std::unexpected(fmt::format("a song holds at most {} notes: it has {}, the batch adds {}", kMaxNotesPerSong,
                                       held, in->notes.size()));
  }
  std::vector<midi::Note> converted;
  converted.reserve(in->notes.size());
  // Converts into a separate vector first, so a bad note at index 3 leaves the track without notes
  // 0 to 2 as well. The conversion needs the song's ppq, which is read under the lock.
  for (std::size_t i = 0; i < in->notes.size(); ++i) {
    auto note = in->notes[i].to_note(song.song.ppq);
    if (!note) return std::unexpected(fmt::format("note {}: {}", i, note.error()));
    converted.push_back(*note);
  }
  auto& notes = tracks[in->track].notes;
  // Only the new notes need sorting; merging them in keeps the earlier ones first among equals.
  const std::size_t before = notes.size();
  sort_by_start_then_pitch(converted);
  notes.insert(notes.end(), converted.begin(), converted.end());
  const auto less = [](const midi::Note& a, const midi::Note& b) {
    return a.start_tick != b.start_tick ? a.start_tick < b.start_tick : a.pitch < b.pitch;
  };
  // inplace_merge requires both halves to be sorted by the same comparison. The new half was just
  // sorted, but the notes already held may be in another order, and then the whole track is sorted
  // instead.
  if (std::is_sorted(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(before), less)) {
    std::inplace_merge(notes.begin(), notes.begin() + static_cast<std::ptrdiff_t>(before), notes.end(), less);
  } else {
    sort_by_start_then_pitch(notes);
  }
  song.changed();
  // The batch was copied into the track, not moved out, so converted still has its full size here.
  return json::Value(json::Object{{"added", json::Value(static_cast<std::uint64_t>(converted.size()))},
                                  {"song", song_summary(song.song, song.digest())}});
}

// Shifts one track, or all of them when no track is given. There is no need to sort again: every
// kept note moves by the same amount, so pitch order within a start tick stays as it was.
ToolResult transpose(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<TransposeInput>(std::move(arguments), "transpose");
  if (!in) return std::unexpected(std::move(in.error()));
  std::lock_guard lock(song.mutex);
  auto& tracks = song.song.tracks;
  if (in->track && *in->track >= tracks.size()) return std::unexpected(no_track_text(*in->track, tracks.size()));
  std::uint64_t dropped = 0;
  auto shift = [&](midi::Track& t) {
    const auto kept = std::remove_if(t.notes.begin(), t.notes.end(), [&](midi::Note& n) {
      // The sum is taken in 64 bits so that a huge shift cannot wrap back into range. Pitch 120
      // shifted by 10 gives 130 and is dropped; pitch 5 shifted by -5 gives 0 and stays.
      const std::int64_t p = static_cast<std::int64_t>(n.pitch) + in->semitones;
      if (p < 0 || p > 127) return true;
      n.pitch = static_cast<std::uint8_t>(p);
      return false;
    });
    // Counted before the erase, which invalidates kept; the total runs over every track shifted.
    dropped += static_cast<std::uint64_t>(t.notes.end() - kept);
    t.notes.erase(kept, t.notes.end());
  };
  if (in->track) {
    shift(tracks[*in->track]);
  } else {
    for (auto& t : tracks) shift(t);
  }
  song.changed();
  return json::Value(json::Object{{"dropped", json::Value(dropped)}, {"song", song_summary(song.song, song.digest())}});
}

ToolResult quantize(SharedSong& song, json::Value&& arguments) {
  auto in = parse_tool_input<QuantizeInput>(std::move(arguments), "quantize");
  if (!in) return std::unexpected(std::move(in.error()));
  const std::uint64_t g = in->grid_ticks;
  // A zero grid would make the remainder in snapped a division by zero.
  if (g == 0) return std::unexpected(std::string("grid_ticks must be > 0"));
  if (g > midi::kMaxTick) return std::unexpected(fmt::format("grid_ticks must be at most {}", midi::kMaxTick));
  std::lock_guard lock(song.mutex);
  auto& tracks = song.song.tracks;
  if (in->track && *in->track >= tracks.size()) return std::unexpected(no_track_text(*in->track, tracks.size()));
  const std::uint64_t h = g / 2;
  // Adds half a grid and cuts down to a multiple, so a halfway start goes up. With a grid of 120,
  // start 59 becomes 0 and start 60 becomes 120.
  auto snapped = [&](std::uint64_t s) { return (s + h) - ((s + h) % g); };
  const std::size_t first = in->track ? *in->track : 0;
  // The half-open range covers one track or all of them, so the check and the move below run over
  // the same notes.
  const std::size_t last = in->track ? *in->track + 1 : tracks.size();
  // Every note is checked before the first one moves, so a refused snap changes nothing.
  for (std::size_t t = first; t < last; ++t) {
    for (const midi::Note& n : tracks[t].notes) {
      const std::uint64_t s = snapped(n.start_tick);
      // The first test must come before the subtraction, which would wrap if s were past the
      // limit. Lengths are not changed, so a later start also moves the note's end.
      if (s > midi::kMaxTick || n.len_tick > midi::kMaxTick - s) {
        return std::unexpected(fmt::format("quantize would end a note past tick {}", midi::kMaxTick));
      }
    }
  }
  for (std::size_t t = first; t < last; ++t) {
    for (midi::Note& n : tracks[t].notes) n.start_tick = snapped(n.start_tick);
    // Snapping can bring different starts together. With a grid of 120, starts 10 (pitch 67) and
    // 20 (pitch 60) both become 0, and pitch 60 must then come first.
    sort_by_start_then_pitch(tracks[t].notes);
  }
  song.changed();
  return song_summary(song.song, song.digest());
}

}  // namespace

const json::Record<AddNotesInput>& AddNotesInput::record() { return kAddNotesRecord; }
const schema::TypeInfo& AddNotesInput::schema_type() { return kAddNotesType; }
const json::Record<TransposeInput>& TransposeInput::record() { return kTransposeRecord; }
const schema::TypeInfo& TransposeInput::schema_type() { return kTransposeType; }
const json::Record<QuantizeInput>& QuantizeInput::record() { return kQuantizeRecord; }
const schema::TypeInfo& QuantizeInput::schema_type() { return kQuantizeType; }

// The name here is repeated in the handler's parse_tool_input call; keep the two the same.
const SongToolOps kAddNotesOps{"add_notes", texts::kAddNotesDescription, &schema_of<AddNotesInput>, &add_notes};
const SongToolOps kTransposeOps{"transpose", texts::kTransposeDescription, &schema_of<TransposeInput>, &transpose};
const SongToolOps kQuantizeOps{"quantize", texts::kQuantizeDescription, &schema_of<QuantizeInput>, &quantize};

}  // namespace kivel::midi_studio
