#pragma once
// The song document of the MIDI studio: tracks of notes in ticks, a tempo, a tick resolution and
// a time signature, with the small pure helpers every reader of a song shares (note counts, the
// end of the last note, bar arithmetic, note names such as C4).
//
// Times are ticks from the start of the song; a tick is 1/ppq of a quarter note. Nothing here
// knows seconds: the tempo matters only to playback and to MIDI files.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivel::midi {

struct Note {
  std::uint64_t start_tick = 0;
  std::uint64_t len_tick = 0;
  std::uint8_t pitch = 0;     // MIDI key, 0..127 (60 is C4)
  std::uint8_t velocity = 0;  // 1..127 as the tools keep it
  friend bool operator==(const Note&, const Note&) = default;
};

struct Track {
  std::string name;
  std::vector<Note> notes;    // sorted by start_tick
  std::uint8_t channel = 0;   // 0..15 (9 is the General MIDI drum channel)
  friend bool operator==(const Track&, const Track&) = default;
};

struct Song {
  std::vector<Track> tracks;  // a track's position is its index in tools and summaries
  double bpm = 120.0;
  std::uint16_t ppq = 480;
  std::uint8_t numerator = 4;
  std::uint8_t denominator = 4;

  // The number of notes of all tracks together.
  [[nodiscard]] std::uint64_t note_count() const;
  // The largest start + length over all notes (unchecked, as ticks never come near 2^64); 0 without notes.
  [[nodiscard]] std::uint64_t end_tick() const;
  // ppq × 4 / denominator (0 counts as 1) in 32-bit arithmetic, times numerator in 64-bit.
  [[nodiscard]] std::uint64_t ticks_per_bar() const;
  // The bars the notes reach into: end_tick over the bar length (1 when that is 0), rounded up.
  [[nodiscard]] std::uint64_t bar_count() const;

  friend bool operator==(const Song&, const Song&) = default;
};

// No tick of a song passes this (2^28 − 1, about 77 hours at 480 ppq and 120 BPM), so no sum of a
// start and a length wraps and every delta of a MIDI file fits its 28 bits.
inline constexpr std::uint64_t kMaxTick = 268'435'455;

// The name of a MIDI pitch, sharps only: 0 is C-1, 60 is C4, 69 is A4, 255 is D#20.
[[nodiscard]] std::string note_name(std::uint8_t pitch);

// The pitch a note name stands for ("C4", "f#3", "Bb5", "C##4", "C -1"), or none: a letter A–G
// (either case), any run of "#", "s", "S" (up) and "b", "B" (down), then a whole decimal octave.
[[nodiscard]] std::optional<std::uint8_t> parse_note_name(std::string_view text);

}  // namespace kivel::midi
