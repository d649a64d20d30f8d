// Chorus, ensemble and flanger: variable delay taps swept by sine LFOs. Each voice reads its
// own LFO; the flanger runs its tap inside a one-sample feedback loop.
#include <algorithm>
#include <cmath>
#include <optional>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "../fn_unit.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {

constexpr float kVoiceMax = 0.05f;
constexpr float kFlangerMax = 0.02f;

inline float clamp_to(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

an::NetResult rate_scaled_lfo(NetPtr rate, float k) {
  return an::series(an::series(std::move(rate), an::map_node([k](float r) { return r * k; })),
                    std::make_unique<an::Sine>());
}

// x -> tap(x, delay), the delay network taking no input.
Compiled<NetPtr> voice(an::NetResult delay, double min_s, double max_s) {
  return net_ok(an::series(an::stack(std::make_unique<an::Pass>(1), std::move(delay)),
                           std::make_unique<an::Tap>(min_s, max_s)));
}

// Voice i's delay for one side from its LFO value: 1 input (the LFO), 1 output.
an::NetResult ensemble_delay(NetPtr depth, float side, std::uint32_t i) {
  const float c = static_cast<float>(i) * 0.003f + 0.01f;
  return an::series(an::stack(std::make_unique<an::Pass>(1), std::move(depth)),
                    an::map2_node([c, side](float l, float d) {
                      return clamp_to(d, 0.0f, 1.0f) * (side * 0.006f) * 0.5f * l + c;
                    }));
}

// x -> x scaled by `scale`, the voices' sum mix.
UnitPtr scale_voices(float scale) { return an::map_node([scale](float x) { return scale * x; }); }

// The three voices summed, then scaled.
Compiled<NetPtr> sum_voices(Compiled<NetPtr> (&voices)[3], float scale) {
  for (auto& v : voices) {
    if (!v) return std::move(v);
  }
  return net_ok(an::series(an::bus(an::bus(std::move(*voices[0]), std::move(*voices[1])), std::move(*voices[2])),
                           scale_voices(scale)));
}

}  // namespace

float chorus_delay(float lfo, float separation, float variation, std::uint32_t voice) {
  const float s = clamp_to(separation, 0.0f, kVoiceMax);
  const float v = clamp_to(variation, 0.0f, kVoiceMax);
  return clamp_to(lfo * (v * 0.5f) + (static_cast<float>(voice) * v * 0.5f + s), 0.0f, kVoiceMax);
}

Compiled<NetPtr> chorus_voice_const(float separation, float variation, const ParamSource& mod, std::uint32_t i) {
  const float c = variation * static_cast<float>(i) * 0.5f + separation;
  const float w = variation;
  auto lfo = rate_scaled_lfo(mod.to_net(), static_cast<float>(i) * 0.07f + 1.0f);
  return voice(an::series(std::move(lfo), an::map_node([c, w](float l) { return w * 0.5f * l + c; })), 0.0,
               kVoiceMax);
}

Compiled<NetPtr> chorus_voice_live(const ParamSource& mod, const ParamSource& separation, const ParamSource& variation,
                                   std::uint32_t i) {
  auto lfo = rate_scaled_lfo(mod.to_net(), static_cast<float>(i) * 0.07f + 1.0f);
  auto delay = fn_unit<3, 1>(
      [i](const float* in, float* out) { out[0] = chorus_delay(in[0], in[1], in[2], i); }, 0x4B56444300000120);
  return voice(an::series(an::stack(std::move(lfo), an::stack(separation.to_net(), variation.to_net())), std::move(delay)),
               0.0, kVoiceMax);
}

Compiled<NetPtr> build_chorus_fixed(float separation, float variation, const ParamSource& mod) {
  const float s = std::fmax(separation, 0.0005f);
  const float v = std::fmax(variation, 0.0001f);
  Compiled<NetPtr> voices[3] = {chorus_voice_const(s, v, mod, 0), chorus_voice_const(s, v, mod, 1),
                                chorus_voice_const(s, v, mod, 2)};
  auto wet = sum_voices(voices, 0.5f);
  if (!wet) return wet;
  return net_ok(an::bus(std::make_unique<an::Pass>(1), std::move(*wet)));
}

Compiled<NetPtr> build_chorus(const ParamSource& mod, const ParamSource& separation, const ParamSource& variation) {
  Compiled<NetPtr> voices[3] = {chorus_voice_live(mod, separation, variation, 0),
                                chorus_voice_live(mod, separation, variation, 1),
                                chorus_voice_live(mod, separation, variation, 2)};
  auto wet = sum_voices(voices, 0.5f);
  if (!wet) return wet;
  return net_ok(an::bus(std::make_unique<an::Pass>(1), std::move(*wet)));
}

