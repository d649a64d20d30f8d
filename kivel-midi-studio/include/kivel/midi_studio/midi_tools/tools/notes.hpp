/*
 * Plain carriers between the JSON arguments and the note tools: parse_tool_input fills one through
 * its record() table, and tool_input_schema publishes its schema_type().
 */
#pragma once
// Input records of the note tools: add_notes, transpose, quantize.

#include <cstdint>
#include <optional>
#include <vector>

#include "kivel/json/record.hpp"
#include "kivel/midi_studio/midi_tools/tools/note_input.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::midi_studio {

struct AddNotesInput {
  std::uint64_t track = 0;
  // Kept as the client wrote them, in ticks or beats, because NoteInput::to_note needs the song's
  // ppq to turn them into midi::Note.
  std::vector<NoteInput> notes;
  static const json::Record<AddNotesInput>& record();
  static const schema::TypeInfo& schema_type();
};

struct TransposeInput {
  std::optional<std::uint64_t> track;
  std::int32_t semitones = 0;
  static const json::Record<TransposeInput>& record();
  static const schema::TypeInfo& schema_type();
};

struct QuantizeInput {
  std::optional<std::uint64_t> track;
  std::uint64_t grid_ticks = 0;
  static const json::Record<QuantizeInput>& record();
  static const schema::TypeInfo& schema_type();
};

}  // namespace kivel::midi_studio
