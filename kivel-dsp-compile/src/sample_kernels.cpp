/*
 * Plays recorded frames in two ways: as one voice that a gate restarts and that can loop, and as a
 * cloud of short overlapping grains. Both advance fractional positions scaled by the buffer rate
 * over the engine rate, and both read through the same interpolating helper. That helper needs at
 * least one frame, so each player outputs silence for an empty buffer before it gets there. A
 * small unit between them outputs a shared frequency times a factor.
 */
#include "kivel/dsp_compile/sample_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// The interpolated read at p; past the second-to-last frame (and for a NaN) the last frame.
// Callers guarantee at least one frame.
inline float read_frame(const float* s, std::size_t n, double p) {
  if (!(p < static_cast<double>(n - 1))) return s[n - 1];
  if (!(p > 0.0)) p = 0.0;
  // The test above keeps p below n - 1, so i + 1 is still a valid frame. For p = 2.25 this is
  // frame 2 plus a quarter of the step to frame 3.
  const auto i = static_cast<std::size_t>(p);
  return s[i] + (s[i + 1] - s[i]) * static_cast<float>(p - static_cast<double>(i));
}

// x limited to [lo, hi]; a NaN counts as lo.
inline float limit(float x, float lo, float hi) { return x > lo ? std::min(x, hi) : lo; }

constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

}  // namespace

// --- SamplePlayer ------------------------------------------------------------------------------

SamplePlayer::SamplePlayer(SampleFrames frames, double buffer_rate, std::optional<SampleLoopRange> loop)
    : UnitImpl(2, 1), loop_(loop), buffer_(std::move(frames)), frames_(buffer_ ? buffer_->size() : 0),
      buffer_rate_(std::fmax(buffer_rate, 1.0)) {
  // Drops an empty or reversed loop, and one with a NaN bound. The loop length in tick_frame is
  // therefore above zero, which its fmod relies on.
  if (loop_ && !(loop_->start < loop_->end)) loop_.reset();
}

// With prev_gate_ at zero, a gate that is already high counts as a new start on the next sample.
void SamplePlayer::reset() {
  position_ = 0.0;
  prev_gate_ = 0.0f;
  released_ = false;
}

// Buffer frames per output sample at speed 1: a 44100 buffer over a clamped rate of 88200 gives
// 0.5.
void SamplePlayer::set_sample_rate(double sample_rate) {
  rate_ratio_ = buffer_rate_ / an::clamp_sample_rate(sample_rate);
}

// Works on gate edges. A rising edge restarts from frame 0, and a falling edge does not stop the
// sound: it lets playback leave the loop and run on to the end of the buffer.
void SamplePlayer::tick_frame(const float* input, float* output) {
  const float speed = input[0];
  const float gate = input[1];
  if (gate > 0.0f && !(prev_gate_ > 0.0f)) {
    position_ = 0.0;
    released_ = false;
  } else if (!(gate > 0.0f) && prev_gate_ > 0.0f) {
    released_ = true;
  }
  prev_gate_ = gate;
  // Covers the end of the sample and also an empty buffer, so buffer_ is not dereferenced when
  // there are no frames. The output then stays silent until a rising gate or a reset.
  if (!(position_ < static_cast<double>(frames_))) {
    output[0] = 0.0f;
    return;
  }
  output[0] = read_frame(buffer_->data(), frames_, position_);
  // The position always moves forward: zero, negative and NaN speeds count as 0.01.
  position_ += static_cast<double>(std::fmax(speed, 0.01f)) * rate_ratio_;
  if (loop_ && !released_ && position_ >= loop_->end) {
    const double length = loop_->end - loop_->start;
    position_ -= length;
    // A speed of many loop lengths per sample: one subtraction would leave it past the end.
    if (!(position_ < loop_->end)) {
      // With a loop from 100 to 200 and a position of 550, the subtraction leaves 450; fmod(350,
      // 100) is 50, so playback goes on at 150. An infinite position returns to the start, since
      // fmod would make it NaN.
      position_ = std::isfinite(position_) ? loop_->start + std::fmod(position_ - loop_->start, length) : loop_->start;
    }
  }
}

// --- NoteRatio ---------------------------------------------------------------------------------

void NoteRatio::process_block(std::size_t size, an::BufferRef, an::BufferMut output) {
  float* y = output.channel(0);
  // The shared frequency is read for every sample, so a change during the block takes effect
  // partway through it.
  for (std::size_t i = 0; i < size; ++i) y[i] = freq_.value() * factor_;
}

// --- GrainCloud --------------------------------------------------------------------------------

GrainCloud::GrainCloud(SampleFrames frames, double buffer_rate)
    : UnitImpl(5, 1), buffer_(std::move(frames)), frames_(buffer_ ? buffer_->size() : 0),
      buffer_rate_(std::fmax(buffer_rate, 1.0)) {}