Compiled<NetPtr> ensemble_voice(std::span<NetPtr> rates, std::span<NetPtr> depths, float side, std::uint32_t i) {
  if (i >= rates.size() || i >= depths.size() || !rates[i] || !depths[i]) {
    return std::unexpected(DspCompileError::internal("an ensemble voice has its own rate and depth networks"));
  }
  auto lfo = rate_scaled_lfo(std::move(rates[i]), 0.06f * static_cast<float>(i) + 1.0f);
  return voice(an::series(std::move(lfo), ensemble_delay(std::move(depths[i]), side, i)), 0.0, kVoiceMax);
}

Compiled<NetPtr> ensemble_side(float side, const ParamSource& rate, const ParamSource& depth) {
  NetPtr rates[3] = {rate.to_net(), rate.to_net(), rate.to_net()};
  NetPtr depths[3] = {depth.to_net(), depth.to_net(), depth.to_net()};
  Compiled<NetPtr> voices[3] = {ensemble_voice(rates, depths, side, 0), ensemble_voice(rates, depths, side, 1),
                                ensemble_voice(rates, depths, side, 2)};
  return sum_voices(voices, 0.33333334f);
}

Compiled<NetPtr> ensemble_voice_pair(const ParamSource& rate, const ParamSource& depth, std::uint32_t i) {
  // (x, lfo) -> tap(x, the side's delay from lfo), for each side.
  const auto side_tap = [&](float side) {
    return an::series(an::stack(std::make_unique<an::Pass>(1), ensemble_delay(depth.to_net(), side, i)),
                      std::make_unique<an::Tap>(0.0, kVoiceMax));
  };
  auto taps = an::branch(side_tap(1.0f), side_tap(-1.0f));
  auto lfo = rate_scaled_lfo(rate.to_net(), 0.06f * static_cast<float>(i) + 1.0f);
  return net_ok(an::series(an::stack(std::make_unique<an::Pass>(1), std::move(lfo)), std::move(taps)));
}

Compiled<NetPtr> ensemble_wet(const ParamSource& rate, const ParamSource& depth) {
  Compiled<NetPtr> pairs[3] = {ensemble_voice_pair(rate, depth, 0), ensemble_voice_pair(rate, depth, 1),
                               ensemble_voice_pair(rate, depth, 2)};
  for (auto& p : pairs) {
    if (!p) return std::move(p);
  }
  // bus adds channel-wise, so each side sums ((v0 + v1) + v2) as ensemble_side does.
  auto sum = an::bus(an::bus(std::move(*pairs[0]), std::move(*pairs[1])), std::move(*pairs[2]));
  return net_ok(an::series(std::move(sum), an::stack(scale_voices(0.33333334f), scale_voices(0.33333334f))));
}

Compiled<NetPtr> build_ensemble(const ParamSource& rate, const ParamSource& depth, const ParamSource& mix) {
  auto wet = ensemble_wet(rate, depth);
  if (!wet) return wet;
  if (mix.is_constant() && std::get<float>(mix.value) >= 1.0f) return wet;
  // With a finite mix both weights are in [0, 1]: +0 signals give +0.
  auto mixer = fn_unit<4, 2>(
      [](const float* in, float* out) {
        const float m = clamp_to(in[3], 0.0f, 1.0f);
        out[0] = in[0] * (1.0f - m) + in[1] * m;
        out[1] = in[0] * (1.0f - m) + in[2] * m;
      },
      0x4B56444300000121, 0b0111u);
  return net_ok(an::series(an::stack(an::branch(std::make_unique<an::Pass>(1), std::move(*wet)), mix.to_net()),
                           std::move(mixer)));
}

namespace {

// The flanger loop as one unit, 1 -> 1, reading its sources itself (once a block, or every sample
// when a driver makes its network run sample by sample). A network ticked one sample at a time
// inside a feedback unit costs many times the loop itself. The arithmetic and its order are the
// network's: the LFO, its sweep (the fixed form's constant range, or flanger_sweep of the live
// delays), the tap storing x + w of the previous sample, w = tap * loop_gain(feedback), y = x + w.
class FlangerLoop final : public an::UnitImpl<FlangerLoop> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000132;
  // Fixed range: lo and hi are the sweep's constants and the tap's range.
  FlangerLoop(ParamSource rate, ParamSource feedback, float lo, float hi)
      : UnitImpl(1, 1), rate_(std::move(rate)), feedback_(std::move(feedback)), lo_(lo), hi_(hi), tap_(lo, hi) {}
  // Live range: the sweep reads min_delay and max_delay; the tap spans 0 ... kFlangerMax.
  FlangerLoop(ParamSource rate, ParamSource feedback, ParamSource min_delay, ParamSource max_delay)
      : UnitImpl(1, 1),
        rate_(std::move(rate)),
        feedback_(std::move(feedback)),
        min_delay_(std::move(min_delay)),
        max_delay_(std::move(max_delay)),
        tap_(0.0, kFlangerMax) {}
  std::uint64_t id() const override { return kId; }
  void reset() override {
    tap_.reset();
    lfo_.phase = 0.0;
    w_ = 0.0f;
  }
  void set_sample_rate(double sample_rate) override {
    period_ = 1.0 / an::clamp_sample_rate(sample_rate);
    tap_.set_sample_rate(sample_rate);
  }

