// The studio's bridge handler on a document set, request by request.
#include <gtest/gtest.h>

#include "kivel/midi_studio/handler.hpp"
#include "support.hpp"

namespace kivel::midi_studio {
namespace {

namespace mb = mcp_bridge;
using test::J;
using test::T;

// Sends a StudioHandler its requests to list the songs, list one song's tools and call a tool, and
// compares the answers as text. The small builders make the requests, and `answer` folds a result
// or an error into one string. Requests name a song by id and the handler looks it up in the
// shared document set each time, so a song made or closed by one call is there or gone for the
// next. The last test goes around the handler and uses a closed song's table directly.
mb::BridgeRequest list() { return {mb::BridgeRequest::ListInstances{}}; }
mb::BridgeRequest tools(std::string id) { return {mb::BridgeRequest::Tools{std::move(id)}}; }
mb::BridgeRequest call(std::string id, std::string name, std::string_view args) {
  return {mb::BridgeRequest::Call{std::move(id), std::move(name), J(args)}};
}

// The "error: " in front keeps a failure from passing for a result in a plain string comparison.
std::string answer(const StudioHandler& h, const mb::BridgeRequest& r) {
  auto a = h.handle(r);
  return a ? T(*a) : "error: " + a.error();
}

TEST(StudioHandler, InstancesToolsAndCalls) {
  auto set = DocumentSet::create("midi_7");
  const StudioHandler h(set);
  EXPECT_EQ(answer(h, list()),
            R"([{"family":"midi","id":"midi_7_1","name":"Untitled","summary":"0 note(s) @ 120 bpm","touched":1}])");
  // Only the first five characters are compared, enough to tell an answer from an error.
  EXPECT_EQ(answer(h, call("midi_7_1", "set_tempo", R"({"bpm":93.6})")).substr(0, 5), R"({"len)");
  ASSERT_TRUE(h.handle(call("midi_7_1", "new_song", R"({"name":"Bass"})")));
  // The summary rounds the tempo, 93.6 to 94, and the new song appears under the next serial.
  EXPECT_EQ(answer(h, list()),
            R"([{"family":"midi","id":"midi_7_1","name":"Untitled","summary":"0 note(s) @ 94 bpm","touched":1},)"
            R"({"family":"midi","id":"midi_7_2","name":"Bass","summary":"0 note(s) @ 120 bpm","touched":1}])");

  auto listing = h.handle(tools("midi_7_2"));
  ASSERT_TRUE(listing);
  std::vector<std::string> names;
  for (const json::Value& entry : *listing->if_array()) names.push_back(*entry.if_object()->find("name")->if_string());
  EXPECT_EQ(names, (std::vector<std::string>{"add_notes", "clear", "close_song", "export_mid", "import_mid", "inspect_song",
                                             "list_songs", "new_song", "quantize", "select_song", "set_tempo",
                                             "set_time_sig", "transpose"}));

  EXPECT_EQ(answer(h, call("midi_7_1", "add_track", R"({"name":"x"})")), "error: no such tool add_track");
  EXPECT_EQ(answer(h, call("midi_7_1", "remove_track", R"({"track":0})")), "error: no such tool remove_track");
  // The set's own prefix is not a song id; an id must match in full.
  EXPECT_EQ(answer(h, tools("midi_7")), "error: no such MIDI instance midi_7 in this studio");
  // A studio tool under any song's id acts on the whole set.
  auto songs = h.handle(call("midi_7_2", "list_songs", "{}"));
  EXPECT_EQ(songs->if_object()->find("songs")->if_array()->size(), 2U);
  // A song may close itself; its id is gone afterwards.
  EXPECT_EQ(answer(h, call("midi_7_2", "close_song", R"({"song_id":"midi_7_2"})")), R"({"closed":"midi_7_2"})");
  EXPECT_EQ(answer(h, tools("midi_7_2")), "error: no such MIDI instance midi_7_2 in this studio");
  EXPECT_EQ(answer(h, call("midi_7_2", "inspect_song", "{}")), "error: no such MIDI instance midi_7_2 in this studio");
  // An error from the tool itself comes through with the tool's own text.
  EXPECT_EQ(answer(h, call("midi_7_1", "set_tempo", "{}")), "error: set_tempo: invalid input — missing field `bpm`");
}

TEST(StudioHandler, ACallOnAClosedSongStillRunsOnIt) {
  auto set = DocumentSet::create("m");
  ASSERT_TRUE(DocumentSet::new_song(set, "b"));
  // Both pointers are taken before the song closes, as a call already under way would hold them.
  // They keep the table and the song alive once the set has dropped the entry.
  std::shared_ptr<const SongToolTable> table = set->entries[1].tools;
  SongHandle song = set->entries[1].song;
  const StudioHandler h(set);
  ASSERT_TRUE(h.handle(call("m_1", "close_song", R"({"song_id":"m_2"})")));
  ASSERT_TRUE(call_song_tool(*table, "set_tempo", J(R"({"bpm":60})")));
  // The table still works on the very song held here, so the new tempo can be read from it.
  EXPECT_EQ(song->song.bpm, 60.0);
  EXPECT_EQ(call_song_tool(*table, "nope", J("{}")).error(), "no such tool nope");
}

}  // namespace
}  // namespace kivel::midi_studio
