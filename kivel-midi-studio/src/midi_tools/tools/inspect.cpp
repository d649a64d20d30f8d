// inspect_song: the document summary, read-only; its arguments are not looked at.
#include <mutex>

#include "midi_tools/tool_kit.hpp"
#include "published_texts.hpp"

namespace kivel::midi_studio {

namespace {

ToolResult inspect_song(SharedSong& song, json::Value&&) {
  std::lock_guard lock(song.mutex);
  return song_summary(song.song);
}

}  // namespace

const SongToolOps kInspectSongOps{"inspect_song", texts::kInspectSongDescription, &empty_input_schema, &inspect_song};

}  // namespace kivel::midi_studio
