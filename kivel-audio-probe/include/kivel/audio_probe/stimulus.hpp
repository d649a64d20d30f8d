#pragma once
// MIDI stimuli: small deterministic note sequences that an offline render plays into an
// instrument, and their expansion into timed note events at a sample rate.
//
// Threads: plain values and pure functions; any thread may expand any stimulus.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivel::audio_probe {

// The longest duration a clamped field keeps, and the cap of a clip's and a retrigger's render.
inline constexpr std::uint32_t MAX_DURATION_MS = 5000;
// Notes a retrigger strikes at most.
inline constexpr std::uint32_t kMaxRetriggerCount = 32;

// "{field} {ms} ms asked, {used} ms used: durations are kept to 1..5000 ms" when keeping the
// duration to 1..MAX_DURATION_MS changes it, else none.
std::optional<std::string> duration_kept_note(std::string_view field, std::uint32_t ms);

// One note of a clip: struck at `at_ms`, held for `dur_ms`.
struct ClipNote {
  std::uint32_t at_ms = 0;
  std::uint32_t dur_ms = 0;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 100;
  friend bool operator==(const ClipNote&, const ClipNote&) = default;
};

// One note-on or note-off of a render, at a sample index from the render's start.
struct StimulusEvent {
  enum class Kind : std::uint8_t { NoteOn, NoteOff };
  Kind kind = Kind::NoteOn;
  std::uint8_t pitch = 0;
  std::uint8_t velocity = 0;  // note-on only
  std::uint64_t position = 0;
  friend bool operator==(const StimulusEvent&, const StimulusEvent&) = default;
};

// Events in the order produced (not sorted), and the render length with the release tail.
// Events may lie at or past the total. `notes` says, a sentence each, which asked values were
// clamped and to what.
struct MidiSchedule {
  std::vector<StimulusEvent> events;
  std::uint64_t total_samples = 0;
  std::vector<std::string> notes;
};

struct MidiStimulus {
  struct SingleNote {
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 100;
    std::uint32_t duration_ms = 0;
    std::uint32_t release_ms = 500;
    friend bool operator==(const SingleNote&, const SingleNote&) = default;
  };
  struct Chord {
    std::vector<std::uint8_t> pitches;
    std::uint8_t velocity = 100;
    std::uint32_t duration_ms = 0;
    std::uint32_t release_ms = 500;
    friend bool operator==(const Chord&, const Chord&) = default;
  };
  struct PitchSweep {
    std::uint8_t from = 0;
    std::uint8_t to = 0;
    std::uint8_t velocity = 100;
    std::uint32_t duration_ms = 0;
    std::uint32_t release_ms = 500;
    friend bool operator==(const PitchSweep&, const PitchSweep&) = default;
  };
  struct TwoNote {
    std::uint8_t first = 0;
    std::uint8_t second = 0;
    std::uint8_t velocity = 100;
    std::uint32_t hold_ms = 0;
    std::uint32_t release_ms = 500;
    friend bool operator==(const TwoNote&, const TwoNote&) = default;
  };
  struct VelocitySweep {
    std::uint8_t pitch = 0;
    std::vector<std::uint8_t> velocities;
    std::uint32_t per_note_ms = 0;
    std::uint32_t release_ms = 500;
    friend bool operator==(const VelocitySweep&, const VelocitySweep&) = default;
  };
  struct Clip {
    std::vector<ClipNote> notes;
    std::uint32_t release_ms = 500;
    friend bool operator==(const Clip&, const Clip&) = default;
  };
  struct Retrigger {
    std::uint8_t pitch = 0;
    std::uint8_t velocity = 100;
    std::uint32_t count = 0;
    std::uint32_t note_ms = 0;
    std::uint32_t gap_ms = 60;
    std::uint32_t release_ms = 500;
    friend bool operator==(const Retrigger&, const Retrigger&) = default;
  };
  struct Idle {
    std::uint32_t duration_ms = 500;
    friend bool operator==(const Idle&, const Idle&) = default;
  };

  std::variant<SingleNote, Chord, PitchSweep, TwoNote, VelocitySweep, Clip, Retrigger, Idle> value;

  // The note events and render length at `sample_rate` (raised to at least 1 Hz). Never fails:
  // clamped durations keep to 1..MAX_DURATION_MS, and sums and products of sample counts
  // saturate at the largest 64-bit count instead of wrapping, so a caller that bounds its render
  // length sees an over-long stimulus as such.
  MidiSchedule events(float sample_rate) const;

  friend bool operator==(const MidiStimulus&, const MidiStimulus&) = default;
};

}  // namespace kivel::audio_probe
