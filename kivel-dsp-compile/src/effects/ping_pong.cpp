// Ping-pong delay: the dry input on both channels plus a two-line loop whose repeats alternate
// right, left, right. The whole input enters the right line; each line's output, scaled by the
// feedback gain, is a wet output and feeds the other line one sample later.
#include <cmath>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "../fn_unit.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {

constexpr std::uint64_t kFixedGainId = 0x4B56444300000110;
constexpr std::uint64_t kLiveGainId = 0x4B56444300000111;
constexpr std::uint64_t kTimeClampId = 0x4B56444300000112;
constexpr std::uint64_t kSwapId = 0x4B56444300000113;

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

// The synced delay time of one line: beats at the host tempo, clamped, then smoothed.
class SyncedTime final : public an::UnitImpl<SyncedTime> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000114;
  SyncedTime(SharedValue tempo, double beats) : UnitImpl(0, 1), tempo_(std::move(tempo)), beats_(beats) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { smoother_.reset(); }
  void set_sample_rate(double sample_rate) override { smoother_.set_sample_rate(sample_rate); }

 protected:
  void tick_frame(const float*, float* output) override {
    const double bpm = static_cast<double>(tempo_.value());
    const double seconds = beats_ * 60.0 / (bpm > 0.000001 ? bpm : 0.000001);  // NaN tempo: the floor
    const double t = seconds < double(kMinTime) ? double(kMinTime) : (seconds > double(kMaxTime) ? double(kMaxTime) : seconds);
    output[0] = static_cast<float>(smoother_.step(static_cast<double>(static_cast<float>(t))));
  }

 private:
  SharedValue tempo_;
  double beats_;
  an::Follow smoother_{kTimeGlide};
};

// One line fed by a 0 -> 1 delay-time network: write, then read the smoothed time interpolated.
Compiled<NetPtr> tap_path(NetPtr time) {
  return net_ok(an::series(an::stack(std::make_unique<an::Pass>(1), std::move(time)),
                           std::make_unique<an::Tap>(kMinTime, kMaxTime)));
}

// x -> wet(clamp(feedback), x) with a 0 -> 1 feedback network read every sample.
Compiled<NetPtr> live_gain(NetPtr feedback) {
  auto gain = fn_unit<2, 1>([](const float* in, float* out) { out[0] = wet(feedback_gain(in[1]), in[0]); },
                            kLiveGainId);
  return net_ok(an::series(an::stack(std::make_unique<an::Pass>(1), std::move(feedback)), std::move(gain)));
}

// bus(splitter, loop): the loop's input enters line B (right), whose output feeds line A (left).
Compiled<NetPtr> ping_pong_network(NetPtr line_a, NetPtr line_b) {
  auto swap = fn_unit<2, 2>(
      [](const float* in, float* out) {
        const float b = in[0];
        out[0] = in[1];
        out[1] = b;
      },
      kSwapId);
  // Inner inputs (x + fbL, fbR) reach lines (B, A); the swap puts the outputs back as (L, R).
  auto inner = net_ok(an::series(an::stack(std::move(line_b), std::move(line_a)), std::move(swap)));
  if (!inner) return inner;
  auto loop = net_ok(an::series(std::make_unique<an::Pan>(-1.0f), std::make_unique<an::Feedback>(UnitPtr(std::move(*inner)))));
  if (!loop) return loop;
  return net_ok(an::bus(std::make_unique<an::Split>(2), std::move(*loop)));
}

template <class MakeTime>
Compiled<NetPtr> live_form(MakeTime make_time, const ParamSource& feedback) {
  NetPtr lines[2];
  for (auto& line : lines) {
    auto path = tap_path(make_time());
    if (!path) return path;
    auto gained = live_gain(feedback.to_net());
    if (!gained) return gained;
    auto joined = net_ok(an::series(std::move(*path), std::move(*gained)));
    if (!joined) return joined;
    line = std::move(*joined);
  }
  return ping_pong_network(std::move(lines[0]), std::move(lines[1]));
}

}  // namespace

Compiled<NetPtr> build_ping_pong(float time_s, float feedback) {
  const float g = feedback_gain(feedback);
  NetPtr lines[2];
  for (auto& line : lines) {
    auto joined = net_ok(an::series(std::make_unique<an::Delay>(time_clamp(time_s)),
                                    fn_unit<1, 1>([g](const float* in, float* out) { out[0] = wet(g, in[0]); },
                                                  kFixedGainId)));
    if (!joined) return joined;
    line = std::move(*joined);
  }
  return ping_pong_network(std::move(lines[0]), std::move(lines[1]));
}

NetPtr ping_pong_time_path(const ParamSource& time) {
  auto net = an::series(
      an::series(time.to_net(), an::map_node([](float t) { return time_clamp(t); }, kTimeClampId)),
      std::make_unique<an::Follow>(kTimeGlide));
  if (!net) return std::make_unique<an::Net>(0, 1);
  return std::move(*net);
}

NetPtr ping_pong_synced_time_path(const SharedValue& tempo, double beats) {
  auto net = an::Net::wrap(std::make_unique<SyncedTime>(tempo, beats));
  if (!net) return std::make_unique<an::Net>(0, 1);
  return std::move(*net);
}

Compiled<NetPtr> build_ping_pong_live(const ParamSource& time, const ParamSource& feedback) {
  return live_form([&] { return ping_pong_time_path(time); }, feedback);
}

Compiled<NetPtr> build_ping_pong_synced(const SharedValue& tempo, double beats, const ParamSource& feedback) {
  return live_form([&] { return ping_pong_synced_time_path(tempo, beats); }, feedback);
}

}  // namespace kivel::dsp_compile::effects
