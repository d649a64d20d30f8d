#pragma once
// One note as a client writes it: a pitch number or a note name, a start and a length each in
// ticks or in quarter-note beats, and a velocity (100 when left out).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "kivel/json/record.hpp"
#include "kivel/midi/song.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::midi_studio {

struct NoteInput {
  std::optional<std::uint8_t> pitch;
  std::optional<std::string> name;
  std::optional<std::uint64_t> start_tick;
  std::optional<double> start_beat;
  std::optional<std::uint64_t> len_tick;
  std::optional<double> len_beat;
  std::uint8_t velocity = 100;

  static const json::Record<NoteInput>& record();
  static const schema::TypeInfo& schema_type();
  // One element of a note list, by the record's table.
  static json::Result<NoteInput> read(json::Value&& value);

  // The note at the song's resolution: pitch before name, ticks before beats (beats rounded
  // half away from zero, negatives as 0, saturating), length above 0, ending by kMaxTick,
  // velocity brought into 1..127. Fails with the first failing step's text.
  [[nodiscard]] std::expected<midi::Note, std::string> to_note(std::uint16_t ppq) const;
};

}  // namespace kivel::midi_studio
