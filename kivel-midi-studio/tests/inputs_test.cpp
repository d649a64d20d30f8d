// Reading tool arguments into the input records, in object and array form.
#include <gtest/gtest.h>

#include "kivel/midi_studio/midi_tools/tools/input.hpp"
#include "kivel/midi_studio/midi_tools/tools/io.hpp"
#include "kivel/midi_studio/midi_tools/tools/notes.hpp"
#include "kivel/midi_studio/midi_tools/tools/structure.hpp"
#include "support.hpp"

namespace kivel::midi_studio {
namespace {

using test::J;

// Checks how parse_tool_input turns JSON arguments into typed input records, and the exact words
// of its refusals. `error_of` parses into one record type and returns the error, or "read" when
// parsing succeeds, so an input accepted by mistake shows as a mismatch in the table of failures.
// The second test reads fields back from good input in object and array form. No song is involved:
// these are rules about shape and range alone.
template <class R>
std::string error_of(std::string_view tool, std::string_view arguments) {
  auto r = parse_tool_input<R>(J(arguments), tool);
  return r ? std::string("read") : r.error();
}

// A value of the wrong JSON kind is an "invalid type", while an integer of the right kind that
// does not fit is an "invalid value": -1 for an unsigned field, or 300 where 8 bits end at 255.
TEST(ToolInputs, FailureTexts) {
  struct Case {
    std::string text;
    std::string expected;
  };
  // Some rules are easy to miss here. A number written 3.0 is not an integer, though it is whole.
  // Null is refused for a required field and also for velocity, which may be left out but not be
  // null. Member names are case-sensitive, so "Track" leaves `track` missing, and with several
  // fields missing the first is named. Arrays that are too short and too long get different texts.
  const Case cases[] = {
      {error_of<SetTempoInput>("set_tempo", R"({"bpm":"fast"})"),
       "set_tempo: invalid input — invalid type: string \"fast\", expected f64"},
      {error_of<SetTempoInput>("set_tempo", "null"), "set_tempo: invalid input — invalid type: null, expected struct SetTempoInput"},
      {error_of<TransposeInput>("transpose", R"({"semitones":3.0})"),
       "transpose: invalid input — invalid type: floating point `3.0`, expected i32"},
      {error_of<TransposeInput>("transpose", R"({"semitones":3,"track":3.0})"),
       "transpose: invalid input — invalid type: floating point `3.0`, expected usize"},
      {error_of<QuantizeInput>("quantize", R"({"grid_ticks":-1})"),
       "quantize: invalid input — invalid value: integer `-1`, expected usize"},
      {error_of<SetTimeSigInput>("set_time_sig", R"({"numerator":300,"denominator":4})"),
       "set_time_sig: invalid input — invalid value: integer `300`, expected u8"},
      {error_of<AddNotesInput>("add_notes", R"({"track":null,"notes":[]})"),
       "add_notes: invalid input — invalid type: null, expected usize"},
      {error_of<RemoveTrackInput>("remove_track", R"({"track":null})"),
       "remove_track: invalid input — invalid type: null, expected usize"},
      {error_of<AddNotesInput>("add_notes", R"({"Track":0,"notes":[]})"), "add_notes: invalid input — missing field `track`"},
      {error_of<AddNotesInput>("add_notes", "{}"), "add_notes: invalid input — missing field `track`"},
      {error_of<AddNotesInput>("add_notes", R"({"track":0,"notes":{}})"),
       "add_notes: invalid input — invalid type: map, expected a sequence"},
      {error_of<AddNotesInput>("add_notes", R"({"track":0,"notes":[{"velocity":null}]})"),
       "add_notes: invalid input — invalid type: null, expected u8"},
      {error_of<AddNotesInput>("add_notes", R"({"track":0,"notes":[{"start_tick":-5}]})"),
       "add_notes: invalid input — invalid value: integer `-5`, expected usize"},
      {error_of<TransposeInput>("transpose", "[5]"),
       "transpose: invalid input — invalid length 1, expected struct TransposeInput with 2 elements"},
      {error_of<TransposeInput>("transpose", "[1,2,3]"),
       "transpose: invalid input — invalid length 3, expected fewer elements in array"},
      {error_of<ImportMidInput>("import_mid", "[]"),
       "import_mid: invalid input — invalid length 0, expected struct ImportMidInput with 1 element"},
      {error_of<ExportMidInput>("export_mid", "null"),
       "export_mid: invalid input — invalid type: null, expected struct ExportMidInput"},
      {error_of<AddNotesInput>("add_notes", R"({"track":0,"notes":[5]})"),
       "add_notes: invalid input — invalid type: integer `5`, expected struct NoteInput"},
  };
  // The texts were already made while the table was built, so a failure prints both strings and
  // the difference shows which case it was.
  for (const Case& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(ToolInputs, Reads) {
  // An integer is accepted where a floating-point number is expected, though not the other way
  // round.
  EXPECT_EQ(parse_tool_input<SetTempoInput>(J(R"({"bpm":120})"), "set_tempo")->bpm, 120.0);
  // An array fills the fields by position, here the track first and then the semitones. Read the
  // other way, [2,5] would move track 5 by 2.
  auto t = parse_tool_input<TransposeInput>(J("[2,5]"), "transpose");
  EXPECT_EQ(t->track, 2U);
  EXPECT_EQ(t->semitones, 5);
  // For an optional field null and absence mean the same: no value. The checks below cover both
  // forms.
  EXPECT_EQ(parse_tool_input<TransposeInput>(J(R"({"track":null,"semitones":-3})"), "transpose")->track, std::nullopt);
  EXPECT_EQ(parse_tool_input<QuantizeInput>(J(R"({"grid_ticks":120})"), "quantize")->track, std::nullopt);
  EXPECT_EQ(parse_tool_input<AddTrackInput>(J(R"({"name":"bass","channel":null})"), "add_track")->channel, std::nullopt);
  EXPECT_EQ(parse_tool_input<ExportMidInput>(J("{}"), "export_mid")->path, std::nullopt);
  // An empty array is enough here because the only field is optional; import_mid, whose path is
  // required, refuses it.
  EXPECT_EQ(parse_tool_input<ExportMidInput>(J("[]"), "export_mid")->path, std::nullopt);
  EXPECT_EQ(parse_tool_input<ExportMidInput>(J(R"({"path":null})"), "export_mid")->path, std::nullopt);
  // 200 fits 8 bits (the conversion refuses it); unknown members are skipped; velocity defaults.
  auto a = parse_tool_input<AddNotesInput>(J(R"({"track":1,"notes":[{"pitch":200,"channel":3},[61,null,0,null,5]]})"),
                                           "add_notes");
  ASSERT_TRUE(a);
  ASSERT_EQ(a->notes.size(), 2U);
  EXPECT_EQ(a->notes[0].pitch, 200);
  EXPECT_EQ(a->notes[0].velocity, 100);
  // In the array form 61, 0 and 5 land in pitch, start_tick and len_tick, and the nulls between
  // them leave optional fields unset. Fields past the fifth element may be left off, unlike the
  // missing second element of transpose.
  EXPECT_EQ(a->notes[1].pitch, 61);
  EXPECT_EQ(a->notes[1].start_tick, 0U);
  EXPECT_EQ(a->notes[1].len_tick, 5U);
  // The caller's arguments stay as they were.
  const json::Value args = J(R"({"bpm":90})");
  (void)parse_tool_input<SetTempoInput>(args, "set_tempo");
  EXPECT_EQ(test::T(args), R"({"bpm":90})");
}

}  // namespace
}  // namespace kivel::midi_studio
