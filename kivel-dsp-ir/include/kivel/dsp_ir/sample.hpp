#pragma once
// Sample payloads: mono recordings carried inside a spec. Decoded audio is
// 32-bit float in shared immutable storage (copies share it); the JSON form,
// `Wire`, carries it as base64 text of 16-bit little-endian PCM.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kivel/json/enum.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/value.hpp"

namespace kivel::dsp_ir {

// Room a document keeps beside its largest sample payload, for the rest of the spec.
inline constexpr std::size_t kDocumentRoomBesidePcm16 = std::size_t{1} << 20;
// Longest `pcm16` text accepted: what fits in the largest document (json::kMaxDocumentBytes)
// beside that room, in whole base64 groups of four. Longer payloads are refused when read.
inline constexpr std::size_t kMaxPcm16Chars = (json::kMaxDocumentBytes - kDocumentRoomBesidePcm16) / 4 * 4;
// Largest number of 16-bit frames a payload may carry: those whose base64 text fits in
// kMaxPcm16Chars (three bytes per group of four characters, two bytes per frame).
inline constexpr std::size_t kMaxPcm16Frames = kMaxPcm16Chars / 4 * 3 / 2;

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
  // Fails with the codec's text, or when the payload exceeds kMaxPcm16Frames.
  static json::Result<SampleData> from_wire(const Wire& wire);

  // Equal when the metadata and the audio (by value) are equal.
  friend bool operator==(const SampleData& a, const SampleData& b);
};

// Consecutive signed 16-bit little-endian integers, each divided by 32768; an
// odd last byte is ignored.
std::vector<float> decode_pcm16(std::span<const std::uint8_t> bytes);

// JSON of the records. Readers accept the object and the array form; origin
// json::Origin::buffered marks a value inside a DSP expression.
json::Result<SampleLoop> read_sample_loop(json::Value&& v, json::Origin origin = json::Origin::value);
json::Result<Wire> read_wire(json::Value&& v, json::Origin origin = json::Origin::value);
// A `Wire` read and decoded in one step.
json::Result<SampleData> read_sample(json::Value&& v, json::Origin origin = json::Origin::value);
json::Value sample_loop_to_json(const SampleLoop& loop);
json::Value wire_to_json(const Wire& wire);
json::Value sample_to_json(const SampleData& sample);

}  // namespace kivel::dsp_ir
