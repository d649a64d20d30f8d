#pragma once
// Chunked feedback loop: closes a feedback loop around a body unit while running it in blocks.
//
// The body has two inputs and two outputs: input 0 the loop's input, input 1 the value fed back
// from D samples earlier; output 0 the loop's output, output 1 the value to feed back. The loop
// itself has one input and one output. D = max(1, round(sample_rate * delay_s)) (halves away from
// zero, NaN gives 1); it is 1 until a sample rate is set. A block is cut into chunks of at most
// min(D, 64) samples, so every fed-back value a chunk reads was written by an earlier chunk, and
// the result equals running the loop one sample at a time whenever the body's block and
// one-sample processing agree.
//
// The ring of D samples is allocated by set_sample_rate (never on the audio thread). Its length
// is bounded: loop delays above kMaxLoopDelaySeconds (or infinite) are refused when the loop is
// made, and sample rates are clamped by the library to [1, kMaxSampleRate].

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_exec/error.hpp"

namespace kivel::dsp_exec {

// Longest loop delay accepted: well above the longest delay time a sound can set (2 s), and
// small enough that the ring stays below 32 MB at the highest sample rate.
inline constexpr double kMaxLoopDelaySeconds = 10.0;

class ChunkedFeedback final : public audio_node::UnitImpl<ChunkedFeedback> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC003;

  // Refuses a null body, a body without exactly two inputs and two outputs, and a delay that is
  // infinite or above kMaxLoopDelaySeconds. A NaN or negative delay gives D = 1.
  static std::expected<std::unique_ptr<ChunkedFeedback>, ExecError> create(audio_node::UnitPtr body,
                                                                           double delay_s);

  ChunkedFeedback(const ChunkedFeedback& other);
  ChunkedFeedback& operator=(const ChunkedFeedback&) = delete;

  std::uint64_t id() const override { return kId; }
  // Resets the body and clears the ring; D is kept.
  void reset() override;
  // Forwards the rate to the body, then resizes the ring to the new D and clears it.
  void set_sample_rate(double sample_rate) override;
  void set(const audio_node::Setting& setting) override;
  void allocate() override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;

  // Inspection (tests, diagnostics).
  double delay_s() const { return delay_s_; }
  std::size_t ring_length() const { return ring_.size(); }
  std::size_t ring_index() const { return index_; }
  std::span<const float> ring() const { return ring_; }
  const audio_node::AudioUnit& body() const { return *body_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  ChunkedFeedback(audio_node::UnitPtr body, double delay_s);

  audio_node::UnitPtr body_;
  double delay_s_;
  std::vector<float> ring_;
  std::size_t index_ = 0;
  audio_node::AudioBuffer chunk_input_;
  audio_node::AudioBuffer chunk_output_;
};

}  // namespace kivel::dsp_exec
