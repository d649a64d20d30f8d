#include "kivel/dsp_compile/ladder.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace kivel::dsp_compile {

namespace an = audio_node;

// ------------------------------------------------------------------------------------------------
// Ladder64
// ------------------------------------------------------------------------------------------------

Ladder64::Ladder64(double cutoff_hz, double q) : UnitImpl(1, 1), cutoff_(cutoff_hz), q_(q) { recompute(); }

void Ladder64::recompute() { coefs_ = an::ladder_split_coefs(an::ladder_coefs_of<double>(cutoff_, q_, rate_)); }

void Ladder64::set_sample_rate(double sample_rate) {
  rate_ = an::clamp_sample_rate(sample_rate);
  recompute();
}

void Ladder64::set_cutoff_q(double cutoff_hz, double q) {
  cutoff_ = cutoff_hz;
  q_ = q;
  recompute();
}

void Ladder64::set(const an::Setting& setting) {
  if (setting.kind == an::Setting::Kind::CutoffQ) {
    set_cutoff_q(setting.a, setting.b);
  } else if (setting.kind == an::Setting::Kind::Cutoff) {
    set_cutoff_q(setting.a, q_);
  }
}

void Ladder64::tick_frame(const float* input, float* output) {
  output[0] = static_cast<float>(an::ladder_split_step(coefs_, state_, static_cast<double>(input[0])));
}

void Ladder64::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  auto st = state_;
  const auto c = coefs_;
  for (std::size_t i = 0; i < size; ++i) y[i] = static_cast<float>(an::ladder_split_step(c, st, static_cast<double>(x[i])));
  state_ = st;
}

// ------------------------------------------------------------------------------------------------
// The core forms
// ------------------------------------------------------------------------------------------------

namespace {

// The core's own unit, by its concrete type, so calls on it need no virtual dispatch.
template <class F>
decltype(auto) with_core(LadderCore& core, F&& f) {
  return std::visit(
      [&](auto& held) -> decltype(auto) {
        if constexpr (std::is_same_v<std::decay_t<decltype(held)>, Ladder64>) {
          return f(held);
        } else {
          return f(*held);
        }
      },
      core);
}
template <class F>
decltype(auto) with_core(const LadderCore& core, F&& f) {
  return with_core(const_cast<LadderCore&>(core), [&](const auto& unit) -> decltype(auto) { return f(unit); });
}

LadderCore copy_core(const LadderCore& core) {
  return std::visit(
      [](const auto& held) -> LadderCore {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, Ladder64>) {
          return held;
        } else {
          return std::make_unique<typename T::element_type>(*held);
        }
      },
      core);
}

}  // namespace

Ladder64& core_ladder(LadderCore& core) {
  if (auto* plain = std::get_if<Ladder64>(&core)) return *plain;
  if (auto* twice = std::get_if<std::unique_ptr<Ladder2x>>(&core)) return (*twice)->inner();
  return std::get<std::unique_ptr<Ladder4x>>(core)->inner().inner();
}

const Ladder64& core_ladder(const LadderCore& core) { return core_ladder(const_cast<LadderCore&>(core)); }

void set_ladder_cutoff_q(LadderCore& core, float cutoff_hz, float q) {
  core_ladder(core).set_cutoff_q(static_cast<double>(cutoff_hz), static_cast<double>(q));
}

// ------------------------------------------------------------------------------------------------
// ControlRateLadder
// ------------------------------------------------------------------------------------------------

Compiled<std::unique_ptr<ControlRateLadder>> ControlRateLadder::create(std::uint32_t factor, NetPtr cutoff, NetPtr q,
                                                                       float cutoff_hz, float resonance) {
  if (!cutoff || !q || cutoff->inputs() != 1 || cutoff->outputs() != 1 || q->inputs() != 1 || q->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("control-rate ladder needs one-in, one-out parameter networks"));
  }
  Ladder64 ladder(cutoff_hz, resonance);
  LadderCore core = ladder;
  if (factor == 2) core = std::make_unique<Ladder2x>(ladder);
  if (factor > 2) core = std::make_unique<Ladder4x>(Ladder2x(ladder));
  return std::unique_ptr<ControlRateLadder>(
      new ControlRateLadder(std::move(core), std::move(cutoff), std::move(q), cutoff_hz, resonance));
}

