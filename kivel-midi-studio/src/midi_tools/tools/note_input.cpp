#include "kivel/midi_studio/midi_tools/tools/note_input.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "kivel/json/error.hpp"
#include "kivel/schema/tool_input.hpp"
#include "midi_tools/tool_kit.hpp"
#include "published_texts.hpp"

namespace kivel::midi_studio {

namespace {

constexpr json::Field<NoteInput> kFields[] = {
    json::field<&NoteInput::pitch>("pitch").optional(),
    json::field<&NoteInput::name>("name").optional(),
    json::field<&NoteInput::start_tick>("start_tick").optional(),
    json::field<&NoteInput::start_beat>("start_beat").optional(),
    json::field<&NoteInput::len_tick>("len_tick").optional(),
    json::field<&NoteInput::len_beat>("len_beat").optional(),
    json::field<&NoteInput::velocity>("velocity").defaulted(),
};
constexpr json::Record<NoteInput> kRecord{"NoteInput", kFields, json::UnknownFields::skip};

json::Value body(schema::Generator&) {
  json::Value s = schema::object_schema(texts::kNoteInputDoc, false);
  schema::add_optional_property(s, "pitch", true, false, described_optional(schema::u8_schema(), texts::kNoteInputPitch));
  schema::add_optional_property(s, "name", true, false, described_optional(schema::string_schema(), texts::kNoteInputName));
  schema::add_optional_property(s, "start_tick", true, false, described_optional(schema::uint64_schema(), texts::kNoteInputStartTick));
  schema::add_optional_property(s, "start_beat", true, false, described_optional(schema::f64_schema(), texts::kNoteInputStartBeat));
  schema::add_optional_property(s, "len_tick", true, false, described_optional(schema::uint64_schema(), texts::kNoteInputLenTick));
  schema::add_optional_property(s, "len_beat", true, false, described_optional(schema::f64_schema(), texts::kNoteInputLenBeat));
  json::Value velocity = described(schema::u8_schema(), texts::kNoteInputVelocity);
  schema::add_schema_default(velocity, json::Value(100));
  schema::add_required_property(s, "velocity", true, false, std::move(velocity));
  return s;
}

constexpr schema::TypeInfo kType{"NoteInput", "kivel::midi_studio::NoteInput", schema::TypeInfo::Kind::named, &body};

// Beats at the song's resolution: negatives and NaN are 0, halves round away from zero, and a
// value past the largest tick count saturates.
std::uint64_t beats_to_ticks(double beats, std::uint16_t ppq) {
  if (!(beats > 0.0)) return 0;
  const double ticks = std::round(beats * static_cast<double>(ppq));
  if (ticks >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(ticks);
}

}  // namespace

const json::Record<NoteInput>& NoteInput::record() { return kRecord; }
const schema::TypeInfo& NoteInput::schema_type() { return kType; }
json::Result<NoteInput> NoteInput::read(json::Value&& value) { return json::read_record(kRecord, std::move(value)); }

std::expected<midi::Note, std::string> NoteInput::to_note(std::uint16_t ppq) const {
  midi::Note note;
  if (pitch) {
    if (*pitch > 127) return std::unexpected(fmt::format("pitch {} out of range (0–127)", *pitch));
    note.pitch = *pitch;
  } else if (name) {
    const auto parsed = midi::parse_note_name(*name);
    if (!parsed) return std::unexpected(fmt::format("unparseable note name {}", json::debug_quote(*name)));
    note.pitch = *parsed;
  } else {
    return std::unexpected(std::string("note needs `pitch` or `name`"));
  }
  if (start_tick) {
    note.start_tick = *start_tick;
  } else if (start_beat) {
    // A note before the song's start would be moved to beat 0 unseen: refuse it instead.
    if (!(*start_beat >= 0.0) || !std::isfinite(*start_beat)) {
      return std::unexpected(fmt::format("start_beat must be a finite number ≥ 0, got {}", *start_beat));
    }
    note.start_tick = beats_to_ticks(*start_beat, ppq);
  } else {
    return std::unexpected(std::string("note needs `start_tick` or `start_beat`"));
  }
  if (len_tick) {
    note.len_tick = *len_tick;
  } else if (len_beat) {
    note.len_tick = beats_to_ticks(*len_beat, ppq);
  } else {
    return std::unexpected(std::string("note needs `len_tick` or `len_beat`"));
  }
  if (note.len_tick == 0) return std::unexpected(std::string("note length must be > 0"));
  if (note.start_tick > midi::kMaxTick || note.len_tick > midi::kMaxTick - note.start_tick) {
    return std::unexpected(fmt::format("note ends past tick {}", midi::kMaxTick));
  }
  note.velocity = velocity == 0 ? 1 : velocity > 127 ? 127 : velocity;
  return note;
}

}  // namespace kivel::midi_studio