 protected:
  void tick_frame(const float* input, float* output) override {
    an::DenormalGuard guard;
    run(input, output, 1);
  }
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    an::DenormalGuard guard;
    run(input.channel(0), output.channel(0), size);
  }

 private:
  void run(const float* x, float* y, std::size_t size) {
    const float rate = rate_.current();
    const float g = loop_gain(feedback_.current());
    const bool live = min_delay_.has_value();
    const float lo = live ? min_delay_->current() : lo_;
    const float hi = live ? max_delay_->current() : hi_;
    for (std::size_t i = 0; i < size; ++i) {
      const float l = lfo_.next(rate, period_);
      const float d = live ? flanger_sweep(l, lo, hi) : (0.5f * l + 0.5f) * (hi - lo) + lo;
      w_ = tap_.step(x[i] + w_, d) * g;
      y[i] = x[i] + w_;
    }
  }

  ParamSource rate_;
  ParamSource feedback_;
  std::optional<ParamSource> min_delay_;
  std::optional<ParamSource> max_delay_;
  float lo_ = 0.0f;
  float hi_ = 0.0f;
  an::Tap tap_;
  HeldSine lfo_;
  double period_ = 1.0 / an::kDefaultSampleRate;
  float w_ = 0.0f;
};

}  // namespace

float flanger_sweep(float lfo, float min_delay, float max_delay) {
  const float lo = std::fmin(std::fmax(min_delay, 0.0f), 0.0199f);
  const float hi = std::fmax(std::fmin(std::fmax(max_delay, 0.0f), kFlangerMax), lo + 0.0001f);
  return (0.5f * lfo + 0.5f) * (hi - lo) + lo;
}

Compiled<NetPtr> build_flanger_fixed_network(const ParamSource& rate, const ParamSource& feedback, float min_delay,
                                             float max_delay) {
  const float lo = std::fmax(min_delay, 0.0f);
  const float hi = std::fmax(max_delay, lo + 0.0001f);  // a NaN max gives lo + 0.0001
  auto sweep = an::series(an::series(rate.to_net(), std::make_unique<an::Sine>()),
                          an::map_node([lo, hi](float l) { return (0.5f * l + 0.5f) * (hi - lo) + lo; }));
  return feedback_loop(voice(std::move(sweep), lo, hi), feedback);
}

Compiled<NetPtr> build_flanger_network(const ParamSource& rate, const ParamSource& feedback,
                                       const ParamSource& min_delay, const ParamSource& max_delay) {
  auto lfo = an::series(rate.to_net(), std::make_unique<an::Sine>());
  auto sweep = fn_unit<3, 1>([](const float* in, float* out) { out[0] = flanger_sweep(in[0], in[1], in[2]); },
                             0x4B56444300000122);
  auto delay = an::series(an::stack(std::move(lfo), an::stack(min_delay.to_net(), max_delay.to_net())), std::move(sweep));
  return feedback_loop(voice(std::move(delay), 0.0, kFlangerMax), feedback);
}

Compiled<NetPtr> build_flanger_fixed(const ParamSource& rate, const ParamSource& feedback, float min_delay,
                                     float max_delay) {
  const float lo = std::fmax(min_delay, 0.0f);
  const float hi = std::fmax(max_delay, lo + 0.0001f);  // a NaN max gives lo + 0.0001
  return net_ok(an::Net::wrap(std::make_unique<FlangerLoop>(rate, feedback, lo, hi)));
}

Compiled<NetPtr> build_flanger(const ParamSource& rate, const ParamSource& feedback, const ParamSource& min_delay,
                               const ParamSource& max_delay) {
  return net_ok(an::Net::wrap(std::make_unique<FlangerLoop>(rate, feedback, min_delay, max_delay)));
}

}  // namespace kivel::dsp_compile::effects
