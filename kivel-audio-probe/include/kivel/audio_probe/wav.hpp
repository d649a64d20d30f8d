#pragma once
// WAV files: the reader of RIFF/WAVE bytes (16- and 24-bit integer PCM, 32-bit float, any channel
// count, downmixed to mono; a float sample that is not finite is read as 0 and counted), the mono 16-bit writer, and the preparation of a decoded sample for
// embedding into a spec (root pitch, sustain loop, size cap). Nothing here resamples.
//
// Threads: pure functions; any thread.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/sample.hpp"

namespace kivel::audio_probe {

struct WavError {
  enum class Kind : std::uint8_t { not_riff_wave, malformed, unsupported, io, bad_base64, too_long, no_finite_sample };
  Kind kind = Kind::not_riff_wave;
  std::string reason;             // malformed: the fixed reason; io, bad_base64: the text
  std::uint16_t format_tag = 0;   // unsupported
  std::uint16_t bits = 0;         // unsupported
  std::uint64_t frames = 0;       // too_long: frames in the file
  std::uint64_t limit = 0;        // too_long: the caller's limit
  std::uint64_t samples = 0;      // no_finite_sample: the file's samples, every one NaN or infinite

  static WavError io(std::string text) { return {Kind::io, std::move(text)}; }
  [[nodiscard]] std::string message() const;
  friend bool operator==(const WavError&, const WavError&) = default;
};

// What a read mended: the samples (of all channels, before the downmix) that were not finite and
// were read as 0.
struct WavReadNotes {
  std::uint64_t replaced_samples = 0;
};

// Reads the bytes into a mono sample at the file's rate (loop and root absent). With
// `max_frames`, a file holding more frames is refused from its header, before decoding. A float
// sample that is NaN or infinite is read as 0 and counted in `notes`; a file whose every sample
// is so is refused (no_finite_sample). The downmix of finite samples stays finite.
std::expected<dsp_ir::SampleData, WavError> read_wav_bytes(std::span<const std::uint8_t> bytes,
                                                           std::optional<std::uint64_t> max_frames = std::nullopt,
                                                           WavReadNotes* notes = nullptr);
inline std::expected<dsp_ir::SampleData, WavError> read_wav_bytes(std::string_view bytes,
                                                                  std::optional<std::uint64_t> max_frames = std::nullopt,
                                                                  WavReadNotes* notes = nullptr) {
  return read_wav_bytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), max_frames,
                        notes);
}

// The highest sample rate a WAV file may declare; 0 and anything above are malformed.
inline constexpr std::uint32_t kMaxWavSampleRate = 768'000;

// The largest WAV file a client may name for a sample import.
inline constexpr std::uint64_t kMaxClientWavBytes = std::uint64_t{256} << 20;

// The bytes of a WAV file whose path came from a client, through the platform's checked reader:
// the path must be absolute and end in ".wav" or ".wave" (any case), name a regular file (a link
// to one is fine; a FIFO, device, socket or folder fails at once, the open never blocks) of at
// most `max_bytes` (a whole number of MiB). Failures are `io` errors whose texts read "not an
// absolute path", "not a .wav file", "not a regular file", "file is {n} bytes, above the {m} MiB
// limit", or the system's error text.
std::expected<std::string, WavError> read_client_wav_file(const std::string& path, std::uint64_t max_bytes);
// read_client_wav_file, then read_wav_bytes with the frame limit.
std::expected<dsp_ir::SampleData, WavError> load_client_wav_file(const std::string& path, std::uint64_t max_bytes,
                                                                 std::optional<std::uint64_t> max_frames,
                                                                 WavReadNotes* notes = nullptr);

// Unicode white space trimmed, strict base64 decoded, then read_wav_bytes.
std::expected<dsp_ir::SampleData, WavError> decode_wav_base64(std::string_view text,
                                                              std::optional<std::uint64_t> max_frames = std::nullopt,
                                                              WavReadNotes* notes = nullptr);

// The 32-bit size fields of a WAV cannot hold the data.
struct WavTooLarge {
  std::uint64_t samples = 0;
  [[nodiscard]] std::string message() const;
  friend bool operator==(const WavTooLarge&, const WavTooLarge&) = default;
};

// Mono 16-bit PCM WAV file image (44 + 2n bytes): rate max(rate, 1) truncated (NaN gives 1),
// samples clamped to -1..1 and scaled by 32767, NaN as 0.
std::expected<std::vector<std::uint8_t>, WavTooLarge> encode_wav_pcm16(std::span<const float> samples, float rate);

struct EmbedOptions {
  std::optional<std::uint64_t> loop_start;
  std::optional<std::uint64_t> loop_end;
  std::optional<double> root_hz;
  bool analyze = true;
  bool no_loop = false;
};

// The embedded base64 text would pass 10 MiB.
struct SampleTooLarge {
  std::uint64_t mebibytes = 0;
  // The refusal of n samples: their base64 text's length in whole MiB.
  static SampleTooLarge for_samples(std::uint64_t n) noexcept;
  [[nodiscard]] std::string message() const;
  friend bool operator==(const SampleTooLarge&, const SampleTooLarge&) = default;
};

// Largest sample whose 16-bit base64 text fits the embed cap.
inline constexpr std::uint64_t kMaxEmbedSamples = 3'932'160;

// A load refused by its header's frame count becomes the embed cap's refusal; any other load
// error stays as it is. Readers of samples for a spec pass kMaxEmbedSamples as their frame limit.
[[nodiscard]] inline std::optional<SampleTooLarge> embed_cap_refusal(const WavError& e) noexcept {
  if (e.kind != WavError::Kind::too_long) return std::nullopt;
  return SampleTooLarge::for_samples(e.frames);
}

std::expected<dsp_ir::SampleData, SampleTooLarge> prepare_sample_for_embedding(dsp_ir::SampleData sample,
                                                                               const EmbedOptions& options);

// Autocorrelation pitch of a steady segment a quarter into the sample (50 Hz .. 1 kHz).
std::optional<double> detect_root_hz(std::span<const float> samples, double rate);

// A loop over the longest steady stretch, ending and starting on rising zero crossings whose
// surroundings match, snapped to whole periods of the root when one is known.
std::optional<dsp_ir::SampleLoop> find_sustain_loop(std::span<const float> samples, double rate,
                                                    std::optional<double> root_hz);

}  // namespace kivel::audio_probe
