// Phaser: four swept state-variable allpass stages in series inside a one-sample feedback loop.
// Per sample: w = g * chain(x + w of the previous sample); y = x + w.
#include <cmath>
#include <limits>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {

constexpr float kStageQ = 0.7f;
constexpr std::size_t kStages = 4;

float stage_centre(std::uint32_t stage) { return std::exp2(static_cast<float>(stage)) * 300.0f; }

// The phaser loop as one unit, 1 -> 1, reading its rate and feedback sources itself (once a block,
// or every sample when a driver makes its network run sample by sample). A network ticked one sample
// at a time inside a feedback unit costs many times the loop itself. The arithmetic and its order
// are the network's: every stage's LFO starts at phase 0 and hears the same rate, so one LFO
// serves all four, and a stage recomputes its coefficients only when its cutoff changes.
class PhaserLoop final : public an::UnitImpl<PhaserLoop> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000130;
  PhaserLoop(ParamSource rate, ParamSource feedback)
      : UnitImpl(1, 1), rate_(std::move(rate)), feedback_(std::move(feedback)) {
    for (std::uint32_t i = 0; i < kStages; ++i) centres_[i] = stage_centre(i);
  }
  std::uint64_t id() const override { return kId; }
  void reset() override {
    state_.lfo.phase = 0.0;
    for (Stage& s : state_.stages) s.ic1 = s.ic2 = 0.0f;
    state_.w = 0.0f;
  }
  void set_sample_rate(double sample_rate) override {
    const double rate = an::clamp_sample_rate(sample_rate);
    period_ = 1.0 / rate;
    sample_rate_ = static_cast<float>(rate);
    for (Stage& s : state_.stages) {
      if (s.cutoff == s.cutoff) s.coefs = coefs(s.cutoff);
    }
  }

 protected:
  void tick_frame(const float* input, float* output) override {
    an::DenormalGuard guard;
    output[0] = step(state_, input[0], rate_.current(), feedback_.current());
  }
  void process_block(std::size_t size, BufferRef input, BufferMut output) override {
    an::DenormalGuard guard;
    const float* x = input.channel(0);
    const float rate = rate_.current();
    const float feedback = feedback_.current();
    float* y = output.channel(0);
    // The state as a local, so that the output stores cannot alias it and it stays in registers.
    State state = state_;
    for (std::size_t i = 0; i < size; ++i) y[i] = step(state, x[i], rate, feedback);
    state_ = state;
  }

 private:
  struct Stage {
    float cutoff = std::numeric_limits<float>::quiet_NaN();
    an::SvfCoefs<float> coefs;
    float ic1 = 0.0f;
    float ic2 = 0.0f;
  };
  struct State {
    HeldSine lfo;
    std::array<Stage, kStages> stages;
    float w = 0.0f;
  };
  an::SvfCoefs<float> coefs(float cutoff) const {
    return an::svf_coefs<float>(an::SvfMode::Allpass, sample_rate_, cutoff, kStageQ, 1.0f);
  }
  float step(State& st, float x, float rate, float feedback) const {
    const float l = st.lfo.next(rate, period_);
    float u = x + st.w;
    for (std::uint32_t i = 0; i < kStages; ++i) {
      Stage& s = st.stages[i];
      const float cutoff = (0.5f * l + 1.0f) * centres_[i];
      // != is also true for NaN, as in the library's parameter-input filter.
      if (cutoff != s.cutoff) [[unlikely]] {
        s.cutoff = cutoff;
        s.coefs = coefs(cutoff);
      }
      u = an::svf_step(s.coefs, s.ic1, s.ic2, u);
    }
    st.w = u * loop_gain(feedback);
    return x + st.w;
  }

  ParamSource rate_;
  ParamSource feedback_;
  double period_ = 1.0 / an::kDefaultSampleRate;
  float sample_rate_ = static_cast<float>(an::kDefaultSampleRate);
  std::array<float, kStages> centres_{};
  State state_;
};

}  // namespace

float phaser_cutoff(float lfo, std::uint32_t stage) { return (0.5f * lfo + 1.0f) * stage_centre(stage); }

Compiled<NetPtr> phaser_stage(std::span<NetPtr> rates, std::uint32_t stage) {
  if (stage >= rates.size() || !rates[stage]) {
    return std::unexpected(DspCompileError::internal("a phaser stage has its own rate network"));
  }
  auto lfo = an::series(std::move(rates[stage]), std::make_unique<an::Sine>());
  auto cutoff = an::series(std::move(lfo), an::map_node([stage](float v) { return phaser_cutoff(v, stage); }));
  auto controls = an::stack(std::make_unique<an::Pass>(1), an::stack(std::move(cutoff), std::make_unique<an::Constant>(kStageQ)));
  return net_ok(an::series(std::move(controls), std::make_unique<an::SvfInputs<float>>(an::SvfMode::Allpass)));
}

Compiled<NetPtr> build_phaser_network(const ParamSource& rate, const ParamSource& feedback) {
  NetPtr rates[4] = {rate.to_net(), rate.to_net(), rate.to_net(), rate.to_net()};
  Compiled<NetPtr> chain = phaser_stage(rates, 0);
  for (std::uint32_t i = 1; i < 4 && chain; ++i) {
    auto next = phaser_stage(rates, i);
    if (!next) return next;
    chain = net_ok(an::series(std::move(*chain), std::move(*next)));
  }
  return feedback_loop(std::move(chain), feedback);
}

Compiled<NetPtr> build_phaser(const ParamSource& rate, const ParamSource& feedback) {
  return net_ok(an::Net::wrap(std::make_unique<PhaserLoop>(rate, feedback)));
}

}  // namespace kivel::dsp_compile::effects
