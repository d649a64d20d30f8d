#pragma once
// Offline renders: a spec played against a stimulus on the calling thread, the whole result one
// mono buffer with the level of each stereo channel beside it. An effect spec runs a synthesized
// test signal through its stereo effect engine (the same input on both sides, the mono buffer
// their mean) and runs on past the stimulus until its tail has died away; an instrument spec gets
// the note events of a MIDI stimulus through a freshly compiled voice bank (mono, with a stereo
// bank beside it for the channel levels), and another bank measures the idle peak (what is left
// one second after a released note has died away). Nothing is shared with the live engine;
// everything made here is dropped before return.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivel/audio_probe/audio_stimulus.hpp"
#include "kivel/audio_probe/stimulus.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::audio_probe {

// Longest synth render, and the most list entries a rendered stimulus may carry.
inline constexpr double kMaxRenderSeconds = 30.0;
inline constexpr std::size_t kMaxStimulusEntries = 4096;
// Highest sample rate a render accepts.
inline constexpr float kMaxRenderRate = 768000.0f;

struct OfflineRenderer {
  std::size_t block_size = 256;  // at least 1; also the engine's maximum block
};

// An effect's tail has died away once its output has stayed under -90 dBFS for 100 ms. The render
// watches that long past the longest gap a delay can leave between echoes (2 s) before it
// believes it, and the render ends with the last sound.
inline constexpr float kTailQuietLevel = 3.1622776e-5f;
inline constexpr double kTailQuietSeconds = 0.1;
inline constexpr double kLongestEchoSeconds = 2.0;
// The idle probe waits at most this long for a released note to die away: under the voice bank's
// 10 s release timeout, so a voice that never falls silent is still heard when it is measured.
inline constexpr double kIdleReleaseWaitSeconds = 8.0;

struct ChannelLevel {
  float peak = 0.0f;
  float rms = 0.0f;
};

struct StereoLevels {
  ChannelLevel left;
  ChannelLevel right;
  // The mid (left + right) / 2: the mono a live capture takes of the same output.
  ChannelLevel mid;
};

struct RenderedAudio {
  std::vector<float> samples;
  std::optional<float> idle_peak;
  float sample_rate = 0.0f;
  std::optional<StereoLevels> stereo;
  // What the render changed from what was asked (clamped holds, a shortened render), how an
  // effect's tail ended, and the tempo-locked nodes that play without a host clock, one sentence
  // each.
  std::vector<std::string> notes;
};

struct RenderError {
  enum class Kind : std::uint8_t { Compile, BadStimulus };
  Kind kind = Kind::BadStimulus;
  std::string text;
  // "compile failed: {}" or "bad stimulus: {}".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const RenderError&, const RenderError&) = default;
};

std::expected<RenderedAudio, RenderError> render_effect_with_stimulus(const OfflineRenderer& renderer,
                                                                      const spec::KivelSpec& spec,
                                                                      const AudioStimulus& stimulus,
                                                                      float sample_rate);
std::expected<RenderedAudio, RenderError> render_synth_with_midi(const OfflineRenderer& renderer,
                                                                 const spec::KivelSpec& spec,
                                                                 const MidiStimulus& stimulus, float sample_rate);

// The renderer's limits on a MIDI stimulus as it was asked, before an octave shift moves its
// pitches into range: every pitch within MIDI's 0..127 and every note-on velocity within 1..127
// (the readers take any byte), and lists of at most kMaxStimulusEntries. The error names the
// field, its value and the range; none when the stimulus can be played.
std::optional<RenderError> midi_stimulus_refusal(const MidiStimulus& stimulus);

// The built-in test instruments "keys", "pad" and "pluck" (exact names), or none.
std::optional<spec::KivelSpec> playable_instrument_spec(std::string_view name);

}  // namespace kivel::audio_probe
