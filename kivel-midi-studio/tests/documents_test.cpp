// The document set and the studio tools.
#include <gtest/gtest.h>

#include "kivel/midi_studio/documents.hpp"
#include "kivel/platform/secure.hpp"
#include "support.hpp"

namespace kivel::midi_studio {
namespace {

using test::J;
using test::T;

// Exercises the document set and the tools that act on it as a whole: creating, naming, renaming,
// selecting and closing songs. The tests change a set either through DocumentSet's static
// functions or through `call`, which runs a tool from one song's own table, and then read the
// entries, the focus and the answer text back. Each test builds its own set, so serials start
// again at 1. Entries are reached by index, which shifts when an earlier song closes, while an id
// stays with its song.
std::string file_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

ToolResult call(const DocumentSetHandle& set, std::size_t index, std::string_view tool, std::string_view args) {
  // The lock covers only the copy of the pointer. That copy keeps the table alive while the tool
  // runs, even when the tool is close_song and removes the entry the table came from.
  std::shared_ptr<const SongToolTable> tools;
  {
    std::lock_guard lock(set->mutex);
    tools = set->entries.at(index).tools;
  }
  const MidiTool* t = tools->find(tool);
  if (t == nullptr) return std::unexpected("no such tool " + std::string(tool));
  return t->call(J(args));
}

TEST(DocumentSet, FreshSet) {
  auto set = DocumentSet::create("midi_7");
  ASSERT_EQ(set->entries.size(), 1U);
  const SongEntry& e = set->entries[0];
  EXPECT_EQ(e.song_id, "midi_7_1");
  EXPECT_EQ(e.name, "Untitled");
  EXPECT_EQ(set->focused, 0U);
  EXPECT_EQ(e.song->song, (midi::Song{{midi::Track{"Untitled", {}, 0}}, 120.0, 480, 4, 4}));
  // The names come back in alphabetical order, with no add_track or remove_track among them.
  EXPECT_EQ(e.tools->names(), (std::vector<std::string>{"add_notes", "clear", "close_song", "export_mid", "import_mid",
                                                        "inspect_song", "list_songs", "new_song", "quantize",
                                                        "select_song", "set_tempo", "set_time_sig", "transpose"}));
  // The number in the file name is the song's serial, the last part of its id: midi_7_1 gives
  // "Untitled 1.mid". Two songs of one name therefore export to different files.
  EXPECT_EQ(e.export_path, platform::temp_folder() + "/kivel-studio/Untitled 1.mid");
  auto id = DocumentSet::new_song(set, "Bass");
  EXPECT_EQ(*id, "midi_7_2");
  EXPECT_EQ(set->focused, 1U);
  EXPECT_EQ(set->entries[1].export_path, platform::temp_folder() + "/kivel-studio/Bass 2.mid");
}

TEST(DocumentSet, DragOutNames) {
  EXPECT_EQ(file_name(song_export_path("Bass/Lead", 3)), "Bass_Lead 3.mid");
  // The accented letter is two bytes but one character, and it becomes one underscore, not two.
  EXPECT_EQ(file_name(song_export_path("a\xC3\xA9z", 4)), "a_z 4.mid");
  // Trimming leaves nothing of a blank name, so the fallback song_5 is used. The "!!" below is
  // replaced and not removed, so it still counts as a name.
  EXPECT_EQ(file_name(song_export_path("   ", 5)), "song_5.mid");
  EXPECT_EQ(file_name(song_export_path("!!", 6)), "__ 6.mid");
  EXPECT_EQ(file_name(song_export_path("  Keys  ", 7)), "Keys 7.mid");
  // Both dots and the slash become underscores, so a song name can't lead out of the export
  // folder.
  EXPECT_EQ(file_name(song_export_path("../x", 8)), "___x 8.mid");
  // The four-byte emoji gives one underscore, and the stray 0xFF byte, which is not valid UTF-8,
  // gives the other.
  EXPECT_EQ(sanitize_song_name("A-z 09\xF0\x9F\x8E\xB9\xFF"), "A-z 09__");
}

TEST(DocumentSet, Rename) {
  auto set = DocumentSet::create("midi_1");
  DocumentSet::rename_song(set, 0, "  Piano  ");
  EXPECT_EQ(set->entries[0].name, "Piano");
  EXPECT_EQ(set->entries[0].song->song.tracks[0].name, "Piano");
  EXPECT_EQ(file_name(set->entries[0].export_path), "Piano 1.mid");
  // None of these three renames takes effect: a blank name, an index past the end, and a name one
  // character over the limit of 256.
  DocumentSet::rename_song(set, 0, "   ");
  DocumentSet::rename_song(set, 1, "Other");
  DocumentSet::rename_song(set, 0, std::string(257, 'x'));
  EXPECT_EQ(set->entries[0].name, "Piano");
  // Clearing removes the tracks too, so the next rename has no first track to name and must change
  // the entry alone.
  ASSERT_TRUE(call(set, 0, "clear", "{}"));
  DocumentSet::rename_song(set, 0, "Organ");
  EXPECT_EQ(set->entries[0].name, "Organ");
  EXPECT_TRUE(set->entries[0].song->song.tracks.empty());
  EXPECT_EQ(set->entries[0].song_id, "midi_1_1");
}

TEST(DocumentSet, SerialsGrowAndBoundsHold) {
  auto set = DocumentSet::create("m");
  ASSERT_TRUE(DocumentSet::new_song(set, "b"));
  ASSERT_TRUE(DocumentSet::new_song(set, "c"));
  ASSERT_TRUE(call(set, 0, "close_song", R"({"song_id":"m_2"})"));
  // The serial of the closed m_2 is not given out again: three songs were made before, so this one
  // is the fourth.
  EXPECT_EQ(*DocumentSet::new_song(set, "d"), "m_4");
  EXPECT_EQ(DocumentSet::new_song(set, std::string(257, 'n')).error(), "a song name holds at most 256 characters");
  std::string accented;
  for (int i = 0; i < 256; ++i) accented += "\xC3\xA9";  // 256 characters in 512 bytes
  EXPECT_TRUE(DocumentSet::new_song(set, accented));
  while (set->entries.size() < kMaxOpenSongs) ASSERT_TRUE(DocumentSet::new_song(set, "x"));
  EXPECT_EQ(call(set, 0, "new_song", R"({"name":"one too many"})").error(),
            "new_song: the studio holds at most 256 open songs");
  EXPECT_EQ(set->entries.size(), kMaxOpenSongs);
}

TEST(StudioTools, NewListSelect) {
  auto set = DocumentSet::create("midi_9");
  EXPECT_EQ(T(*call(set, 0, "list_songs", "null")),
            R"({"songs":[{"active":true,"bpm":120.0,"name":"Untitled","notes":0,"song_id":"midi_9_1"}]})");
  // A name that is empty, of another type, absent or null gets the same error, and so do arguments
  // that are no object at all.
  for (const char* args : {R"({"name":""})", R"({"name":5})", "{}", "null", R"({"name":null})"}) {
    EXPECT_EQ(call(set, 0, "new_song", args).error(), "new_song: `name` (non-empty string) is required") << args;
  }
  // Only an empty name is refused here. Blanks are kept as given, unlike in a rename, and only the
  // export path falls back to song_2.
  EXPECT_EQ(T(*call(set, 0, "new_song", R"({"name":"   "})")), R"({"name":"   ","song_id":"midi_9_2"})");
  EXPECT_EQ(file_name(set->entries[1].export_path), "song_2.mid");
  // Taken from the second entry's table, these tools change the second song, as the listing below
  // shows: one note and 93.6 bpm there, nothing new in the first.
  ASSERT_TRUE(call(set, 1, "add_notes", R"({"track":0,"notes":[{"pitch":60,"start_tick":0,"len_tick":1}]})"));
  ASSERT_TRUE(call(set, 1, "set_tempo", R"({"bpm":93.6})"));
  EXPECT_EQ(T(*call(set, 0, "list_songs", "{}")),
            R"({"songs":[{"active":false,"bpm":120.0,"name":"Untitled","notes":0,"song_id":"midi_9_1"},)"
            R"({"active":true,"bpm":93.6,"name":"   ","notes":1,"song_id":"midi_9_2"}]})");
  EXPECT_EQ(T(*call(set, 1, "select_song", R"({"song_id":"midi_9_1"})")), R"({"active":true,"song_id":"midi_9_1"})");
  EXPECT_EQ(set->focused, 0U);
  // Selecting the song that already has the focus succeeds.
  EXPECT_TRUE(call(set, 1, "select_song", R"({"song_id":"midi_9_1"})"));
  EXPECT_EQ(call(set, 0, "select_song", R"({"song_id":"MIDI_9_1"})").error(), "select_song: no song MIDI_9_1");
  EXPECT_EQ(call(set, 0, "select_song", R"({"song_id":""})").error(), "select_song: `song_id` (string) is required");
  EXPECT_EQ(call(set, 0, "close_song", "[]").error(), "close_song: `song_id` (string) is required");
  EXPECT_EQ(call(set, 0, "close_song", R"({"song_id":"nope"})").error(), "close_song: no song nope");
}

TEST(StudioTools, CloseKeepsTheFocusSensible) {
  struct Case {
    // Indexes into a set of three songs: the focus before, the song to close, and the focus
    // expected afterwards.
    std::size_t focus, close, focus_after;
  };
  // The tool closes by id and the tab by index, through the one routine.
  for (const bool by_tab : {false, true}) {
    // In order: closing the focused middle song leaves the focus at 1, now on the song that
    // followed it; closing an earlier song moves the focus down with its song; closing a later one
    // changes nothing; closing the focused last song falls back to the new last; closing the
    // focused first song keeps index 0.
    for (const Case c : {Case{1, 1, 1}, {1, 0, 0}, {1, 2, 1}, {2, 2, 1}, {0, 0, 0}}) {
      auto set = DocumentSet::create("s");
      ASSERT_TRUE(DocumentSet::new_song(set, "b"));
      ASSERT_TRUE(DocumentSet::new_song(set, "c"));
      set->focused = c.focus;
      // Copied, because the entry is gone by the time the answer is compared.
      const std::string id = set->entries[c.close].song_id;
      if (by_tab) {
        EXPECT_TRUE(DocumentSet::close_song(set, c.close));
      } else {
        EXPECT_EQ(T(*call(set, c.close, "close_song", "{\"song_id\":\"" + id + "\"}")), "{\"closed\":\"" + id + "\"}");
      }
      EXPECT_EQ(set->focused, c.focus_after) << c.focus << " " << c.close << " " << by_tab;
      EXPECT_EQ(set->entries.size(), 2U);
    }
  }
  auto one = DocumentSet::create("o");
  // The refusal to close the last song comes before the id is looked up, so even an unknown id
  // gets this text.
  EXPECT_EQ(call(one, 0, "close_song", R"({"song_id":"nothing"})").error(), "close_song: can't close the last open song");
  EXPECT_EQ(DocumentSet::close_song(one, std::size_t{0}).error(), DocumentSet::CloseRefusal::last_song);
  ASSERT_TRUE(DocumentSet::new_song(one, "b"));
  // With two songs open, index 2 is the first one past the end.
  EXPECT_EQ(DocumentSet::close_song(one, std::size_t{2}).error(), DocumentSet::CloseRefusal::no_such_song);
}

}  // namespace
}  // namespace kivel::midi_studio
