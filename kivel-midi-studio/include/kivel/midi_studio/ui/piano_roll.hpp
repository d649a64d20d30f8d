#pragma once
// The read-only piano roll of the focused song: keys, ruler with bars and the song's region, the
// notes, the playhead. Dragging the region band asks the frame for the drag-out file.

#include <cstdint>
#include <optional>

#include "kivel/gui/context.hpp"
#include "kivel/midi/song.hpp"
#include "kivel/midi_studio/song_digest.hpp"

namespace kivel::midi_studio::ui {

struct PianoRollLayout {
  float px_per_tick = 0.0625f;  // 30 px per quarter note at 480 ppq
  float row_height = 14.0f;
  std::uint8_t lowest_pitch = 36;
  std::uint8_t highest_pitch = 84;
  // The song's pitches with two rows of room each way; 36–84 without notes.
  [[nodiscard]] static PianoRollLayout for_song(const midi::Song& song);
  [[nodiscard]] static PianoRollLayout for_digest(const SongDigest& digest);
};

inline constexpr float kKeysWidth = 50.0f;
inline constexpr float kRulerHeight = 22.0f;

// Draws into the rest of the current window; true when a drag of the region band started. The
// digest must be the song's.
bool piano_roll_ui(gui::GuiContext& context, const midi::Song& song, const SongDigest& digest,
                   std::optional<std::uint64_t> playhead);

}  // namespace kivel::midi_studio::ui
