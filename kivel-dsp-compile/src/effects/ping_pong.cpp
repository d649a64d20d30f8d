// Ping-pong delay: the dry input on both channels plus a two-line loop whose repeats alternate
// right, left, right. The whole input enters the right line; each line's output, scaled by the
// feedback gain, is a wet output and feeds the other line one sample later.
#include <algorithm>
#include <array>
#include <cmath>
#include <new>
#include <optional>
#include <vector>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/net.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {

constexpr float kMinTime = 0.02f;
constexpr float kMaxTime = 2.0f;
constexpr float kMaxFeedback = 0.95f;
constexpr double kTimeGlide = 0.01;

// A NaN feedback counts as 0, so a bad host value silences the repeats rather than the loop.
inline float feedback_gain(float feedback) {
  return feedback > kMaxFeedback ? kMaxFeedback : (feedback > 0.0f ? feedback : 0.0f);
}
inline float time_clamp(float t) { return t < kMinTime ? kMinTime : (t > kMaxTime ? kMaxTime : t); }

// A wet sample that is not finite (a NaN or infinite input) leaves the loop as 0, so it is heard
// once on the dry path and never circulates.
inline float wet(float g, float y) {
  const float v = g * y;
  return std::isfinite(v) ? v : 0.0f;
}

// What both ping-pong units share: one input, two outputs, a loop run sample by sample with
// denormals flushed for the whole call, and lines re-made when the sample rate changes. The
// derived unit gives configure() (lines for sample_rate_, state cleared) and step().
template <class Derived>
class PingPongUnit : public an::UnitImpl<Derived> {
 public:
  PingPongUnit() : an::UnitImpl<Derived>(1, 2) {}
  std::uint64_t id() const override { return Derived::kId; }
  void set_sample_rate(double sample_rate) override {
    const double rate = an::clamp_sample_rate(sample_rate);
    if (rate == sample_rate_) return;  // the same rate keeps what the lines hold
    sample_rate_ = rate;
    self().configure();
  }

 protected:
  void tick_frame(const float* input, float* output) override {
    an::DenormalGuard guard;
    self().step(input[0], output[0], output[1]);
  }
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    an::DenormalGuard guard;
    const float* x = input.channel(0);
    float* l = output.channel(0);
    float* r = output.channel(1);
    for (std::size_t i = 0; i < size; ++i) self().step(x[i], l[i], r[i]);
  }
  double sample_rate_ = an::kDefaultSampleRate;

 private:
  Derived& self() { return static_cast<Derived&>(*this); }
};

// The fixed form as one unit: the loop runs sample by sample, and a network of library nodes
// ticked one sample at a time inside a feedback unit costs about ten times the loop itself. The
// arithmetic and its order are the network's: each whole-sample line reads its oldest sample,
// then stores its input, and the fed-back pair re-enters one sample later.
class FixedPingPong final : public PingPongUnit<FixedPingPong> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000115;
  FixedPingPong(float time_s, float feedback) : time_s_(time_clamp(time_s)), g_(feedback_gain(feedback)) {
    configure();
  }
  void reset() override {
    std::fill(a_.begin(), a_.end(), 0.0f);
    std::fill(b_.begin(), b_.end(), 0.0f);
    pos_ = 0;
    fb_l_ = fb_r_ = 0.0f;
  }

 private:
  friend PingPongUnit<FixedPingPong>;
  void configure() {
    const auto n = static_cast<std::size_t>(std::llround(static_cast<double>(time_s_) * sample_rate_));
    try {
      a_.assign(std::max<std::size_t>(n, 1), 0.0f);
      b_.assign(std::max<std::size_t>(n, 1), 0.0f);
      length_ = n;
    } catch (const std::bad_alloc&) {
      length_ = 0;  // keeps running as a loop of no delay rather than failing
      a_.assign(1, 0.0f);
      b_.assign(1, 0.0f);
    }
    reset();
  }
  // The callers' guard flushes denormals for the whole call; nothing inside changes the mode.
  void step(float x, float& left, float& right) {
    // Injection at pan -1: gains (1, 0), so the whole input enters the right line.
    const float in_a = 0.0f * x + fb_r_;
    const float in_b = x + fb_l_;
    float ya = in_a, yb = in_b;
    if (length_ > 0) {
      ya = a_[pos_];
      yb = b_[pos_];
      a_[pos_] = in_a;
      b_[pos_] = in_b;
      if (++pos_ == length_) pos_ = 0;
    }
    fb_l_ = wet(g_, ya);
    fb_r_ = wet(g_, yb);
    left = x + fb_l_;
    right = x + fb_r_;
  }

  // A block in runs up to the lines' wrap. Within a run every position is read once and then
  // written once, so all reads can come first: the repeats of the run, then the lines' inputs
  // (each the other's repeat of the sample before). Same arithmetic as step, in loops g++
  // vectorises.
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    if (length_ == 0) {
      PingPongUnit::process_block(size, input, output);
      return;
    }
    an::DenormalGuard guard;
    const float* x = input.channel(0);
    float* left = output.channel(0);
    float* right = output.channel(1);
    std::array<float, an::kMaxBlock + 1> fl, fr;
    for (std::size_t done = 0; done < size;) {
      const std::size_t n = std::min(size - done, length_ - pos_);
      float* a = a_.data() + pos_;
      float* b = b_.data() + pos_;
      const float* xs = x + done;
      fl[0] = fb_l_;
      fr[0] = fb_r_;
      for (std::size_t t = 0; t < n; ++t) {
        fl[t + 1] = wet(g_, a[t]);
        fr[t + 1] = wet(g_, b[t]);
      }
      for (std::size_t t = 0; t < n; ++t) {
        a[t] = 0.0f * xs[t] + fr[t];
        b[t] = xs[t] + fl[t];
        left[done + t] = xs[t] + fl[t + 1];
        right[done + t] = xs[t] + fr[t + 1];
      }
      fb_l_ = fl[n];
      fb_r_ = fr[n];
      pos_ += n;
      if (pos_ == length_) pos_ = 0;
      done += n;
    }
  }

  float time_s_;
  float g_;
  std::vector<float> a_, b_;
  std::size_t length_ = 0;
  std::size_t pos_ = 0;
  float fb_l_ = 0.0f, fb_r_ = 0.0f;
};

