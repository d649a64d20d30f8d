#pragma once
// Songs as Standard MIDI Files: format 1 (a tempo track, then one file track per song track),
// format 0 (every note in one track) and the reader that turns a file into a new song.
//
// Tempo meta: 60,000,000 / bpm microseconds per quarter note, rounded half away from zero; a
// tempo slower than the 24-bit field holds (below about 3.58 BPM) is written as 16,777,215 µs,
// the slowest it can say, rather than as its low 24 bits. Time signature meta: the numerator,
// log2 of the denominator (0 counts as 1), 24 clocks per click, 8 32nds per quarter.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/midi/smf.hpp"
#include "kivel/midi/song.hpp"

namespace kivel::midi {

// A format 1 file: the tempo track, then one track per song track (at most 65,534 of them). Both
// writers refuse a song whose ppq keeps no ticks in the 15-bit division field.
std::expected<std::string, SmfWriteError> write_smf(const Song& song);
// A format 0 file: tempo, time signature, then every note of every track in one track named
// like the first song track, on channel 0.
std::expected<std::string, SmfWriteError> write_smf_merged(const Song& song);
// One file track: its name (delta 0), the notes as note-on/note-off pairs ordered by tick with
// note-offs first at equal ticks, end of track.
std::vector<SmfEvent> smf_track_events(const Track& track);

// The tempo and time-signature metas both writers lead with.
std::uint32_t tempo_microseconds(double bpm);
std::uint8_t denominator_power(std::uint8_t denominator);

// A new song from a file: ppq from metrical timing (480 for timecode, ticks kept), the last
// tempo and time signature met, one track per file track that gave at least one note (each
// note-off or velocity-0 note-on ends the earliest pending strike of its key; unfinished notes are
// dropped), each sorted by start. Fails only when the file does not parse.
std::expected<Song, SmfError> read_smf(std::string_view bytes);

}  // namespace kivel::midi
