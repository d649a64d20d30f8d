#pragma once
// The leaf factory's half-band oversampling stage: runs an inner unit at twice the rate through
// the library's half-band allpass pair. Processing allocates, locks and logs nothing.

#include <array>
#include <cstdint>
#include <span>

#include "kivel/audio_node/oversample.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// Two-times oversampler around an inner unit (0 to 4 inputs, 1 or 2 outputs; the leaf
// factory's one-in, one-out stage is the common case). Each channel goes up through the
// library's half-band allpass pair (paths A and B, f64): the inner unit gets the A output then
// the B output as two consecutive samples; on the way down the second inner output runs
// through A, the first through B, and the output is their mean. Blocks go in runs of at most 32 outer
// samples, so the inner unit never sees more than 64.
class HalfbandOversampler final : public UnitImpl<HalfbandOversampler> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC004ULL;
  static constexpr std::size_t kMaxInputs = 4;
  static constexpr std::size_t kMaxOutputs = 2;
  // The inner unit is given 88200 Hz until the network sets the real rate.
  explicit HalfbandOversampler(UnitPtr inner);
  HalfbandOversampler(const HalfbandOversampler& other);
  HalfbandOversampler& operator=(const HalfbandOversampler&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void set(const audio_node::Setting& setting) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;
  // The stage answers for its inner unit; the filters' phase delay is not reported as latency.
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override {
    inner_->route(input, output);
  }
  const AudioUnit& inner() const { return *inner_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  UnitPtr inner_;
  // The library's half-band allpass pair, one per channel and direction.
  std::array<audio_node::HalfbandAllpassPair, kMaxInputs> up_{};
  std::array<audio_node::HalfbandAllpassPair, kMaxOutputs> down_{};
  audio_node::AudioBuffer in_buf_;
  audio_node::AudioBuffer out_buf_;
};

}  // namespace kivel::dsp_compile
