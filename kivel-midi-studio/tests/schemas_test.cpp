// Published input schemas and listing objects.
#include <gtest/gtest.h>

#include "kivel/midi_studio/midi_tools/tools/input.hpp"
#include "kivel/midi_studio/midi_tools/tools/io.hpp"
#include "kivel/midi_studio/midi_tools/tools/notes.hpp"
#include "kivel/midi_studio/midi_tools/tools/structure.hpp"
#include "support.hpp"

namespace kivel::midi_studio {
namespace {

using test::T;

// Pins the published input schemas as text, so a changed description, bound, default or key order
// fails here. The first test compares whole schemas of several tools, and the second takes the
// schema of a note batch apart. The third walks the tool table of a song and checks the form of
// the listing entries, then the size of the table.
TEST(ToolSchemas, ExactTexts) {
  // Keys come out in alphabetical order, so a new member has to be placed by its name in the
  // expected text. The range of bpm stands in the description alone, with no minimum or maximum.
  EXPECT_EQ(T(tool_input_schema<SetTempoInput>()),
            R"({"properties":{"bpm":{"description":"Beats per minute, 1–1000.","type":"number"}},)"
            R"("required":["bpm"],"type":"object"})");
  // An optional field shows a null default and a type pair with null, and stays out of "required".
  // With no required field at all, that key is absent rather than an empty list.
  EXPECT_EQ(T(tool_input_schema<ExportMidInput>()),
            R"({"properties":{"path":{"default":null,"description":"Destination `.mid` path, absolute. Defaults to )"
            R"(`<tmp>/kivel-studio/song.mid`.","type":["string","null"]}},"type":"object"})");
  EXPECT_EQ(T(tool_input_schema<QuantizeInput>()),
            R"({"properties":{"grid_ticks":{"description":"Grid size in ticks (e.g. ppq/4 = sixteenth notes). Note starts )"
            R"(snap to the nearest multiple.","minimum":0.0,"type":"integer"},"track":{"default":null,)"
            R"("description":"Track to quantize; omit to quantize every track.","minimum":0.0,)"
            R"("type":["integer","null"]}},"required":["grid_ticks"],"type":"object"})");
  // The bounds 0 to 255 are wider than the described ranges. A numerator of 33 therefore passes
  // the schema and is refused by the tool call itself.
  EXPECT_EQ(T(tool_input_schema<SetTimeSigInput>()),
            R"({"properties":{"denominator":{"description":"The beat note value (the denominator): 2, 4, 8, 16, or 32.",)"
            R"("maximum":255.0,"minimum":0.0,"type":"integer"},"numerator":{"description":"Beats per bar (the numerator), )"
            R"(1–32.","maximum":255.0,"minimum":0.0,"type":"integer"}},"required":["denominator","numerator"],)"
            R"("type":"object"})");
  EXPECT_EQ(T(tool_input_schema<AddTrackInput>()),
            R"({"properties":{"channel":{"default":null,"description":"MIDI channel 0–15 (9 = GM drums). Defaults to the )"
            R"(next free channel.","maximum":255.0,"minimum":0.0,"type":["integer","null"]},"name":{"description":)"
            R"("Track name (e.g. \"bass\", \"drums\").","type":"string"}},"required":["name"],"type":"object"})");
  // The bounds of semitones are those of a signed 32-bit integer.
  EXPECT_EQ(T(tool_input_schema<TransposeInput>()),
            R"({"properties":{"semitones":{"description":"Semitones to shift (negative = down).","maximum":2147483647.0,"minimum":-2147483648.0,)"
            R"("type":"integer"},"track":{"default":null,"description":"Track to transpose; omit to transpose every )"
            R"(track.","minimum":0.0,"type":["integer","null"]}},"required":["semitones"],"type":"object"})");
}

TEST(ToolSchemas, NotesItems) {
  const json::Value s = tool_input_schema<AddNotesInput>();
  EXPECT_EQ(T(*s.if_object()->find("required")), R"(["notes","track"])");
  const json::Value& notes = *s.if_object()->find("properties")->if_object()->find("notes");
  const json::Value& items = *notes.if_object()->find("items");
  EXPECT_EQ(T(*notes.if_object()->find("type")), R"("array")");
  EXPECT_EQ(T(*items.if_object()->find("description")), R"("One note as authored over MCP.")");
  // The schema requires no field of a note, because pitch or name, and ticks or beats, are
  // alternatives. A note with neither of a pair is refused later, when it is converted.
  EXPECT_FALSE(items.if_object()->contains("required"));
  const json::Object& props = *items.if_object()->find("properties")->if_object();
  // Three pairs of alternatives (pitch or name, start and length in ticks or beats) plus velocity
  // make seven.
  EXPECT_EQ(props.size(), 7U);
  // Velocity has a number as its default and no null in its type, unlike the two fields below.
  EXPECT_EQ(T(*props.find("velocity")),
            R"({"default":100,"description":"Velocity 1–127 (default 100).","maximum":255.0,"minimum":0.0,"type":"integer"})");
  EXPECT_EQ(T(*props.find("start_beat")),
            R"({"default":null,"description":"Start position in quarter-note beats from 0 (converted via the song's ppq).",)"
            R"("type":["number","null"]})");
  EXPECT_EQ(T(*props.find("len_tick")),
            R"({"default":null,"description":"Length in ticks. Provide this OR `len_beat`.",)"
            R"("minimum":0.0,"type":["integer","null"]})");
}

TEST(ToolSchemas, ListingOfEveryTool) {
  test::SongTools tools;
  for (const auto& [name, tool] : tools.table.tools()) {
    const json::Value entry = tool_listing_entry(tool->definition());
    const json::Object& o = *entry.if_object();
    ASSERT_EQ(o.size(), 3U) << name;
    EXPECT_EQ(*o.find("name")->if_string(), name);
    const std::string text = T(*o.find("inputSchema"));
    // The search runs over the whole text, so it finds these words at any depth, and also inside a
    // description.
    for (const char* banned : {"$schema", "title", "definitions", "$ref"}) {
      EXPECT_EQ(text.find(banned), std::string::npos) << name << " holds " << banned;
    }
    // The two tools without arguments refuse extra members in their schema; the other tools of
    // this table leave the schema open.
    const bool closed = name == "inspect_song" || name == "clear";
    EXPECT_EQ(text.find("additionalProperties") != std::string::npos, closed) << name;
    if (closed) {
      EXPECT_EQ(text, R"({"additionalProperties":false,"properties":{},"type":"object"})");
    }
  }
  // The count keeps the loop above from passing on an empty or shortened table.
  EXPECT_EQ(tools.table.size(), 11U);
}

}  // namespace
}  // namespace kivel::midi_studio
