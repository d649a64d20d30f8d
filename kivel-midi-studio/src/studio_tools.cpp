// The studio-wide tools, entered into every song's table: new_song, list_songs, select_song,
// close_song. Their arguments are read by hand (a non-empty JSON string member) and their
// schemas are literal objects.
//
// Each holds the set weakly: the set owns the song tables that own these tools, so a strong
// handle would keep the set and every song alive forever.
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "kivel/json/echo.hpp"
#include "kivel/midi_studio/documents.hpp"
#include "published_texts.hpp"

namespace kivel::midi_studio {

namespace {

// The member's text when the arguments are an object holding it as a non-empty string.
const std::string* text_argument(const json::Value& arguments, std::string_view key) {
  // The result points into `arguments`, so it is good only while the caller's value lives. No
  // object, no such member, a member of another type and an empty string all give the same null,
  // so each tool needs just one message for them; a string of spaces passes.
  const json::Object* o = arguments.if_object();
  if (o == nullptr) return nullptr;
  const json::Value* v = o->find(key);
  if (v == nullptr) return nullptr;
  const std::string* s = v->if_string();
  return s != nullptr && !s->empty() ? s : nullptr;
}

// Shared by select_song and close_song. It asks only for a string; that the string must not be
// empty is checked in `call`, through text_argument.
json::Value song_id_schema() {
  return json::Value(json::Object{
      {"properties", json::Value(json::Object{{"song_id", json::Value(json::Object{{"type", json::Value("string")}})}})},
      {"required", json::Value(json::Array{json::Value("song_id")})},
      {"type", json::Value("object")},
  });
}

// What the tools share: definition() reads nothing from the set and so works after the set is
// gone, while call() must reach the set through studio().
class StudioTool : public MidiTool {
public:
  explicit StudioTool(const DocumentSetHandle& set) : set_(set) {}

protected:
  // The set, or the error of a call that outlived it (only at process end).
  std::expected<DocumentSetHandle, std::string> studio() const {
    // lock() tests and takes ownership in one step. The caller keeps the strong handle in a local,
    // so the set can't be destroyed in the middle of a call even if its other owners let go.
    auto set = set_.lock();
    if (set == nullptr) return std::unexpected(std::string("internal error: the studio is closed"));
    return set;
  }

private:
  std::weak_ptr<DocumentSet> set_;
};

class NewSongTool final : public StudioTool {
public:
  using StudioTool::StudioTool;
  MidiToolDefinition definition() const override {
    json::Value name_schema(json::Object{{"description", json::Value(texts::kNewSongNameDescription)},
                                         {"type", json::Value("string")}});
    json::Value schema(json::Object{
        {"properties", json::Value(json::Object{{"name", std::move(name_schema)}})},
        {"required", json::Value(json::Array{json::Value("name")})},
        {"type", json::Value("object")},
    });
    return {"new_song", std::string(texts::kNewSongDescription), std::move(schema)};
  }
  // The argument is checked before the set is reached, so a bad call hears about its argument even
  // once the studio is closed. The set's mutex is not held here when DocumentSet::new_song is
  // entered.
  ToolResult call(const json::Value& arguments) const override {
    const std::string* name = text_argument(arguments, "name");
    if (name == nullptr) return std::unexpected(std::string("new_song: `name` (non-empty string) is required"));
    auto set = studio();
    if (!set) return std::unexpected(std::move(set.error()));
    auto id = DocumentSet::new_song(*set, *name);
    if (!id) return std::unexpected("new_song: " + id.error());
    return json::Value(json::Object{{"name", json::Value(*name)}, {"song_id", json::Value(std::move(*id))}});
  }
};

class ListSongsTool final : public StudioTool {
public:
  using StudioTool::StudioTool;
  MidiToolDefinition definition() const override {
    json::Value schema(json::Object{{"properties", json::Value(json::Object{})}, {"type", json::Value("object")}});
    return {"list_songs", std::string(texts::kListSongsDescription), std::move(schema)};
  }
  ToolResult call(const json::Value&) const override {
    auto set = studio();
    if (!set) return std::unexpected(std::move(set.error()));
    DocumentSet& s = **set;
    // Lock order: the set's mutex first, then one song's at a time. Code that needs both must take
    // them in this order, or it can deadlock with this loop.
    std::lock_guard lock(s.mutex);
    // `focused` is checked against the size first: with no entries 0 < 0 fails, `active` stays
    // null and no song is marked. The pointer leads into `entries`, so it must not be used after
    // the lock is released.
    const std::string* active = s.focused < s.entries.size() ? &s.entries[s.focused].song_id : nullptr;
    json::Array songs;
    songs.reserve(s.entries.size());
    for (const SongEntry& e : s.entries) {
      // Held for one turn of the loop: each song's tempo and note count belong together, but two
      // songs may be read at different moments.
      std::lock_guard song_lock(e.song->mutex);
      const midi::Song& song = e.song->song;
      // JSON has no infinity or NaN, so a tempo that isn't finite is given as null.
      songs.push_back(json::Value(json::Object{
          {"active", json::Value(active != nullptr && *active == e.song_id)},
          {"bpm", std::isfinite(song.bpm) ? json::Value(song.bpm) : json::Value(nullptr)},
          {"name", json::Value(e.name)},
          {"notes", json::Value(song.note_count())},
          {"song_id", json::Value(e.song_id)},
      }));
    }
    return json::Value(json::Object{{"songs", json::Value(std::move(songs))}});
  }
};

class SelectSongTool final : public StudioTool {
public:
  using StudioTool::StudioTool;
  MidiToolDefinition definition() const override {
    return {"select_song", std::string(texts::kSelectSongDescription), song_id_schema()};
  }
  ToolResult call(const json::Value& arguments) const override {
    const std::string* id = text_argument(arguments, "song_id");
    if (id == nullptr) return std::unexpected(std::string("select_song: `song_id` (string) is required"));
    auto set = studio();
    if (!set) return std::unexpected(std::move(set.error()));
    DocumentSet& s = **set;
    std::lock_guard lock(s.mutex);
    for (std::size_t i = 0; i < s.entries.size(); ++i) {
      if (s.entries[i].song_id != *id) continue;
      // `focused` is a position, not an id: whatever removes or reorders entries has to keep it in
      // step. Selecting the song already in focus succeeds too, and an unknown id leaves the focus
      // alone.
      s.focused = i;
      return json::Value(json::Object{{"active", json::Value(true)}, {"song_id", json::Value(*id)}});
    }
    return std::unexpected(fmt::format("select_song: no song {}", json::echo(*id)));
  }
};

class CloseSongTool final : public StudioTool {
public:
  using StudioTool::StudioTool;
  MidiToolDefinition definition() const override {
    return {"close_song", std::string(texts::kCloseSongDescription), song_id_schema()};
  }
  ToolResult call(const json::Value& arguments) const override {
    const std::string* id = text_argument(arguments, "song_id");
    if (id == nullptr) return std::unexpected(std::string("close_song: `song_id` (string) is required"));
    auto set = studio();
    if (!set) return std::unexpected(std::move(set.error()));
    // Only last_song has a message of its own. Any other refusal is reported as an unknown song,
    // so a value added to CloseRefusal needs its own branch here.
    if (auto closed = DocumentSet::close_song(*set, std::string_view(*id)); !closed) {
      if (closed.error() == DocumentSet::CloseRefusal::last_song) {
        return std::unexpected(std::string("close_song: can't close the last open song"));
      }
      return std::unexpected(fmt::format("close_song: no song {}", json::echo(*id)));
    }
    // After the close only the caller's arguments are read, no member of this tool, which may
    // itself sit in the closed song's table.
    return json::Value(json::Object{{"closed", json::Value(*id)}});
  }
};

}  // namespace

// The tool classes are local to this file, so these factories are the way to get one. The handle
// passed in is kept only weakly.
std::unique_ptr<MidiTool> make_new_song_tool(const DocumentSetHandle& set) { return std::make_unique<NewSongTool>(set); }
std::unique_ptr<MidiTool> make_list_songs_tool(const DocumentSetHandle& set) { return std::make_unique<ListSongsTool>(set); }
std::unique_ptr<MidiTool> make_select_song_tool(const DocumentSetHandle& set) {
  return std::make_unique<SelectSongTool>(set);
}
std::unique_ptr<MidiTool> make_close_song_tool(const DocumentSetHandle& set) {
  return std::make_unique<CloseSongTool>(set);
}

}  // namespace kivel::midi_studio
