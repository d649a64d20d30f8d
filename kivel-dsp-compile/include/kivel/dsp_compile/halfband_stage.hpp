#pragma once
// The leaf factory's half-band oversampling stage: runs an inner unit at twice the rate through
// the library's half-band allpass pair. Processing allocates, locks and logs nothing.

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "kivel/audio_node/oversample.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// The chunk steps both stage forms share: n outer samples up into 2n raised-rate samples (path A
// then path B of each), and 2n raised-rate samples down into n ((A(odd) + B(even)) / 2).
inline void halfband_interpolate(audio_node::HalfbandAllpassPair& filter, const float* x, std::size_t n, float* up) {
  for (std::size_t s = 0; s < n; ++s) {
    up[2 * s] = static_cast<float>(filter.path_a(x[s]));
    up[2 * s + 1] = static_cast<float>(filter.path_b(x[s]));
  }
}
inline void halfband_decimate(audio_node::HalfbandAllpassPair& filter, const float* down, std::size_t n, float* y) {
  for (std::size_t s = 0; s < n; ++s) {
    y[s] = static_cast<float>(0.5 * (filter.path_a(down[2 * s + 1]) + filter.path_b(down[2 * s])));
  }
}
inline constexpr std::size_t kHalfbandChunk = audio_node::kMaxBlock / 2;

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

namespace kivel::dsp_compile {

// The same 2x stage around one-in, one-out unit held by value (the ladder form: a Ladder64, or
// for 4x a stage of one), so the inner calls need no indirection. The inner unit is always driven
// through its block processing: a single sample goes through the chunk step with n = 1, into
// buffers of its own. Routing is answered by the inner unit; the stage allocates nothing.
template <class Inner>
class HalfbandStageOf final : public UnitImpl<HalfbandStageOf<Inner>> {
 public:
  static constexpr std::uint64_t kId = HalfbandOversampler::kId;
  explicit HalfbandStageOf(Inner inner) : UnitImpl<HalfbandStageOf<Inner>>(1, 1), inner_(std::move(inner)) {
    up_buf_.resize(1);
    inner_out_.resize(1);
    single_in_.resize(1);
    single_out_.resize(1);
    inner_.set_sample_rate(2.0 * audio_node::kDefaultSampleRate);
  }
  HalfbandStageOf(const HalfbandStageOf& other)
      : UnitImpl<HalfbandStageOf<Inner>>(other), inner_(other.inner_), up_(other.up_), down_(other.down_),
        up_buf_(other.up_buf_), inner_out_(other.inner_out_), single_in_(other.single_in_),
        single_out_(other.single_out_) {}
  HalfbandStageOf& operator=(const HalfbandStageOf&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override {
    inner_.reset();
    up_.reset();
    down_.reset();
  }
  void set_sample_rate(double sample_rate) override {
    inner_.set_sample_rate(2.0 * audio_node::clamp_sample_rate(sample_rate));
  }
  void set(const audio_node::Setting& setting) override { inner_.set(setting); }
  std::uint64_t ping(bool probe, std::uint64_t hash) override { return inner_.ping(probe, AudioUnit::ping(probe, hash)); }
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override {
    inner_.route(input, output);
  }
  Inner& inner() { return inner_; }
  const Inner& inner() const { return inner_; }

 protected:
  void tick_frame(const float* input, float* output) override {
    single_in_.channel(0)[0] = input[0];
    chunk(single_in_.channel(0), single_out_.channel(0), 1);
    output[0] = single_out_.channel(0)[0];
  }
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    for (std::size_t start = 0; start < size; start += kHalfbandChunk) {
      chunk(input.channel(0) + start, output.channel(0) + start, std::min(kHalfbandChunk, size - start));
    }
  }

 private:
  void chunk(const float* x, float* y, std::size_t n) {
    halfband_interpolate(up_, x, n, up_buf_.channel(0));
    inner_.process(2 * n, up_buf_.ref(), inner_out_.mut());
    halfband_decimate(down_, inner_out_.channel(0), n, y);
  }
  Inner inner_;
  audio_node::HalfbandAllpassPair up_;
  audio_node::HalfbandAllpassPair down_;
  audio_node::AudioBuffer up_buf_, inner_out_, single_in_, single_out_;
};

}  // namespace kivel::dsp_compile
