#pragma once
// Audio stimuli: deterministic mono test signals that an offline render feeds through an effect,
// and the two synthesized DI loops. Noise starts from fixed seeds on every call, so the same
// stimulus at the same rate gives the same samples bit for bit. Durations are clamped to
// 1..MAX_DURATION_MS when rendered, never when read.
//
// Threads: plain values and pure functions; any thread.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kivel::audio_probe {

// Mono samples and the rate they were made for.
struct SampleBuffer {
  std::vector<float> samples;
  float sample_rate = 0.0f;
};

struct AudioStimulus {
  struct Impulse {
    std::uint32_t duration_ms = 100;
    friend bool operator==(const Impulse&, const Impulse&) = default;
  };
  struct WhiteNoise {
    std::uint32_t duration_ms = 0;
    float level_db = -12.0f;
    friend bool operator==(const WhiteNoise&, const WhiteNoise&) = default;
  };
  struct SineTone {
    float freq_hz = 0.0f;
    std::uint32_t duration_ms = 0;
    float level_db = -6.0f;
    friend bool operator==(const SineTone&, const SineTone&) = default;
  };
  struct LogChirp {
    float from_hz = 0.0f;
    float to_hz = 0.0f;
    std::uint32_t duration_ms = 0;
    float level_db = -6.0f;
    friend bool operator==(const LogChirp&, const LogChirp&) = default;
  };
  struct GuitarRiff {
    friend bool operator==(const GuitarRiff&, const GuitarRiff&) = default;
  };
  struct DrumLoop {
    friend bool operator==(const DrumLoop&, const DrumLoop&) = default;
  };
  struct SynthDi {
    std::string clip;
    std::string instrument;
    friend bool operator==(const SynthDi&, const SynthDi&) = default;
  };

  std::variant<Impulse, WhiteNoise, SineTone, LogChirp, GuitarRiff, DrumLoop, SynthDi> value{Impulse{}};

  // The signal at `sample_rate`. Empty when the duration covers less than one sample, and for a
  // synth DI whose render fails (the effect render reports that failure itself).
  SampleBuffer render(float sample_rate) const;
  // A sentence for each asked duration that rendering clamps.
  std::vector<std::string> notes() const;

  // Why this stimulus cannot be rendered at `sample_rate`, naming the field: a frequency that is
  // not finite, not above 0 or not below Nyquist; a level that is not finite or above +24 dBFS.
  // Empty when it can.
  std::optional<std::string> refusal(float sample_rate) const;

  friend bool operator==(const AudioStimulus&, const AudioStimulus&) = default;
};

namespace di_loops {
// Plucked DI guitar, about two bars at 120 BPM (4.4 s), peak at most 0.7.
std::vector<float> guitar_riff(float sample_rate);
// Kick, snare and hi-hat, two bars at 120 BPM (4.2 s), peak at most 0.8.
std::vector<float> drum_loop(float sample_rate);
}  // namespace di_loops

// The synth-DI render: a built-in clip played on a test instrument; empty or unknown names fall
// back to bass_riff and pluck. A failed render gives the render's error text.
std::expected<std::vector<float>, std::string> synth_di(const std::string& clip, const std::string& instrument,
                                                        float sample_rate);

}  // namespace kivel::audio_probe