ControlRateLadder::ControlRateLadder(LadderCore core, NetPtr cutoff, NetPtr q, float cutoff_hz, float resonance)
    : UnitImpl(1, 1),
      core_(std::move(core)),
      cutoff_net_(std::move(cutoff)),
      q_net_(std::move(q)),
      cutoff_buffer_(1),
      q_buffer_(1),
      last_cutoff_(cutoff_hz),
      last_q_(resonance) {
  // A q network that is a plain constant (the usual fixed resonance) is read once here rather
  // than run every block: nothing reaches the networks after they are built.
  std::array<an::Signal, 1> in{an::Signal::unknown()}, out{};
  q_net_->route(in, out);
  if (out[0].kind == an::Signal::Kind::Value) q_constant_ = static_cast<float>(out[0].value);
}

ControlRateLadder::ControlRateLadder(const ControlRateLadder& other)
    : UnitImpl(other),
      core_(copy_core(other.core_)),
      cutoff_net_(std::make_unique<an::Net>(*other.cutoff_net_)),
      q_net_(std::make_unique<an::Net>(*other.q_net_)),
      cutoff_buffer_(other.cutoff_buffer_),
      q_buffer_(other.q_buffer_),
      last_cutoff_(other.last_cutoff_),
      last_q_(other.last_q_),
      q_constant_(other.q_constant_) {}

void ControlRateLadder::reset() {
  with_core(core_, [](auto& unit) { unit.reset(); });
  cutoff_net_->reset();
  q_net_->reset();
}

void ControlRateLadder::set_sample_rate(double sample_rate) {
  // The stages hand the ladder twice (or four times) the rate.
  with_core(core_, [&](auto& unit) { unit.set_sample_rate(sample_rate); });
  cutoff_net_->set_sample_rate(sample_rate);
  q_net_->set_sample_rate(sample_rate);
  set_ladder_cutoff_q(core_, last_cutoff_, last_q_);
}

void ControlRateLadder::set(const an::Setting& setting) {
  with_core(core_, [&](auto& unit) { unit.set(setting); });
}

void ControlRateLadder::route(std::span<const an::Signal> input, std::span<an::Signal> output) const {
  with_core(core_, [&](const auto& unit) { unit.route(input, output); });
}

std::uint64_t ControlRateLadder::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = AudioUnit::ping(probe, hash);
  h = cutoff_net_->ping(probe, h);
  h = q_net_->ping(probe, h);
  return with_core(core_, [&](auto& unit) { return unit.ping(probe, h); });
}

void ControlRateLadder::allocate() {
  cutoff_net_->allocate();
  q_net_->allocate();
}

void ControlRateLadder::change_test(float c, float q) {
  // A comparison with NaN is false: a NaN value alone keeps the coefficients it had.
  auto moved = [](float now, float last) { return std::fabs(now - last) > std::max(std::fabs(last), 1.0f) * 0.0001f; };
  if (moved(c, last_cutoff_) || moved(q, last_q_)) {
    set_ladder_cutoff_q(core_, c, q);
    last_cutoff_ = c;
    last_q_ = q;
  }
}

void ControlRateLadder::tick_frame(const float* input, float* output) {
  float c = 0.0f, q = 0.0f;
  cutoff_net_->tick(std::span<const float>(input, 1), std::span<float>(&c, 1));
  q_net_->tick(std::span<const float>(input, 1), std::span<float>(&q, 1));
  change_test(c, q);
  with_core(core_, [&](auto& unit) { unit.tick(std::span<const float>(input, 1), std::span<float>(output, 1)); });
}

void ControlRateLadder::process_block(std::size_t size, BufferRef input, BufferMut output) {
  cutoff_net_->process(size, input, cutoff_buffer_.mut());
  float q = 0.0f;
  if (q_constant_) {
    q = *q_constant_;
  } else {
    q_net_->process(size, input, q_buffer_.mut());
    q = q_buffer_.channel(0)[size - 1];
  }
  change_test(cutoff_buffer_.channel(0)[size - 1], q);
  with_core(core_, [&](auto& unit) { unit.process(size, input, output); });
}

}  // namespace kivel::dsp_compile
