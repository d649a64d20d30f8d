#pragma once
// Sample payloads: mono recordings carried inside a spec. Decoded audio is
// 32-bit float in shared immutable storage (copies share it); the JSON form,
// `Wire`, carries it as base64 text of 16-bit little-endian PCM.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivel::dsp_ir {

// Largest number of 16-bit frames a `pcm16` payload may carry: ten minutes
// of stereo audio at 48 kHz. Longer payloads are refused when read instead of
// exhausting memory.
inline constexpr std::size_t kMaxPcm16Frames = std::size_t{10} * 60 * 48000 * 2;

struct SampleLoop {
  std::uint64_t start = 0;  // first frame of the loop
  std::uint64_t end = 0;    // frame just past the loop

  // (start, min(end, frames)) when start < min(end, frames), else none.
  static std::optional<SampleLoop> clamp_to(std::uint64_t start, std::uint64_t end,
                                            std::uint64_t frames);

  bool operator==(const SampleLoop&) const = default;
};

// The JSON record of a payload, before decoding.
struct Wire {
  double rate = 0.0;
  std::string pcm16;
  std::uint32_t frame_size = 2048;
  std::optional<SampleLoop> loop_region;
  std::optional<double> root_hz;

  bool operator==(const Wire&) const = default;
};

struct SampleDecodeError {
  std::string text;  // the base64 codec's or the size bound's description
  std::string message() const { return text; }
  bool operator==(const SampleDecodeError&) const = default;
};

struct SampleData {
  std::shared_ptr<const std::vector<float>> samples = std::make_shared<const std::vector<float>>();
  double rate = 0.0;                  // Hz; not checked
  std::uint32_t frame_size = 2048;    // carried for the payload's consumers
  std::optional<SampleLoop> loop_region;  // start < end <= frames
  std::optional<double> root_hz;          // > 0 when present

  // Payload of these samples: frame_size 2048, no loop, no root pitch.
  static SampleData make(double rate, std::vector<float> samples);

  std::size_t frames() const { return samples ? samples->size() : 0; }

  // Quantises to 16 bits (x 32767, halves away from zero, NaN as 0) and encodes.
  Wire to_wire() const;
  // Strict base64 decode; loop clamped to the audio, non-positive root pitch dropped.
  static std::expected<SampleData, SampleDecodeError> from_wire(const Wire& wire);

  // Equal when the metadata and the audio (by value) are equal.
  friend bool operator==(const SampleData& a, const SampleData& b);
};

}  // namespace kivel::dsp_ir
