// Song tool arguments from JSON text: every tool that works in memory is called with them on a
// song, and whatever it answers, the song keeps its invariants (pitches and channels in range,
// notes sorted by start, no tick past the last one, within the note limit, its digest the one a
// fresh walk takes) and still writes as a MIDI file. The file tools' records are read too (their calls touch the disk, so they are not made).

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/midi/song_file.hpp"
#include "kivel/midi_studio/midi_tools/mod.hpp"
#include "kivel/midi_studio/midi_tools/tools/input.hpp"
#include "kivel/midi_studio/midi_tools/tools/io.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  using namespace kivel::midi_studio;
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  (void)parse_tool_input<ExportMidInput>(*value, "export_mid");
  (void)parse_tool_input<ImportMidInput>(*value, "import_mid");

  auto song = std::make_shared<SharedSong>();
  song->song.tracks.push_back(midi::Track{"a", {{0, 480, 60, 100}, {240, 10, 127, 1}}, 0});
  song->song.tracks.push_back(midi::Track{"b", {}, 9});
  const SongToolTable table = midi_tool_registry(song);
  bool hand_over = false;
  for (const char* name : {"add_notes", "add_track", "transpose", "quantize", "set_tempo", "set_time_sig",
                           "remove_track", "inspect_song", "add_notes", "clear"}) {
    const MidiTool* tool = table.find(name);
    KIVEL_FUZZ_REQUIRE(tool != nullptr);
    // Every other call takes a copy of the arguments over, as the bridge hands a request's.
    auto r = hand_over ? tool->call(json::Value(*value)) : tool->call(*value);
    hand_over = !hand_over;
    KIVEL_FUZZ_REQUIRE(r.has_value() || !r.error().empty());
    const midi::Song& s = song->song;
    KIVEL_FUZZ_REQUIRE(song->digest() == SongDigest::of(s));
    KIVEL_FUZZ_REQUIRE(s.note_count() <= kMaxNotesPerSong);
    KIVEL_FUZZ_REQUIRE(s.end_tick() <= midi::kMaxTick);
    KIVEL_FUZZ_REQUIRE(s.bpm > 0.0);
    for (const midi::Track& t : s.tracks) {
      KIVEL_FUZZ_REQUIRE(t.channel < 16);
      for (std::size_t i = 0; i < t.notes.size(); ++i) {
        KIVEL_FUZZ_REQUIRE(t.notes[i].pitch < 128 && t.notes[i].velocity >= 1 && t.notes[i].velocity <= 127);
        KIVEL_FUZZ_REQUIRE(t.notes[i].len_tick > 0);
        KIVEL_FUZZ_REQUIRE(i == 0 || t.notes[i - 1].start_tick <= t.notes[i].start_tick);
      }
    }
    KIVEL_FUZZ_REQUIRE(midi::write_smf(s).has_value());
  }
  return 0;
}
