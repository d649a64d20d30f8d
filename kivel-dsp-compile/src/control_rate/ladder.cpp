#include "kivel/dsp_compile/ladder.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/audio_node/filters.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"

namespace kivel::dsp_compile {

Compiled<std::unique_ptr<ModulatedLadder>> ModulatedLadder::create(std::uint32_t factor, NetPtr cutoff, NetPtr q,
                                                                   float cutoff_hz, float resonance) {
  if (!cutoff || !q || cutoff->inputs() != 1 || cutoff->outputs() != 1 || q->inputs() != 1 || q->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("modulated ladder needs one-in, one-out parameter networks"));
  }
  UnitPtr ladder = std::make_unique<audio_node::Ladder>(cutoff_hz, resonance);
  if (factor >= 2) ladder = std::make_unique<HalfbandOversampler>(std::move(ladder));
  if (factor >= 3) ladder = std::make_unique<HalfbandOversampler>(std::move(ladder));
  return std::unique_ptr<ModulatedLadder>(
      new ModulatedLadder(std::move(ladder), std::move(cutoff), std::move(q), cutoff_hz, resonance));
}

ModulatedLadder::ModulatedLadder(UnitPtr ladder, NetPtr cutoff, NetPtr q, float cutoff_hz, float resonance)
    : UnitImpl(1, 1),
      ladder_(std::move(ladder)),
      cutoff_net_(std::move(cutoff)),
      q_net_(std::move(q)),
      initial_cutoff_(cutoff_hz),
      initial_q_(resonance),
      cutoff_(cutoff_hz),
      q_(resonance) {}

ModulatedLadder::ModulatedLadder(const ModulatedLadder& other)
    : UnitImpl(other),
      ladder_(other.ladder_->clone()),
      cutoff_net_(std::make_unique<audio_node::Net>(*other.cutoff_net_)),
      q_net_(std::make_unique<audio_node::Net>(*other.q_net_)),
      initial_cutoff_(other.initial_cutoff_),
      initial_q_(other.initial_q_),
      cutoff_(other.cutoff_),
      q_(other.q_) {}

void ModulatedLadder::reset() {
  ladder_->reset();
  cutoff_net_->reset();
  q_net_->reset();
}

void ModulatedLadder::set_sample_rate(double sample_rate) {
  ladder_->set_sample_rate(sample_rate);
  cutoff_net_->set_sample_rate(sample_rate);
  q_net_->set_sample_rate(sample_rate);
}

std::uint64_t ModulatedLadder::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = AudioUnit::ping(probe, hash);
  h = cutoff_net_->ping(probe, h);
  h = q_net_->ping(probe, h);
  return ladder_->ping(probe, h);
}

void ModulatedLadder::allocate() {
  ladder_->allocate();
  cutoff_net_->allocate();
  q_net_->allocate();
}

void ModulatedLadder::tick_frame(const float* input, float* output) {
  float c = 0.0f, r = 0.0f;
  cutoff_net_->tick(std::span<const float>(input, 1), std::span<float>(&c, 1));
  q_net_->tick(std::span<const float>(input, 1), std::span<float>(&r, 1));
  // A comparison with NaN is false: a NaN value alone keeps the coefficients it had.
  auto moved = [](float now, float last) { return std::fabs(now - last) > 0.0001f * std::max(std::fabs(last), 1.0f); };
  if (moved(c, cutoff_) || moved(r, q_)) {
    cutoff_ = c;
    q_ = r;
    ladder_->set(audio_node::Setting::cutoff_q(c, r));
  }
  ladder_->tick(std::span<const float>(input, 1), std::span<float>(output, 1));
}

}  // namespace kivel::dsp_compile
