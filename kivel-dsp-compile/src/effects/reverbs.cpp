// Comb reverbs: four lowpass-feedback combs in parallel per channel, a quarter of their sum, then
// one double-precision allpass. Each comb runs y = g * lowpass(delay(x + y of the previous sample)).
#include <cmath>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/map_kernels.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {

constexpr float kCombLengthsMs[4] = {29.7f, 37.1f, 41.1f, 43.7f};
constexpr float kTapMin = 0.001f;
constexpr float kTapMax = 0.08f;

// A NaN reads as the lower bound, so no argument value poisons a comb loop.
inline float clamp_to(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }

float base_length(std::uint32_t j) { return kCombLengthsMs[j & 3u] * 0.001f; }

// Lowpass (Q 0.7) with its cutoff from the damping source.
an::NetResult comb_lowpass(const ParamSource& damping) {
  auto cutoff = an::series(damping.to_net(), an::map_node(reverb_damping_cutoff));
  return an::series(an::stack(std::make_unique<an::Pass>(1), an::stack(std::move(cutoff), std::make_unique<an::Constant>(0.7f))),
                    std::make_unique<an::SvfInputs<float>>(an::SvfMode::Lowpass));
}

Compiled<NetPtr> close_comb(an::NetResult delayed, const ParamSource& damping, an::NetResult gain) {
  if (!gain) return net_ok(std::move(gain));
  auto scaled = scale_by_net(std::move(*gain));
  if (!scaled) return scaled;
  auto body = net_ok(an::series(an::series(std::move(delayed), comb_lowpass(damping)), std::move(*scaled)));
  if (!body) return body;
  return net_ok(an::series(std::make_unique<an::Pass>(1), std::make_unique<an::Feedback>(UnitPtr(std::move(*body)))));
}

// 0.25 * (sum of the four combs) through the allpass at 1700 Hz, Q 0.5.
Compiled<NetPtr> sum_combs(Compiled<NetPtr> (&combs)[4]) {
  for (auto& c : combs) {
    if (!c) return std::move(c);
  }
  auto sum = an::bus(an::bus(an::bus(std::move(*combs[0]), std::move(*combs[1])), std::move(*combs[2])),
                     std::move(*combs[3]));
  return net_ok(an::series(an::series(std::move(sum), gain_kernel(0.25f)),
                           std::make_unique<an::Svf<double>>(an::SvfMode::Allpass, 1700.0f, 0.5f)));
}

// Each driver in turn, a missing one skipped.
Compiled<NetPtr> attach_all(Compiled<NetPtr> net, NetPtr (&drivers)[3], bool stereo) {
  for (NetPtr& driver : drivers) {
    if (!net) break;
    net = stereo ? attach_param_driver(std::move(*net), std::move(driver))
                 : attach_param_driver_mono(std::move(*net), std::move(driver));
  }
  return net;
}

}  // namespace

float reverb_live_delay(float room, std::uint32_t j) {
  return clamp_to(clamp_to(room, 10.0f, 30.0f) / 20.0f * base_length(j), kTapMin, kTapMax);
}

float reverb_loop_gain(float delay_s, float time_s) {
  // fmax maps a NaN time to the 0.1 s floor.
  return clamp_to(std::pow(10.0f, delay_s * -3.0f / std::fmax(time_s, 0.1f)), 0.0f, 0.995f);
}

float reverb_damping_cutoff(float damping) { return (1.0f - clamp_to(damping, 0.0f, 1.0f)) * 9000.0f + 1000.0f; }

float reverb_fixed_delay(float room_factor, std::uint32_t j) {
  return std::fmax(base_length(j) * room_factor, kTapMin);
}

Compiled<NetPtr> reverb_comb_fixed(float room_factor, const ParamSource& time, const ParamSource& damping,
                                   std::uint32_t j) {
  const float d = reverb_fixed_delay(room_factor, j);
  auto gain = an::series(time.to_net(), an::map_node([d](float t) { return reverb_loop_gain(d, t); }));
  // The line caps itself at 20 s, which bounds a huge constant room.
  return close_comb(an::series(std::make_unique<an::Pass>(1), std::make_unique<an::Delay>(d)), damping,
                    std::move(gain));
}

Compiled<NetPtr> reverb_comb_live(const ParamSource& room, const ParamSource& time, const ParamSource& damping,
                                  std::uint32_t j) {
  auto delay = an::series(room.to_net(), an::map_node([j](float r) { return reverb_live_delay(r, j); }));
  auto gain = an::series(an::stack(room.to_net(), time.to_net()),
                         an::map2_node([j](float r, float t) { return reverb_loop_gain(reverb_live_delay(r, j), t); }));
  auto delayed = an::series(an::stack(std::make_unique<an::Pass>(1), std::move(delay)),
                            std::make_unique<an::Tap>(kTapMin, kTapMax));
  return close_comb(std::move(delayed), damping, std::move(gain));
}

Compiled<NetPtr> reverb_channel(const ParamSource& room, const ParamSource& time, const ParamSource& damping,
                                std::uint32_t channel) {
  Compiled<NetPtr> combs[4] = {reverb_comb_live(room, time, damping, 0), reverb_comb_live(room, time, damping, 1),
                               reverb_comb_live(room, time, damping, 2), reverb_comb_live(room, time, damping, 3)};
  auto wet = sum_combs(combs);
  if (!wet) return wet;
  auto select = an::map2_node([channel](float l, float r) { return channel == 0 ? l : r; });
  return net_ok(an::series(std::move(select), std::move(*wet)));
}

Compiled<NetPtr> build_reverb(BoundArg room_size, BoundArg time_s, BoundArg damping) {
  const auto room = room_size.constant_value();
  auto [time, time_driver] = std::move(time_s).into_param_source();
  auto [damp, damp_driver] = std::move(damping).into_param_source();
  if (room) {
    const float r = std::fmax(*room, 1.0f) / 20.0f;
    Compiled<NetPtr> combs[4] = {reverb_comb_fixed(r, time, damp, 0), reverb_comb_fixed(r, time, damp, 1),
                                 reverb_comb_fixed(r, time, damp, 2), reverb_comb_fixed(r, time, damp, 3)};
    NetPtr drivers[3] = {std::move(time_driver), std::move(damp_driver), nullptr};
    return attach_all(sum_combs(combs), drivers, false);
  }
  auto [rs, room_driver] = std::move(room_size).into_param_source();
  Compiled<NetPtr> combs[4] = {reverb_comb_live(rs, time, damp, 0), reverb_comb_live(rs, time, damp, 1),
                               reverb_comb_live(rs, time, damp, 2), reverb_comb_live(rs, time, damp, 3)};
  NetPtr drivers[3] = {std::move(room_driver), std::move(time_driver), std::move(damp_driver)};
  return attach_all(sum_combs(combs), drivers, false);
}

Compiled<NetPtr> build_reverb_stereo(BoundArg room_size, BoundArg time_s, BoundArg damping) {
  auto [room, room_driver] = std::move(room_size).into_param_source();
  auto [time, time_driver] = std::move(time_s).into_param_source();
  auto [damp, damp_driver] = std::move(damping).into_param_source();
  auto left = reverb_channel(room, time, damp, 0);
  if (!left) return left;
  auto right = reverb_channel(room, time, damp, 1);
  if (!right) return right;
  NetPtr drivers[3] = {std::move(room_driver), std::move(time_driver), std::move(damp_driver)};
  return attach_all(net_ok(an::branch(std::move(*left), std::move(*right))), drivers, true);
}

}  // namespace kivel::dsp_compile::effects
