#pragma once
// The probe tools: `read_audio_output` (the live tap), `render_test_signal` (an audio stimulus
// through an effect spec) and `render_test_notes` (MIDI notes through a synth spec), and the
// building blocks the reference tools share with them: which spec to render, the numeric
// summary, the spectrogram and playable-audio attachments and the result record.
//
// Threads: the bridge thread of the call. Renders build private engines and drop them there;
// the spec store's lock is held only for a copy; the tap is copied from, never waited on.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/stimulus.hpp"
#include "kivel/frontier_builder/result_writers.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/spectrogram/spectrogram.hpp"

namespace kivel::frontier_builder {

// The most spectrum bins a probe, reference or compare call may ask for; 0 stays valid.
inline constexpr std::uint64_t kMaxProbeBins = 4096;
// Bins of a summary when the call names none.
inline constexpr std::size_t kDefaultProbeBins = 64;
// The newest samples `read_audio_output` takes from the tap at most.
inline constexpr std::size_t kTapRingSamples = 4096;
inline constexpr std::size_t kEffectRenderBlock = 256;
inline constexpr std::size_t kSynthRenderBlock = 32;

// The bins to analyse, or "bins {n} is above the limit of 4096".
[[nodiscard]] std::expected<std::size_t, std::string> probe_bins(std::optional<std::uint64_t> bins);

// The stored spec of `spec_id` ("spec store poisoned"; "no such spec_id \"x\": unknown spec_id
// \"x\""), or the live spec when there is none.
[[nodiscard]] std::expected<spec::KivelSpec, std::string> resolve_render_spec(const InstanceContext& context,
                                                                            const SharedSpecStore& store,
                                                                            const std::optional<std::string>& spec_id);
// The tap's sample rate raised to at least 1 (not a number, or no tap, gives 1).
[[nodiscard]] float probe_render_rate(const InstanceContext& context);

[[nodiscard]] audio_probe::ProbeSummary summarize_probe_audio(std::span<const float> samples, float sample_rate,
                                                              std::string tap, std::size_t bins, bool include_pcm);

// FFT 1024, 512 × 256, floor -80 dB, 30 Hz to Nyquist, mel, colour: every probe spectrogram.
[[nodiscard]] spectrogram::SpectrogramOptions probe_spectrogram_settings();

struct SpectrogramImage {
  std::string png_b64;
  std::string caption;
};
[[nodiscard]] std::optional<SpectrogramImage> probe_spectrogram(std::span<const float> samples, float sample_rate,
                                                                bool wanted);

enum class AudioSelector : std::uint8_t { none, wav, flac };
[[nodiscard]] AudioSelector audio_selector(AudioFormat format) noexcept;

struct AudioAttachment {
  McpAudioPayload payload;
  std::string audio_path;
  std::optional<std::string> audio_note;
};
// Encoded (FLAC falling back to WAV with a note), stored in the playable-audio cache under the
// user data folder, and base64-encoded; "cache playable audio: {}" when it cannot be stored.
[[nodiscard]] std::expected<std::optional<AudioAttachment>, std::string> probe_audio_attachment(
    std::span<const float> samples, float sample_rate, AudioSelector selector);

[[nodiscard]] ProbeResult build_probe_result(audio_probe::ProbeSummary summary, std::optional<SpectrogramImage> image,
                                             std::optional<AudioAttachment> attachment);

// The notes of a note render: the clip preset when given ("unknown clip_preset …"), else the
// stimulus, else "{tool} requires a `stimulus` or a `clip_preset`"; held to the renderer's MIDI
// limits as asked ("render failed: bad stimulus: …"), since the shift by `octave` that follows
// would clamp a pitch past 127 into range.
[[nodiscard]] std::expected<audio_probe::MidiStimulus, std::string> resolve_note_stimulus(
    std::string_view tool, const std::optional<std::string>& clip_preset,
    const std::optional<audio_probe::MidiStimulus>& stimulus, std::int32_t octave);

[[nodiscard]] std::unique_ptr<Tool> make_read_audio_output_tool(InstanceContext context);
[[nodiscard]] std::unique_ptr<Tool> make_render_test_signal_tool(InstanceContext context, SharedSpecStore store);
[[nodiscard]] std::unique_ptr<Tool> make_render_test_notes_tool(InstanceContext context, SharedSpecStore store);

}  // namespace kivel::frontier_builder
