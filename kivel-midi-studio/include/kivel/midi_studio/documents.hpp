#pragma once
// The studio's open songs. Each is a bridge instance with its own id ("{prefix}_{serial}"), tab
// name, drag-out file path and table of thirteen tools: the per-song tools without add_track and
// remove_track (a studio song is one instrument), and the four studio tools new_song,
// list_songs, select_song and close_song.
//
// Locks: the set's mutex before a song's; the set's mutex is never held while a tool runs (the
// studio tools take it themselves), so callers copy a tool-table handle under the lock and call
// after unlocking. A song closed mid-call lives until the call returns.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/midi_studio/midi_tools/mod.hpp"

namespace kivel::midi_studio {

struct SongEntry {
  std::string song_id;
  std::string name;
  std::string export_path;
  SongHandle song;
  std::shared_ptr<const SongToolTable> tools;
  std::uint64_t serial = 0;
};

// At most this many songs are open at once; names are at most this many characters.
inline constexpr std::size_t kMaxOpenSongs = 256;
inline constexpr std::size_t kMaxSongNameChars = 256;

class DocumentSet {
public:
  // An empty set, then one song "Untitled" (serial 1, focused).
  static std::shared_ptr<DocumentSet> create(std::string id_prefix);

  // Opens a song named `name` (not trimmed), focuses it and returns its id. Refused when
  // kMaxOpenSongs are open or the name is longer than kMaxSongNameChars characters.
  static std::expected<std::string, std::string> new_song(const std::shared_ptr<DocumentSet>& set, std::string_view name);

  // Gives the song at `index` the trimmed `name` (tab, first track, drag-out path); nothing
  // happens for a blank or over-long name or an index past the end.
  static void rename_song(const std::shared_ptr<DocumentSet>& set, std::size_t index, std::string_view name);

  // Closes one song, named by its tab index or its song id, and keeps the focus on the same song
  // where it stays open (else on the new last one). The last open song stays; the closed entry
  // is dropped after the set's lock is released, since its song's tools may be running the call.
  enum class CloseRefusal : std::uint8_t { last_song, no_such_song };
  static std::expected<void, CloseRefusal> close_song(const std::shared_ptr<DocumentSet>& set,
                                                      std::variant<std::size_t, std::string_view> which);

  // Everything below is guarded by `mutex`.
  std::mutex mutex;
  std::vector<SongEntry> entries;
  std::string id_prefix;
  std::size_t focused = 0;
  std::uint64_t last_serial = 0;
};
using DocumentSetHandle = std::shared_ptr<DocumentSet>;

// Characters other than ASCII letters, digits, space and hyphen become "_", one per character.
std::string sanitize_song_name(std::string_view name);
// <temp>/kivel-studio/"{sanitized trimmed name} {serial}.mid", or "song_{serial}.mid" for a blank name.
std::string song_export_path(std::string_view name, std::uint64_t serial);

// The four studio tools, each holding the set (weakly: the set owns the tables that hold them).
std::unique_ptr<MidiTool> make_new_song_tool(const DocumentSetHandle& set);
std::unique_ptr<MidiTool> make_list_songs_tool(const DocumentSetHandle& set);
std::unique_ptr<MidiTool> make_select_song_tool(const DocumentSetHandle& set);
std::unique_ptr<MidiTool> make_close_song_tool(const DocumentSetHandle& set);

}  // namespace kivel::midi_studio
