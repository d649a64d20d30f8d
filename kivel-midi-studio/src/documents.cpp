#include "kivel/midi_studio/documents.hpp"

#include <fmt/format.h>

#include "kivel/json/unicode.hpp"
#include "kivel/platform/secure.hpp"

namespace kivel::midi_studio {

namespace {

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += json::decode_utf8(text, i).length) ++n;
  return n;
}

}  // namespace

std::string sanitize_song_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const json::Utf8Char c = json::decode_utf8(name, i);
    const char32_t v = c.code;
    const bool keep = c.valid && ((v >= 'A' && v <= 'Z') || (v >= 'a' && v <= 'z') || (v >= '0' && v <= '9') ||
                                  v == ' ' || v == '-');
    out.push_back(keep ? static_cast<char>(v) : '_');
    i += c.length;
  }
  return out;
}

std::string song_export_path(std::string_view name, std::uint64_t serial) {
  const std::string sanitized = sanitize_song_name(name);
  const std::string_view s = json::trim_unicode_space(sanitized);
  const std::string stem = s.empty() ? fmt::format("song_{}", serial) : fmt::format("{} {}", s, serial);
  return fmt::format("{}/kivel-studio/{}.mid", platform::temp_folder(), stem);
}

std::shared_ptr<DocumentSet> DocumentSet::create(std::string id_prefix) {
  auto set = std::make_shared<DocumentSet>();
  set->id_prefix = std::move(id_prefix);
  (void)new_song(set, "Untitled");
  return set;
}

std::expected<std::string, std::string> DocumentSet::new_song(const std::shared_ptr<DocumentSet>& set,
                                                               std::string_view name) {
  if (char_count(name) > kMaxSongNameChars) {
    return std::unexpected(fmt::format("a song name holds at most {} characters", kMaxSongNameChars));
  }
  auto song = std::make_shared<SharedSong>();
  song->song.tracks.push_back(midi::Track{std::string(name), {}, 0});
  auto tools = std::make_shared<SongToolTable>(midi_tool_registry(song));
  tools->erase("add_track");
  tools->erase("remove_track");
  tools->insert(make_new_song_tool(set));
  tools->insert(make_list_songs_tool(set));
  tools->insert(make_select_song_tool(set));
  tools->insert(make_close_song_tool(set));

  std::lock_guard lock(set->mutex);
  if (set->entries.size() >= kMaxOpenSongs) {
    return std::unexpected(fmt::format("the studio holds at most {} open songs", kMaxOpenSongs));
  }
  const std::uint64_t serial = ++set->last_serial;
  SongEntry entry;
  entry.song_id = fmt::format("{}_{}", set->id_prefix, serial);
  entry.name = std::string(name);
  entry.export_path = song_export_path(name, serial);
  entry.song = std::move(song);
  entry.tools = std::move(tools);
  entry.serial = serial;
  set->entries.push_back(std::move(entry));
  set->focused = set->entries.size() - 1;
  return set->entries.back().song_id;
}

void DocumentSet::rename_song(const std::shared_ptr<DocumentSet>& set, std::size_t index, std::string_view name) {
  const std::string_view t = json::trim_unicode_space(name);
  if (t.empty() || char_count(t) > kMaxSongNameChars) return;
  std::lock_guard lock(set->mutex);
  if (index >= set->entries.size()) return;
  SongEntry& entry = set->entries[index];
  entry.name = std::string(t);
  {
    std::lock_guard song_lock(entry.song->mutex);
    if (!entry.song->song.tracks.empty()) entry.song->song.tracks.front().name = std::string(t);
    entry.song->changed();
  }
  entry.export_path = song_export_path(t, entry.serial);
}

std::expected<void, DocumentSet::CloseRefusal> DocumentSet::close_song(
    const std::shared_ptr<DocumentSet>& set, std::variant<std::size_t, std::string_view> which) {
  SongEntry closed;  // dropped after the lock
  std::lock_guard lock(set->mutex);
  auto& entries = set->entries;
  if (entries.size() < 2) return std::unexpected(CloseRefusal::last_song);
  std::size_t i = 0;
  if (const auto* index = std::get_if<std::size_t>(&which)) {
    i = *index;
  } else {
    const std::string_view id = std::get<std::string_view>(which);
    while (i < entries.size() && entries[i].song_id != id) ++i;
  }
  if (i >= entries.size()) return std::unexpected(CloseRefusal::no_such_song);
  closed = std::move(entries[i]);
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(i));
  if (set->focused >= entries.size()) {
    set->focused = entries.size() - 1;
  } else if (i < set->focused) {
    --set->focused;
  }
  return {};
}

}  // namespace kivel::midi_studio