// A variable line as the library tap reads it: store, then read `seconds` back with linear
// interpolation; the ring holds the longest time.
class TapLine {
 public:
  bool configure(double sample_rate) {
    try {
      ring_.assign(static_cast<std::size_t>(std::ceil(double(kMaxTime) * sample_rate)) + 2, 0.0f);
    } catch (const std::bad_alloc&) {
      ring_.assign(1, 0.0f);  // too little memory: passes its input through
      return false;
    }
    pos_ = 0;
    return true;
  }
  void clear() {
    std::fill(ring_.begin(), ring_.end(), 0.0f);
    pos_ = 0;
  }
  float step(float x, double seconds, double sample_rate) {
    const std::size_t n = ring_.size();
    if (n < 2) return x;
    ring_[pos_] = x;
    double t = seconds;
    t = t < double(kMinTime) ? double(kMinTime) : (t > double(kMaxTime) ? double(kMaxTime) : (t == t ? t : double(kMinTime)));
    const double d = std::min(t * sample_rate, static_cast<double>(n - 2));
    const auto i = static_cast<std::size_t>(d);
    const auto f = static_cast<float>(d - static_cast<double>(i));
    const float a = ring_[(pos_ + n - i) % n];
    const float b = ring_[(pos_ + n - i - 1) % n];
    if (++pos_ == n) pos_ = 0;
    return a + (b - a) * f;
  }

 private:
  std::vector<float> ring_;
  std::size_t pos_ = 0;
};

// A parameter read once per sample: a constant or the current value of a shared cell.
struct Reader {
  explicit Reader(const ParamSource& source)
      : constant(source.is_constant() ? std::get<float>(source.value) : 0.0f),
        cell(source.is_constant() ? std::nullopt : std::optional<SharedValue>(std::get<SharedValue>(source.value))) {}
  float operator()() const { return cell ? cell->value() : constant; }
  float constant;
  std::optional<SharedValue> cell;
};

// The live and synced forms as one unit, for the same reason as the fixed one. Both lines read
// the same sources at the same instant, so one smoothed time and one gain serve both.
class LivePingPong final : public PingPongUnit<LivePingPong> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000116;
  LivePingPong(const ParamSource& time, const ParamSource& feedback) : time_(time), feedback_(feedback) {
    configure();
  }
  LivePingPong(SharedValue tempo, double beats, const ParamSource& feedback)
      : time_(ParamSource::constant(0.0f)), tempo_(std::move(tempo)), beats_(beats), feedback_(feedback) {
    configure();
  }
  void reset() override {
    a_.clear();
    b_.clear();
    smoother_.reset();
    fb_l_ = fb_r_ = 0.0f;
  }

 private:
  friend PingPongUnit<LivePingPong>;
  void configure() {
    smoother_.set_sample_rate(sample_rate_);
    if (!a_.configure(sample_rate_) || !b_.configure(sample_rate_)) {
      a_.configure(1.0);
      b_.configure(1.0);
    }
    fb_l_ = fb_r_ = 0.0f;
  }
  float target_time() const {
    if (!tempo_) return time_clamp(time_());
    const double bpm = static_cast<double>(tempo_->value());
    const double seconds = beats_ * 60.0 / (bpm > 0.000001 ? bpm : 0.000001);  // NaN tempo: the floor
    const double lo = double(kMinTime), hi = double(kMaxTime);
    return static_cast<float>(seconds < lo ? lo : (seconds > hi ? hi : seconds));
  }
  void step(float x, float& left, float& right) {
    const double t = static_cast<double>(static_cast<float>(smoother_.step(static_cast<double>(target_time()))));
    const float g = feedback_gain(feedback_());
    // Injection at pan -1: gains (1, 0), so the whole input enters the right line.
    const float ya = a_.step(0.0f * x + fb_r_, t, sample_rate_);
    const float yb = b_.step(x + fb_l_, t, sample_rate_);
    fb_l_ = wet(g, ya);
    fb_r_ = wet(g, yb);
    left = x + fb_l_;
    right = x + fb_r_;
  }

  Reader time_;
  std::optional<SharedValue> tempo_;
  double beats_ = 1.0;
  Reader feedback_;
  an::Follow smoother_{kTimeGlide};
  TapLine a_, b_;
  float fb_l_ = 0.0f, fb_r_ = 0.0f;
};

}  // namespace

Compiled<NetPtr> build_ping_pong(float time_s, float feedback) {
  return net_ok(an::Net::wrap(std::make_unique<FixedPingPong>(time_s, feedback)));
}

Compiled<NetPtr> build_ping_pong_live(const ParamSource& time, const ParamSource& feedback) {
  return net_ok(an::Net::wrap(std::make_unique<LivePingPong>(time, feedback)));
}

Compiled<NetPtr> build_ping_pong_synced(const SharedValue& tempo, double beats, const ParamSource& feedback) {
  return net_ok(an::Net::wrap(std::make_unique<LivePingPong>(tempo, beats, feedback)));
}

}  // namespace kivel::dsp_compile::effects
