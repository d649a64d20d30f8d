#pragma once
// The song tools' shape: every tool of a song (and the four studio-wide tools) says what it is
// (name, description, input schema) and answers a call from JSON arguments with a JSON value or
// an error text. A song's table holds one tool object per name.
//
// Every per-song tool reads its input record first (before any lock), checks what needs no song,
// then locks its song, acts, marks the song changed, builds its answer and unlocks; no tool
// changes a song before all its checks have passed.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/json/value.hpp"
#include "kivel/midi/song.hpp"
#include "kivel/midi_studio/song_digest.hpp"

namespace kivel::midi_studio {

// One open song behind its own mutex; held by the song's entry and by each of its tools.
struct SharedSong {
  std::mutex mutex;
  midi::Song song;
  // Raised (under the mutex) after every change of `song`, so a reader may keep what it worked
  // out from the song for as long as the number stays.
  std::uint64_t revision = 0;

  // After a change of `song`, under the mutex: the revision raised and the digest taken again, so
  // that readers find it ready. Every writer ends its change with this.
  void changed() {
    ++revision;
    (void)digest();
  }
  // The digest of `song` as it is now, under the mutex. A writer that raised the revision alone
  // leaves it to be taken here.
  [[nodiscard]] const SongDigest& digest() {
    if (digest_revision_ != revision) {
      digest_ = SongDigest::of(song);
      digest_revision_ = revision;
    }
    return digest_;
  }

private:
  SongDigest digest_;
  std::uint64_t digest_revision_ = ~std::uint64_t{0};  // none taken yet
};
using SongHandle = std::shared_ptr<SharedSong>;

struct MidiToolDefinition {
  std::string name;
  std::string description;
  json::Value input_schema;
};

using ToolResult = std::expected<json::Value, std::string>;

class MidiTool {
public:
  virtual ~MidiTool() = default;
  // A new definition on every request; the input schema is generated anew.
  [[nodiscard]] virtual MidiToolDefinition definition() const = 0;
  // Runs on the caller's thread; `arguments` are only read.
  virtual ToolResult call(const json::Value& arguments) const = 0;
  // The same on arguments the caller hands over (a bridge request's), so that a tool reading its
  // input record from them takes their texts without a copy. Unless a tool says otherwise they
  // are read in place.
  virtual ToolResult call(json::Value&& arguments) const { return call(std::as_const(arguments)); }
};

// Tool name → tool; entering a name already present replaces (and drops) the earlier tool.
class SongToolTable {
public:
  void insert(std::unique_ptr<MidiTool> tool);
  bool erase(std::string_view name);
  [[nodiscard]] const MidiTool* find(std::string_view name) const;
  [[nodiscard]] std::size_t size() const { return tools_.size(); }
  // Names in ascending byte order.
  [[nodiscard]] std::vector<std::string> names() const;
  [[nodiscard]] const std::map<std::string, std::unique_ptr<MidiTool>, std::less<>>& tools() const { return tools_; }

private:
  std::map<std::string, std::unique_ptr<MidiTool>, std::less<>> tools_;
};

// The eleven per-song tools bound to `song`: inspect_song, set_tempo, set_time_sig, add_track,
// remove_track, clear, add_notes, transpose, quantize, export_mid, import_mid.
SongToolTable midi_tool_registry(const SongHandle& song);

// The document summary (members in byte order): length_bars, length_ticks, note_count, ppq,
// tempo_bpm (a float: 120 is written 120.0), time_sig [num, den], tracks [{channel, index, name,
// note_count}]. The song must be locked by the caller.
json::Value song_summary(const midi::Song& song);
// The same from the song's digest (which must be the song's), without a walk over the notes.
json::Value song_summary(const midi::Song& song, const SongDigest& digest);

// {"description", "inputSchema", "name"} of one definition.
json::Value tool_listing_entry(MidiToolDefinition definition);

// "no track {} (song has {})".
std::string no_track_text(std::uint64_t index, std::size_t count);

// Limits that keep a song's numbers and memory bounded.
inline constexpr std::uint64_t kMaxNotesPerSong = 1'048'576;

}  // namespace kivel::midi_studio
