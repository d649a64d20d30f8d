/*
 * Holds the wording that tool definitions and schema bodies publish, as compile-time views of
 * string literals. Being inline, each constant is one object across all the source files that
 * include it. The limits and defaults quoted in the prose are not tied to the checks in the
 * handlers, so a changed limit has to be edited here by hand.
 */
#pragma once
// The texts an AI client reads in the song tools' listings: tool descriptions and input field
// documentation, kept here once and used by the definitions and the schemas.

#include <string_view>

namespace kivel::midi_studio::texts {

inline constexpr std::string_view kInspectSongDescription =
    "Inspect the current MIDI document: tempo, time signature, ppq, length (ticks + bars), total note count, and each track (index, name, channel, note count). Read-only. Input: {} (none).";
inline constexpr std::string_view kSetTempoDescription =
    "Set the song tempo in BPM. Input: {bpm}.";
// The ranges repeat the checks in set_time_sig and appear again in the two field texts below.
inline constexpr std::string_view kSetTimeSigDescription =
    "Set the time signature. Input: {numerator (1–32), denominator (2/4/8/16/32)}. E.g. 6/8 = {numerator:6, denominator:8}.";
// The promise about the last position rests on add_track appending; a caller can take the new
// index as the track count minus one.
inline constexpr std::string_view kAddTrackDescription =
    "Add an empty track. Input: {name, channel? (0–15, 9 = drums)}. Returns the document summary (the new track is the last one).";
inline constexpr std::string_view kRemoveTrackDescription =
    "Remove a track by index. Input: {track}.";
// Matches clear, which empties the track list and touches no other song field.
inline constexpr std::string_view kClearDescription =
    "Remove all tracks and notes, keeping tempo/meter/ppq. Input: {} (none).";
// Equal starts are further ordered by pitch, and full ties keep the earlier note first. A batch
// with one bad note adds nothing.
inline constexpr std::string_view kAddNotesDescription =
    "Add notes to a track (batch). Input: {track, notes:[{pitch|name, start_tick|start_beat, len_tick|len_beat, velocity?}]}. Beats are quarter-notes from 0; names are like \"C4\". Notes are kept sorted by start.";
// The reply carries the count as "dropped" next to the "song" summary; it is 0 when every note
// stayed in range.
inline constexpr std::string_view kTransposeDescription =
    "Shift note pitches by semitones. Input: {track? (all if omitted), semitones}. Notes pushed out of the 0–127 MIDI range are dropped; the count dropped is reported.";
// With a ppq of 480, a sixteenth-note grid is 480 / 4 = 120 ticks.
inline constexpr std::string_view kQuantizeDescription =
    "Snap note starts to a grid. Input: {track? (all if omitted), grid_ticks}. E.g. sixteenth-note grid = ppq/4 ticks.";
inline constexpr std::string_view kExportMidDescription =
    "Write the current document to a Standard MIDI File. Input: {path?} (defaults to a temp path). Returns {path, bytes, notes}. Drag this file onto your DAW's timeline.";
inline constexpr std::string_view kImportMidDescription =
    "Load a Standard MIDI File, REPLACING the current document (so you can edit existing MIDI). Input: {path}. Returns the document summary.";
inline constexpr std::string_view kNewSongDescription =
    "Create a NEW single-instrument song — a new tab / .mid / MCP instance — and focus it. ONE instrument per song: a piano and a bass are two SONGS, not two tracks in one. Returns `song_id`; address that as its own MCP instance for add_notes / set_tempo / etc.";
inline constexpr std::string_view kListSongsDescription =
    "List every open song (tab): its `song_id`, name, note count, tempo, and which is active. Use it to pick which song to edit.";
inline constexpr std::string_view kSelectSongDescription =
    "Focus a song tab by `song_id` (brings it to the front in the studio window).";
inline constexpr std::string_view kCloseSongDescription =
    "Close a song tab by `song_id`. The studio always keeps at least one song open (closing the last one is refused).";
inline constexpr std::string_view kNewSongNameDescription =
    "Instrument / tab name, e.g. \"Piano\", \"Bass\".";
inline constexpr std::string_view kExportMidInputPath =
    "Destination `.mid` path, absolute. Defaults to `<tmp>/kivel-studio/song.mid`.";
inline constexpr std::string_view kImportMidInputPath =
    "Path to a `.mid` file to load. Replaces the current document.";
// Indices start at 0, so a song with three tracks accepts 0 to 2.
inline constexpr std::string_view kAddNotesInputTrack =
    "Target track index (see `inspect_song`).";
// The default velocity is also stated in kNoteInputVelocity; the two texts must agree.
inline constexpr std::string_view kAddNotesInputNotes =
    "The notes to add. Each: pitch (number) OR name (\"C4\"); start_tick OR start_beat; len_tick OR len_beat; velocity (default 100).";
inline constexpr std::string_view kTransposeInputTrack =
    "Track to transpose; omit to transpose every track.";
// For example, -12 takes pitch 60 to 48, while a note at pitch 5 would land on -7 and is dropped.
inline constexpr std::string_view kTransposeInputSemitones =
    "Semitones to shift (negative = down).";
inline constexpr std::string_view kQuantizeInputTrack =
    "Track to quantize; omit to quantize every track.";
// Zero is refused, and so is a grid above midi::kMaxTick. A start exactly halfway between two
// multiples goes to the later one.
inline constexpr std::string_view kQuantizeInputGridTicks =
    "Grid size in ticks (e.g. ppq/4 = sixteenth notes). Note starts snap to the nearest multiple.";
// Both ends are allowed, as in the check in set_tempo, and fractional values are accepted.
inline constexpr std::string_view kSetTempoInputBpm =
    "Beats per minute, 1–1000.";
inline constexpr std::string_view kSetTimeSigInputNumerator =
    "Beats per bar (the numerator), 1–32.";
inline constexpr std::string_view kSetTimeSigInputDenominator =
    "The beat note value (the denominator): 2, 4, 8, 16, or 32.";
inline constexpr std::string_view kAddTrackInputName =
    "Track name (e.g. \"bass\", \"drums\").";
inline constexpr std::string_view kAddTrackInputChannel =
    "MIDI channel 0–15 (9 = GM drums). Defaults to the next free channel.";
// Removing a track shifts the later ones down, so to remove tracks 1 and 2 a caller can send 2 and
// then 1, or 1 twice.
inline constexpr std::string_view kRemoveTrackInputTrack =
    "Index of the track to remove (see `inspect_song`).";
inline constexpr std::string_view kNoteInputPitch =
    "MIDI pitch 0–127 (60 = middle C). Provide this OR `name`.";
inline constexpr std::string_view kNoteInputName =
    "Pitch as a note name like `\"C4\"`, `\"F#3\"`, `\"Bb5\"`. Provide this OR `pitch`.";
inline constexpr std::string_view kNoteInputStartTick =
    "Start position in ticks (authoritative). Provide this OR `start_beat`.";
// A quarter note lasts ppq ticks, so beat 1.5 at a ppq of 480 is tick 720.
inline constexpr std::string_view kNoteInputStartBeat =
    "Start position in quarter-note beats from 0 (converted via the song's ppq).";
inline constexpr std::string_view kNoteInputLenTick =
    "Length in ticks. Provide this OR `len_beat`.";
inline constexpr std::string_view kNoteInputLenBeat =
    "Length in quarter-note beats. Provide this OR `len_tick`.";
inline constexpr std::string_view kNoteInputVelocity =
    "Velocity 1–127 (default 100).";
inline constexpr std::string_view kNoteInputDoc =
    "One note as authored over MCP.";

}  // namespace kivel::midi_studio::texts
