#pragma once
// Delays and stereo: fixed delay line, variable delay tap, equal-power panner and the stereo
// feedback-delay-network reverb.
//
// Delay buffers are sized when a unit is built and when the sample rate is set (both off the
// audio thread); lengths are bounded by kMaxDelaySeconds at kMaxSampleRate.

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "kivel/audio_node/unit.hpp"

namespace kivel::audio_node {

inline constexpr double kMaxDelaySeconds = 20.0;

// What a line stores for x: x, or 0 when x is not finite. A line never holds a non-finite
// sample, so a NaN or an infinity in the input is heard at most once (where it passes the dry
// path) instead of returning with every read of the line, and the loops built around a line
// (feedback, combs) never pick one up. One select per sample, no branch.
inline float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

// Whether every sample of the line is +0 (the bits), looking from the oldest on so that a line
// still holding a tail answers at once.
bool line_all_plus_zero(const float* line, std::size_t size, std::size_t newest);

// Fixed delay line: 1 input, 1 output: y[n] = x[n - d], d = round(delay_s * sr) samples
// (delay_s clamped to [0, kMaxDelaySeconds]; NaN counts as 0), a non-finite x stored as 0.
// Starts silent.
class Delay final : public UnitImpl<Delay> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000401;
  explicit Delay(double delay_s);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // At rest with +0 in and a line of +0: only the position moves.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t size) override;
  std::size_t delay_samples() const { return length_; }
  // Whether every sample of the line has one bit pattern, and which (a line of no samples has
  // none).
  bool uniform(float& value) const;
  // A block through the line in two halves, for units that run a delay inside their own loop:
  // peek gives the n samples the next n steps will return, push then stores the n inputs. The
  // pair equals n steps when n <= delay_samples() (the line never returns what it took this block).
  void peek(std::size_t n, float* out) const;
  void push(std::size_t n, const float* in);
  // One sample through the line, for units that run a delay inside their own loop.
  float step(float x) {
    if (length_ == 0) return x;
    const float y = buffer_[pos_];
    buffer_[pos_] = finite_or_zero(x);
    if (++pos_ == length_) pos_ = 0;
    return y;
  }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void configure();
  double delay_s_;
  double sample_rate_ = 44100.0;
  std::size_t length_ = 0;
  std::vector<float> buffer_;
  std::size_t pos_ = 0;
};

// Variable delay tap: 2 inputs (signal, delay in seconds), 1 output. The delay is clamped into
// [min_s, max_s] (NaN counts as min_s) and read with linear interpolation between neighbouring
// samples; the line holds max_s (a non-finite x stored as 0). A delay of 0 passes the current
// input.
class Tap final : public UnitImpl<Tap> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000402;
  Tap(double min_s, double max_s);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  // At rest with +0 in and a line of +0, whatever delay it reads: only the position moves.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;
  void rest_skip(std::size_t size) override;
  // One sample: stores x, then reads `seconds` back by linear interpolation between neighbours
  // (for units that run a tap inside their own loop).
  float step(float x, float seconds) {
    const std::size_t n = buffer_.size();
    if (n < 2) return x;
    buffer_[pos_] = finite_or_zero(x);
    double t = seconds;
    t = t < min_s_ ? min_s_ : (t > max_s_ ? max_s_ : (t == t ? t : min_s_));
    double d = t * sample_rate_;
    d = d < static_cast<double>(n - 2) ? d : static_cast<double>(n - 2);
    const std::size_t i = static_cast<std::size_t>(d);
    const float f = static_cast<float>(d - static_cast<double>(i));
    // (pos + n - i) mod n and the sample before it, without a division: i <= n - 2.
    std::size_t ia = pos_ + n - i;
    if (ia >= n) ia -= n;
    const std::size_t ib = ia == 0 ? n - 1 : ia - 1;
    const float a = buffer_[ia];
    const float b = buffer_[ib];
    if (++pos_ == n) pos_ = 0;
    return a + (b - a) * f;
  }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void configure();
  double min_s_;
  double max_s_;
  double sample_rate_ = 44100.0;
  std::vector<float> buffer_;
  std::size_t pos_ = 0;
};

// Variable delay of 0 to 2 s: a Tap with that range.
std::unique_ptr<Tap> variable_delay();

// Equal-power panner, fixed: 1 input, 2 outputs (left, right): with p = clamp(pan, -1, 1) and
// theta = (p + 1) * pi / 4, left = x cos(theta), right = x sin(theta). Setting::pan changes it.
class Pan final : public UnitImpl<Pan> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000403;
  explicit Pan(float pan = 0.0f);
  std::uint64_t id() const override { return kId; }
  void set(const Setting& setting) override;
  void route(std::span<const Signal> input, std::span<Signal> output) const override;
  // No state: a held input gives its two products, held as surely.
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void update(float pan);
  float left_ = 0.0f;
  float right_ = 0.0f;
};

// Equal-power panner with a pan input: 2 inputs (signal, pan in [-1, 1]), 2 outputs (left, right).
class PanInputs final : public UnitImpl<PanInputs> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000404;
  PanInputs() : UnitImpl(2, 2) {}
  std::uint64_t id() const override { return kId; }
  // No state: held inputs give Pan's products with the held pan's gains; with a pan that is
  // not held nothing is known of them (even a zero's sign follows the pan).
  bool rest_plan(std::span<const Held> input, std::span<Held> output) override;

 protected:
  void tick_frame(const float* input, float* output) override;
};

// Stereo reverb: 2 inputs (left, right), 2 outputs (left, right), wet signal only.
// Each input passes two diffusing allpasses and feeds half of an 8-line feedback delay network
// (left the even lines, right the odd). Line lengths are 23 to 47 ms scaled by room_size / 20
// (room_size clamped to [1, 100]); each line carries a one-pole lowpass (cutoff from 18 kHz at
// damping 0 down to 1 kHz at damping 1, unity gain at DC) and the loop gain 10^(-3 d / T) that
// gives a 60 dB decay over T = time_s seconds (clamped to [0.05, 60]); a Householder matrix
// mixes the lines. The matrix is orthogonal and every gain is below 1, so the loop is stable at
// every setting. Outputs are the sums of the even and the odd lines.
class Reverb final : public UnitImpl<Reverb> {
 public:
  static constexpr std::uint64_t kId = 0x4B49564C00000405;
  static constexpr std::size_t kLines = 8;
  Reverb(float room_size, float time_s, float damping);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;

 protected:
  void tick_frame(const float* input, float* output) override;
  // The same samples as tick_frame, in runs: each diffuser over a block at once, and the network
  // over runs no longer than its shortest line, reading the lines for the whole run first.
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void diffuse_block(std::size_t d, const float* x, float* y, std::size_t size);
  void network_run(const float* l, const float* r, float* out_l, float* out_r, std::size_t size);
  struct Line {
    std::vector<float> buffer;
    std::size_t pos = 0;
  };
  struct Diffuser {
    std::vector<float> buffer;
    std::size_t pos = 0;
  };
  void configure();
  float diffuse(Diffuser& d, float x);
  float room_;
  float time_s_;
  float damping_;
  double sample_rate_ = 44100.0;
  std::array<Line, kLines> lines_;
  std::array<float, kLines> gains_{};
  std::array<float, kLines> lowpass_{};
  float damp_coef_ = 1.0f;
  std::array<Diffuser, 4> diffusers_;
};

}  // namespace kivel::audio_node