// Restoring the seed makes the jitter sequence repeat after each reset. Old entries in grains_ may
// stay, since those at or above count_ are not read.
void GrainCloud::reset() {
  count_ = 0;
  spawn_acc_ = 0.0;
  rng_ = kSeed;
}

void GrainCloud::set_sample_rate(double sample_rate) {
  engine_rate_ = an::clamp_sample_rate(sample_rate);
  rate_ratio_ = buffer_rate_ / engine_rate_;
}

// Needs at least one frame and a free slot in grains_; step and its callers check both. The three
// shifts are a xorshift generator, whose state would stay at zero once it was zero, so kSeed has
// to be nonzero.
void GrainCloud::spawn(float position, float size_ms, float pitch, float jitter) {
  rng_ ^= rng_ << 13;
  rng_ ^= rng_ >> 17;
  rng_ ^= rng_ << 5;
  // The upper 24 bits become a value in [-1, 1); 8388608, half of 16777216, gives 0.
  const double e = static_cast<double>(rng_ >> 8) * (1.0 / 16777216.0) * 2.0 - 1.0;
  const double duration_s = static_cast<double>(size_ms) / 1000.0;
  const double frames = static_cast<double>(frames_);
  // The last start from which a whole grain fits.
  const double span = std::fmax(frames - buffer_rate_ * duration_s, 0.0);
  // With 48000 frames at rate 48000 and a 100 ms grain, span is 43200 and position 0.5 gives
  // 21600. Full jitter with e = -1 moves that by -12000 to 9600. Pitch is not part of span, so a
  // grain at a higher pitch can run past the end, where read_frame holds the last frame.
  double start = span * static_cast<double>(position) + 0.25 * frames * static_cast<double>(jitter) * e;
  start = std::clamp(start, 0.0, frames - 1.0);
  Grain& g = grains_[count_++];
  g.pos = start;
  g.rate = rate_ratio_ * static_cast<double>(pitch);
  g.age = 0;
  // At least one sample long, because step divides by the length.
  g.length = static_cast<std::uint32_t>(std::fmax(engine_rate_ * duration_s, 1.0));
}

float GrainCloud::step(float position, float size_ms, float pitch, float density, float jitter) {
  // Collects fractions of a grain: density 200 at rate 48000 adds 1/240 per sample, so a grain
  // starts every 240 samples. The remainder is kept, which holds the average rate.
  spawn_acc_ += static_cast<double>(limit(density, 0.0f, 200.0f)) / engine_rate_;
  if (spawn_acc_ >= 1.0) {
    position = limit(position, 0.0f, 1.0f);
    size_ms = limit(size_ms, 1.0f, 500.0f);
    pitch = limit(pitch, 0.0f, 4.0f);
    jitter = limit(jitter, 0.0f, 1.0f);
    // At 256 live grains the accumulated starts are dropped.
    while (spawn_acc_ >= 1.0) {
      spawn_acc_ -= 1.0;
      if (count_ < kMaxGrains) spawn(position, size_ms, pitch, jitter);
    }
  }
  const float* s = buffer_->data();
  const std::size_t frames = frames_;
  float sum = 0.0f;
  std::size_t kept = 0;
  for (std::size_t i = 0; i < count_; ++i) {
    Grain& g = grains_[i];
    // A raised cosine from 0 at age 0 up to 1 at half the length, so grains enter and leave
    // without a click. A grain one sample long is silent.
    const float window = 0.5f - 0.5f * std::cos(kTwoPi * static_cast<float>(g.age) / static_cast<float>(g.length));
    sum += window * read_frame(s, frames, g.pos);
    g.pos += g.rate;
    ++g.age;
    // Ended grains drop out in place; the others keep their order.
    if (g.age < g.length) {
      if (kept != i) grains_[kept] = g;
      ++kept;
    }
  }
  count_ = kept;
  return sum;
}

void GrainCloud::tick_frame(const float* input, float* output) {
  output[0] = frames_ == 0 ? 0.0f : step(input[0], input[1], input[2], input[3], input[4]);
}

void GrainCloud::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  float* y = output.channel(0);
  if (frames_ == 0) {
    std::fill_n(y, size, 0.0f);
    return;
  }
  const float* position = input.channel(0);
  const float* size_ms = input.channel(1);
  const float* pitch = input.channel(2);
  const float* density = input.channel(3);
  const float* jitter = input.channel(4);
  for (std::size_t i = 0; i < size; ++i) y[i] = step(position[i], size_ms[i], pitch[i], density[i], jitter[i]);
}

}  // namespace kivel::dsp_compile
