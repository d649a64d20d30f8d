// Comb reverbs: four lowpass-feedback combs in parallel per channel, a quarter of their sum, then
// one double-precision allpass. Each comb runs y = g * lowpass(delay(x + y of the previous sample)).
#include <bit>
#include <cmath>
#include <limits>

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
constexpr float kAllpassHz = 1700.0f;
constexpr float kAllpassQ = 0.5f;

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
                           std::make_unique<an::Svf<double>>(an::SvfMode::Allpass, kAllpassHz, kAllpassQ)));
}

// The constant-room reverb as one unit, 1 -> 1 (the wet signal), reading its damping and time
// sources itself (once a block, or every sample when a driver makes its network run sample by
// sample). A network
// ticked one sample at a time inside feedback units costs many times the loops themselves, and
// running the four combs and the allpass side by side overlaps their recursions. The arithmetic
// and its order are the network's: each line takes x + its y of the previous sample, the lowpass
// recomputes its coefficients only when the cutoff moves (all four share it), the loop gains are
// recomputed only when the time does, and ((y0 + y1) + y2) + y3 is scaled by 0.25 into the allpass.
class FixedCombReverb final : public an::UnitImpl<FixedCombReverb> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000131;
  FixedCombReverb(float room_factor, ParamSource damping, ParamSource time)
      : UnitImpl(1, 1),
        damping_(std::move(damping)),
        time_(std::move(time)),
        delays_{reverb_fixed_delay(room_factor, 0), reverb_fixed_delay(room_factor, 1),
                reverb_fixed_delay(room_factor, 2), reverb_fixed_delay(room_factor, 3)},
        lines_{an::Delay(delays_[0]), an::Delay(delays_[1]), an::Delay(delays_[2]), an::Delay(delays_[3])},
        allpass_(allpass_coefs(an::kDefaultSampleRate)) {}
  std::uint64_t id() const override { return kId; }
  void reset() override {
    for (an::Delay& line : lines_) line.reset();
    for (Comb& c : state_.combs) c.ic1 = c.ic2 = c.y = 0.0f;
    state_.ap1 = state_.ap2 = 0.0;
  }
  void set_sample_rate(double sample_rate) override {
    sample_rate_ = static_cast<float>(an::clamp_sample_rate(sample_rate));
    for (an::Delay& line : lines_) line.set_sample_rate(sample_rate);
    allpass_ = allpass_coefs(sample_rate);
    if (state_.cutoff == state_.cutoff) state_.coefs = coefs(state_.cutoff);
  }
  // At rest with +0 in, four lines of +0 and a +0 state, whatever the damping and the time do:
  // the lowpass cutoff stays in (0, 0.49 rate), so its a1..a3 are positive and m0..m2 are
  // 0, 0, 1, the loop gains stay in [0, 0.995], and the allpass starts from m0 x = +0, so every
  // step of the loops and the allpass gives +0. Under flushed denormals a tail may instead
  // settle where the lowpass's steps round away: each line then holds one value that a step of
  // its loop takes in and gives back, and the allpass holds still on their sum; that fixed
  // point holds whatever the controls do only when the damping and the time are constants.
  // Only the lines' positions move. The cached coefficients follow the latest damping and time
  // alone, so a stretch that skipped them finds them as rendering would have left them.
  bool rest_plan(std::span<const an::Held> input, std::span<an::Held> output) override {
    output[0] = an::Held::any();
    if (!input[0].zero()) return false;
    const an::Held zero[1] = {an::Held::of(0.0f)};
    an::Held out[1];
    const auto plus_zero = [](float v) { return std::bit_cast<std::uint32_t>(v) == 0u; };
    bool zeros = std::bit_cast<std::uint64_t>(state_.ap1) == 0u && std::bit_cast<std::uint64_t>(state_.ap2) == 0u;
    for (const Comb& c : state_.combs) zeros = zeros && plus_zero(c.ic1) && plus_zero(c.ic2) && plus_zero(c.y);
    if (zeros) {
      for (an::Delay& line : lines_) zeros = zeros && line.rest_plan(zero, out);
      if (zeros) {
        output[0] = an::Held::of(0.0f);
        return true;
      }
    }
    // One step of the loops and the allpass on copies, with the coefficients the next block uses.
    State st = state_;
    controls(st, damping_.current(), time_.current());
    const auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
    for (std::size_t j = 0; j < 4; ++j) {
      Comb& c = st.combs[j];
      float held = 0.0f;
      if (!lines_[j].uniform(held) || !same(0.0f + c.y, held)) return false;
      float ic1 = c.ic1, ic2 = c.ic2;
      const float y = an::svf_step(st.coefs, ic1, ic2, held) * c.gain;
      if (!same(ic1, c.ic1) || !same(ic2, c.ic2) || !same(y, c.y)) return false;
    }
    double ap1 = st.ap1, ap2 = st.ap2;
    const float scaled = 0.25f * (((st.combs[0].y + st.combs[1].y) + st.combs[2].y) + st.combs[3].y) + 0.0f;
    const float y = static_cast<float>(an::svf_step(allpass_, ap1, ap2, static_cast<double>(scaled)));
    if (std::bit_cast<std::uint64_t>(ap1) != std::bit_cast<std::uint64_t>(st.ap1) ||
        std::bit_cast<std::uint64_t>(ap2) != std::bit_cast<std::uint64_t>(st.ap2)) {
      return false;
    }
    output[0] = damping_.is_constant() && time_.is_constant() ? an::Held::of(y) : an::Held::steady(y);
    return true;
  }
  void rest_skip(std::size_t size) override {
    for (an::Delay& line : lines_) line.rest_skip(size);
  }

 protected:
  void tick_frame(const float* input, float* output) override {
    an::DenormalGuard guard;
    controls(state_, damping_.current(), time_.current());
    output[0] = step(state_, input[0]);
  }
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    an::DenormalGuard guard;
    const float* x = input.channel(0);
    float* y = output.channel(0);
    // The state as a local, so that the stores cannot alias it and it stays in registers.
    State state = state_;
    controls(state, damping_.current(), time_.current());
    bool long_lines = true;
    for (const an::Delay& line : lines_) long_lines = long_lines && line.delay_samples() >= size;
    if (!long_lines) {
      for (std::size_t i = 0; i < size; ++i) y[i] = step(state, x[i]);
      state_ = state;
      return;
    }
    // No line returns this block what it takes in this block: read the lines first, run the four
    // recursions side by side as the four lanes of one vector, then store what entered them.
    std::array<std::array<float, an::kMaxBlock>, 4> lanes;
    for (std::size_t j = 0; j < 4; ++j) lines_[j].peek(size, lanes[j].data());
    std::array<V4, an::kMaxBlock> delayed, entered;
    for (std::size_t i = 0; i < size; ++i) delayed[i] = V4{lanes[0][i], lanes[1][i], lanes[2][i], lanes[3][i]};
    const auto gather = [&state](auto field) {
      return V4{state.combs[0].*field, state.combs[1].*field, state.combs[2].*field, state.combs[3].*field};
    };
    V4 ic1 = gather(&Comb::ic1), ic2 = gather(&Comb::ic2), gain = gather(&Comb::gain), yv = gather(&Comb::y);
    const V4 zero{};
    const an::SvfCoefs<float> k = state.coefs;
    for (std::size_t i = 0; i < size; ++i) {
      entered[i] = x[i] + yv;
      // svf_step's arithmetic lane by lane, then its non-finite rule: a lane whose output or
      // state is not finite (v - v is then NaN, not 0) starts again from silence.
      const V4 v = delayed[i];
      const V4 d = v - ic2;
      const V4 bp = k.a1 * ic1 + k.a2 * d;
      const V4 lp = ic2 + k.a2 * ic1 + k.a3 * d;
      const V4 n1 = 2.0f * bp - ic1;
      const V4 n2 = 2.0f * lp - ic2;
      const V4 out = k.m0 * v + k.m1 * bp + k.m2 * lp;
      const auto finite = ((out - out) + (n1 - n1) + (n2 - n2)) == zero;
      // A branch, not a blend, so that the test stays off the recursion's critical path.
      if (finite[0] && finite[1] && finite[2] && finite[3]) [[likely]] {
        ic1 = n1;
        ic2 = n2;
        yv = out * gain;
      } else {
        ic1 = finite ? n1 : zero;
        ic2 = finite ? n2 : zero;
        yv = (finite ? out : zero) * gain;
      }
      y[i] = finish(((yv[0] + yv[1]) + yv[2]) + yv[3], state);
    }
    for (std::size_t j = 0; j < 4; ++j) {
      Comb& c = state.combs[j];
      c.ic1 = ic1[j];
      c.ic2 = ic2[j];
      c.y = yv[j];
      for (std::size_t i = 0; i < size; ++i) lanes[j][i] = entered[i][j];
      lines_[j].push(size, lanes[j].data());
    }
    state_ = state;
  }

 private:
  // Four f32 lanes (GCC vector extension): element-wise IEEE arithmetic, as the scalar code.
  using V4 = float __attribute__((vector_size(16)));
  static constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  struct Comb {
    float ic1 = 0.0f;
    float ic2 = 0.0f;
    float gain = 0.0f;
    float y = 0.0f;
  };
  struct State {
    float damping = kNaN;
    float cutoff = kNaN;
    an::SvfCoefs<float> coefs;
    float time = kNaN;
    std::array<Comb, 4> combs;
    double ap1 = 0.0;
    double ap2 = 0.0;
  };
  an::SvfCoefs<float> coefs(float cutoff) const {
    return an::svf_coefs<float>(an::SvfMode::Lowpass, sample_rate_, cutoff, 0.7f, 1.0f);
  }
  void controls(State& st, float damping, float time) const {
    // != is also true for NaN: a NaN argument recomputes every sample, as the network does.
    if (damping != st.damping) [[unlikely]] {
      st.damping = damping;
      const float cutoff = reverb_damping_cutoff(damping);
      if (cutoff != st.cutoff) {
        st.cutoff = cutoff;
        st.coefs = coefs(cutoff);
      }
    }
    if (time != st.time) [[unlikely]] {
      st.time = time;
      for (std::size_t j = 0; j < 4; ++j) st.combs[j].gain = reverb_loop_gain(delays_[j], time);
    }
  }
  float step(State& st, float x) {
    for (std::size_t j = 0; j < 4; ++j) {
      Comb& c = st.combs[j];
      const float delayed = lines_[j].step(x + c.y);
      c.y = an::svf_step(st.coefs, c.ic1, c.ic2, delayed) * c.gain;
    }
    return finish(((st.combs[0].y + st.combs[1].y) + st.combs[2].y) + st.combs[3].y, st);
  }
  // The quarter of the sum through the double-precision allpass.
  float finish(float sum, State& st) const {
    const float scaled = 0.25f * sum + 0.0f;
    return static_cast<float>(an::svf_step(allpass_, st.ap1, st.ap2, static_cast<double>(scaled)));
  }
  static an::SvfCoefs<double> allpass_coefs(double sample_rate) {
    return an::svf_coefs<double>(an::SvfMode::Allpass, static_cast<double>(an::clamp_sample_rate(sample_rate)),
                                 static_cast<double>(kAllpassHz), static_cast<double>(kAllpassQ), 1.0);
  }

  ParamSource damping_;
  ParamSource time_;
  std::array<float, 4> delays_;
  float sample_rate_ = static_cast<float>(an::kDefaultSampleRate);
  std::array<an::Delay, 4> lines_;
  an::SvfCoefs<double> allpass_;
  State state_;
};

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

