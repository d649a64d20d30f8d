#pragma once
// Our Standard MIDI File codec (SMF 1.0: an "MThd" header chunk and "MTrk" chunks of delta-timed
// events).
//
// The writer takes the events the studio writes (note-on, note-off, track name, tempo, time
// signature, end of track) and encodes channel messages with running status: the status byte is
// left out when it equals the status byte of the directly preceding channel message of the same
// track; any meta event in between makes the next one be written again.
//
// The parser streams: it hands each track's events to a sink as it decodes them and keeps no
// event list. Failures are "invalid midi: …" (no "MThd" magic, a short or unknown header; a
// RIFF-wrapped file is refused) and "malformed midi: …" (a metrical division of 0 ticks per
// quarter note in the header, a chunk past the end of the file, fewer
// track chunks than the header names, a variable-length number over 4 bytes, running status
// with no status before it, an event or a meta/sysex length past its chunk). A track ends at its
// end-of-track event or its chunk's end. Running status survives meta and sysex events when
// reading, as many writers rely on that.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivel::midi {

enum class SmfErrorKind : std::uint8_t { invalid, malformed };

struct SmfError {
  SmfErrorKind kind = SmfErrorKind::invalid;
  std::string reason;
  // "invalid midi: {reason}" or "malformed midi: {reason}".
  [[nodiscard]] std::string message() const;
};

enum class SmfWriteError : std::uint8_t { too_many_tracks, chunk_too_large, zero_division };
// "track count exceeds 16 bit range", "midi chunk size exceeds 32 bit range", "a division of 0
// ticks per quarter note".
[[nodiscard]] std::string_view message(SmfWriteError e);

// Metrical timing: ticks per quarter note (15 bits). Timecode: frames per second and ticks per frame.
struct SmfTiming {
  bool timecode = false;
  std::uint16_t ticks_per_quarter = 480;
  std::uint8_t frames_per_second = 0;
  std::uint8_t ticks_per_frame = 0;
};

struct SmfHeader {
  std::uint16_t format = 1;
  std::uint16_t track_count = 0;  // as the file's header says
  SmfTiming timing;
};

// ---- writing ----

enum class SmfEventKind : std::uint8_t { note_off, note_on, track_name, tempo, time_signature, end_of_track };

// One event of a track as the studio writes it. `text` (the track name) views text that must
// outlive the event, normally the Track's own name.
struct SmfEvent {
  std::uint32_t delta = 0;  // low 28 bits are written
  SmfEventKind kind = SmfEventKind::end_of_track;
  std::uint8_t channel = 0;  // low 4 bits are written
  std::uint8_t key = 0;      // low 7 bits
  std::uint8_t velocity = 0; // low 7 bits
  std::uint32_t tempo_us = 0;                 // low 24 bits
  std::array<std::uint8_t, 4> time_signature{};  // numerator, power, clocks per click, 32nds per quarter
  std::string_view text;
};

// Appends the header and the tracks to `out`. Fails (appending nothing) for more than 65,535
// tracks, a metrical division of 0 (after its top bit is dropped) or a track chunk of 2^32
// bytes or more.
std::expected<void, SmfWriteError> write_smf_file(std::uint16_t format, const SmfTiming& timing,
                                                  std::span<const std::vector<SmfEvent>> tracks, std::string& out);

// ---- reading ----

// One decoded event; `data` views the file's bytes (meta and sysex payloads).
struct SmfReadEvent {
  enum class Kind : std::uint8_t { channel, meta, sysex, system };
  std::uint32_t delta = 0;
  Kind kind = Kind::channel;
  std::uint8_t status = 0;  // channel messages: the message nibble (0x80, 0x90, …, 0xE0)
  std::uint8_t channel = 0;
  std::uint8_t data1 = 0;   // key / controller / program, top bit cleared
  std::uint8_t data2 = 0;   // velocity / value, top bit cleared (0 for one-byte messages)
  std::uint8_t meta_type = 0;
  std::string_view data;
};

class SmfSink {
public:
  virtual ~SmfSink() = default;
  virtual void header(const SmfHeader& header) = 0;
  virtual void begin_track() = 0;
  virtual void event(const SmfReadEvent& event) = 0;
  virtual void end_track() = 0;
};

// Decodes `bytes`, calling the sink in file order. On failure the sink may have seen part of the
// file; callers keep what they built only on success.
std::expected<void, SmfError> parse_smf(std::string_view bytes, SmfSink& sink);

}  // namespace kivel::midi
