#pragma once
// Offline renders: a spec played against a stimulus on the calling thread, the whole result one
// mono buffer. An effect spec runs a synthesized test signal through its compiled chain; an
// instrument spec gets the note events of a MIDI stimulus through a freshly compiled voice bank,
// and a second bank measures the idle peak (what is left one second after a released note).
// Nothing is shared with the live engine; everything made here is dropped before return.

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

struct RenderedAudio {
  std::vector<float> samples;
  std::optional<float> idle_peak;
  float sample_rate = 0.0f;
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

// The built-in test instruments "keys", "pad" and "pluck" (exact names), or none.
std::optional<spec::KivelSpec> playable_instrument_spec(std::string_view name);

}  // namespace kivel::audio_probe