Compiled<NetPtr> reverb_fixed_wet(float room_factor, const ParamSource& time, const ParamSource& damping) {
  // The lines cap themselves at 20 s, which bounds a huge constant room.
  return net_ok(an::Net::wrap(std::make_unique<FixedCombReverb>(room_factor, damping, time)));
}

Compiled<NetPtr> reverb_comb_fixed(float room_factor, const ParamSource& time, const ParamSource& damping,
                                   std::uint32_t j) {
  const float d = reverb_fixed_delay(room_factor, j);
  auto gain = an::series(time.to_net(), an::map_node([d](float t) { return reverb_loop_gain(d, t); }));
  // The line caps itself at 20 s, which bounds a huge constant room.
  return close_comb(an::series(std::make_unique<an::Pass>(1), std::make_unique<an::Delay>(d)), damping,
                    std::move(gain));
}

Compiled<NetPtr> reverb_fixed_wet_network(float room_factor, const ParamSource& time, const ParamSource& damping) {
  Compiled<NetPtr> combs[4] = {reverb_comb_fixed(room_factor, time, damping, 0),
                               reverb_comb_fixed(room_factor, time, damping, 1),
                               reverb_comb_fixed(room_factor, time, damping, 2),
                               reverb_comb_fixed(room_factor, time, damping, 3)};
  return sum_combs(combs);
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
    NetPtr drivers[3] = {std::move(time_driver), std::move(damp_driver), nullptr};
    return attach_all(reverb_fixed_wet(r, time, damp), drivers, false);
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
