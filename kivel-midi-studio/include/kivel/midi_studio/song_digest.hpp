#pragma once
// What the window reads of a song on every frame (note count, end, pitch range, the schedule's
// fingerprint), taken in one walk over the notes. A shared song keeps its digest up to date:
// each edit takes it again under the song's lock, so a frame walks no notes, not even the frame
// right after an edit.

#include <cstdint>

#include "kivel/midi/song.hpp"

namespace kivel::midi_studio {

struct SongDigest {
  std::uint64_t note_count = 0;
  std::uint64_t end_tick = 0;  // as Song::end_tick
  int lowest_pitch = 128;      // 128 and -1 without notes
  int highest_pitch = -1;
  std::uint64_t fingerprint = 0;  // as song_fingerprint
  // Every track's notes in start order, so drawing may stop at the first note past the view.
  bool in_start_order = true;

  [[nodiscard]] static SongDigest of(const midi::Song& song);
  friend bool operator==(const SongDigest&, const SongDigest&) = default;
  // As Song::bar_count, from the end above.
  [[nodiscard]] std::uint64_t bar_count(const midi::Song& song) const;
};

// A hash of every note's start, length, pitch and velocity, in order, and the tempo: what the
// schedule is built from. Any one changed field changes it.
[[nodiscard]] std::uint64_t song_fingerprint(const midi::Song& song);

}  // namespace kivel::midi_studio
