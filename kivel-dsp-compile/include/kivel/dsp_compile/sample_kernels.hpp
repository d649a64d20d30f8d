#pragma once
// Playback of the mono samples a spec carries: the gated, optionally looping SamplePlayer of
// `sample`, its keyboard-tracked speed source NoteRatio, and the GrainCloud of `granular`.
//
// The sample frames are shared read-only between a unit and its clones. Buffers are read at a
// fractional position p by linear interpolation: with i = floor(p), s[i] + (s[i+1] - s[i]) * (p - i)
// while i + 1 is a frame, else the last frame. Nothing here allocates, locks or logs once built.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "kivel/audio_node/unit.hpp"

namespace kivel::dsp_compile {

using SampleFrames = std::shared_ptr<const std::vector<float>>;

// A sustain loop in frames: playback jumps from `end` back to `start`.
struct SampleLoopRange {
  double start = 0.0;
  double end = 0.0;
};

// Sample player: 2 inputs (speed, gate), 1 output. A gate rise restarts at frame 0; a fall
// releases the loop so the tail past the loop end plays out; past the last frame it is silent
// until the next rise. The position advances by max(speed, 0.01) * buffer rate / sample rate
// (a NaN speed plays at 0.01). A loop overshot by more than its length wraps modulo the loop.
class SamplePlayer final : public audio_node::UnitImpl<SamplePlayer> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000301;
  SamplePlayer(SampleFrames frames, double buffer_rate, std::optional<SampleLoopRange> loop);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  double position() const { return position_; }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  std::optional<SampleLoopRange> loop_;
  SampleFrames buffer_;
  std::size_t frames_ = 0;
  double buffer_rate_ = 1.0;
  double rate_ratio_ = 1.0;
  double position_ = 0.0;
  float prev_gate_ = 0.0f;
  bool released_ = false;
};

// Keyboard-tracked speed: no input, 1 output, voice frequency * factor (f32).
class NoteRatio final : public audio_node::UnitImpl<NoteRatio> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000302;
  NoteRatio(audio_node::SharedValue freq, float factor) : UnitImpl(0, 1), freq_(std::move(freq)), factor_(factor) {}
  std::uint64_t id() const override { return kId; }

 protected:
  void tick_frame(const float*, float* output) override { output[0] = freq_.value() * factor_; }
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  audio_node::SharedValue freq_;
  float factor_;
};

struct Grain {
  double pos = 0.0;   // read position in frames
  double rate = 0.0;  // frames per output sample
  std::uint32_t age = 0;
  std::uint32_t length = 1;  // output samples
};

// Grain cloud: 5 inputs (position 0..1, grain size ms, pitch ratio, density Hz, jitter 0..1),
// 1 output. Grains start at min(density, 200) per second, last size (1..500 ms) each, read the
// buffer at pitch (0..4) times the buffer's rate, start at position * (frames - grain span)
// moved by up to a quarter of the buffer either way by jitter, and sound under a Hann window;
// the output is their sum, not normalised. At most 256 grains live; their room is taken when the
// cloud is built, so starting grains never allocates. A NaN control counts as its lower bound.
// A reset restarts the pseudo-random starts, so equal inputs replay equal output.
class GrainCloud final : public audio_node::UnitImpl<GrainCloud> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000303;
  static constexpr std::size_t kMaxGrains = 256;
  static constexpr std::uint32_t kSeed = 0x12345678u;
  GrainCloud(SampleFrames frames, double buffer_rate);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  std::size_t active_grains() const { return count_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  float step(float position, float size_ms, float pitch, float density, float jitter);
  // Benchmarks fill a cloud to its cap directly: no input schedule reaches 256 live grains.
  friend struct GrainCloudProbe;
  void spawn(float position, float size_ms, float pitch, float jitter);
  std::array<Grain, kMaxGrains> grains_{};
  std::size_t count_ = 0;
  SampleFrames buffer_;
  std::size_t frames_ = 0;
  double buffer_rate_ = 1.0;
  double rate_ratio_ = 1.0;
  double engine_rate_ = 44100.0;
  double spawn_acc_ = 0.0;
  std::uint32_t rng_ = kSeed;
};

}  // namespace kivel::dsp_compile
