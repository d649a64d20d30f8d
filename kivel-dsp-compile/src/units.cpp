/*
 * Processing units that read an external bus, run another unit at twice the rate or sample by
 * sample, reduce amplitude and time resolution, or drive a ladder filter from parameter networks.
 * The wrappers own their inner unit, clone it when copied and forward rate, reset and allocation
 * to it. The ladder builder nests the oversampler to reach higher rates, so settings sent to the
 * outer unit travel through each wrapper down to the filter.
 */
#include "kivel/dsp_compile/units.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"

namespace kivel::dsp_compile {

// Reads the bus one sample per tick and starts again at sample 0 when the generation number
// changes.
void ExtIn::tick_frame(const float*, float* output) {
  if (!bus_) {
    output[0] = 0.0f;
    return;
  }
  const std::uint64_t generation = bus_->generation();
  if (generation != seen_generation_) {
    seen_generation_ = generation;
    position_ = 0;
  }
  // Past the filled part the output is silence. The position stops counting at the capacity, so it
  // cannot run on when no new generation arrives.
  output[0] = position_ < bus_->filled() && position_ < ExternalBus::kCapacity ? bus_->sample(position_) : 0.0f;
  if (position_ < ExternalBus::kCapacity) ++position_;
}

// ---------------------------------------------------------------------------------------------

namespace {
// The inner unit receives two samples for each outer one, so half a maximum block is the most that
// fits into one inner call.
constexpr std::size_t kOversampleChunk = audio_node::kMaxBlock / 2;
}  // namespace

HalfbandOversampler::HalfbandOversampler(UnitPtr inner)
    : UnitImpl(inner ? inner->inputs() : 1, inner ? inner->outputs() : 1), inner_(std::move(inner)) {
  // One channel in and out matches the counts given to the base for a null unit.
  if (!inner_) inner_ = std::make_unique<audio_node::Pass>(1);
  in_buf_.resize(std::max<std::size_t>(inner_->inputs(), 1));
  out_buf_.resize(std::max<std::size_t>(inner_->outputs(), 1));
  // Gives the inner unit a doubled rate from the start, before set_sample_rate is first called.
  inner_->set_sample_rate(2.0 * audio_node::kDefaultSampleRate);
}

// The filter state is copied so the copy continues from the same point. The two buffers are only
// sized, because they are refilled before they are read.
HalfbandOversampler::HalfbandOversampler(const HalfbandOversampler& other)
    : UnitImpl(other),
      inner_(other.inner_->clone()),
      up_(other.up_),
      down_(other.down_) {
  in_buf_.resize(other.in_buf_.channels());
  out_buf_.resize(other.out_buf_.channels());
}

void HalfbandOversampler::reset() {
  inner_->reset();
  for (auto& pair : up_) pair.reset();
  for (auto& pair : down_) pair.reset();
}

// Each wrapper doubles the rate it is given, so two nested ones run the innermost unit at four
// times the outer rate.
void HalfbandOversampler::set_sample_rate(double sample_rate) {
  inner_->set_sample_rate(2.0 * audio_node::clamp_sample_rate(sample_rate));
}

void HalfbandOversampler::set(const audio_node::Setting& setting) { inner_->set(setting); }

std::uint64_t HalfbandOversampler::ping(bool probe, std::uint64_t hash) {
  return inner_->ping(probe, AudioUnit::ping(probe, hash));
}

void HalfbandOversampler::allocate() { inner_->allocate(); }

void HalfbandOversampler::tick_frame(const float* input, float* output) {
  const std::size_t ni = std::min(inputs(), kMaxInputs);
  const std::size_t no = std::min(outputs(), kMaxOutputs);
  // A single sample is a chunk of one: the inner unit still gets a block of two, so it behaves
  // the same whether the stage is ticked or given blocks.
  for (std::size_t c = 0; c < ni; ++c) {
    float* up = in_buf_.channel(c);
    // One input sample yields two, one from each path of the halfband pair, where plain upsampling
    // would insert a zero and filter.
    up[0] = static_cast<float>(up_[c].path_a(input[c]));
    up[1] = static_cast<float>(up_[c].path_b(input[c]));
  }
  inner_->process(2, in_buf_.ref(), out_buf_.mut());
  for (std::size_t c = 0; c < no; ++c) {
    const float* down = out_buf_.channel(c);
    // On the way down path_a takes the later sample of the pair and path_b the earlier one.
    // process_block uses the same pairing, and both places have to agree or ticks and blocks would
    // sound different.
    output[c] = static_cast<float>(0.5 * (down_[c].path_a(down[1]) + down_[c].path_b(down[0])));
  }
  // Outputs beyond kMaxOutputs have no filter pair and are written as silence instead of being
  // left unset.
  for (std::size_t c = no; c < outputs(); ++c) output[c] = 0.0f;
}

void HalfbandOversampler::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const std::size_t ni = std::min(inputs(), kMaxInputs);
  const std::size_t no = std::min(outputs(), kMaxOutputs);
  // A block of kMaxBlock samples is run as two chunks; filter and inner state carry over from one
  // to the next.
  for (std::size_t start = 0; start < size; start += kOversampleChunk) {
    const std::size_t n = std::min(kOversampleChunk, size - start);
    for (std::size_t c = 0; c < ni; ++c) {
      const float* x = input.channel(c) + start;
      float* up = in_buf_.channel(c);
      for (std::size_t s = 0; s < n; ++s) {
        up[2 * s] = static_cast<float>(up_[c].path_a(x[s]));
        up[2 * s + 1] = static_cast<float>(up_[c].path_b(x[s]));
      }
    }
    inner_->process(2 * n, in_buf_.ref(), out_buf_.mut());
    for (std::size_t c = 0; c < no; ++c) {
      const float* down = out_buf_.channel(c);
      float* y = output.channel(c) + start;
      for (std::size_t s = 0; s < n; ++s) {
        y[s] = static_cast<float>(
            0.5 * (down_[c].path_a(down[2 * s + 1]) + down_[c].path_b(down[2 * s])));
      }
    }
    for (std::size_t c = no; c < outputs(); ++c) std::fill_n(output.channel(c) + start, n, 0.0f);
  }
}

// ---------------------------------------------------------------------------------------------

PerSample::PerSample(UnitPtr inner)
    : UnitImpl(inner ? inner->inputs() : 0, inner ? inner->outputs() : 0), inner_(std::move(inner)) {
  if (!inner_) inner_ = std::make_unique<audio_node::Sink>(0);
  in_.assign(inputs(), 0.0f);
  out_.assign(outputs(), 0.0f);
}

PerSample::PerSample(const PerSample& other)
    : UnitImpl(other), inner_(other.inner_->clone()), in_(other.in_), out_(other.out_) {}

// The wrapper's own result is the starting hash for the inner unit, so the order of the two calls
// matters.
std::uint64_t PerSample::ping(bool probe, std::uint64_t hash) {
  return inner_->ping(probe, AudioUnit::ping(probe, hash));
}

void PerSample::tick_frame(const float* input, float* output) {
  inner_->tick(std::span<const float>(input, inputs()), std::span<float>(output, outputs()));
}

// in_ and out_ are sized in the constructor, so the loop does not allocate.
void PerSample::process_block(std::size_t size, BufferRef input, BufferMut output) {
  for (std::size_t s = 0; s < size; ++s) {
    for (std::size_t c = 0; c < in_.size(); ++c) in_[c] = input.at(c, s);
    inner_->tick(in_, out_);
    for (std::size_t c = 0; c < out_.size(); ++c) output.at(c, s) = out_[c];
  }
}

// ---------------------------------------------------------------------------------------------

Crusher::Crusher(float levels, std::uint32_t hold)
    : UnitImpl(1, 1), driven_(false), levels_(levels), hold_(std::max<std::uint32_t>(hold, 1)) {}

// In this form the bit depth comes from the second input, and levels_ is not read.
Crusher::Crusher(std::uint32_t hold)
    : UnitImpl(2, 1), driven_(true), levels_(1.0f), hold_(std::max<std::uint32_t>(hold, 1)) {}

void Crusher::tick_frame(const float* input, float* output) {
  // The input and the bit depth are looked at only when the counter is zero. With a hold of 3 the
  // counter runs 0, 1, 2, 0, so each value lasts three samples; a hold of 0 is raised to 1 in the
  // constructors.
  if (counter_ == 0) {
    float levels = levels_;
    if (driven_) {
      // std::max/min with the input second keep a NaN bits input at the bound.
      const float bits = std::min(16.0f, std::max(1.0f, input[1]));
      // Half the steps of the full range, as the signal has two signs: 4 bits give 8 levels, and
      // an input of 0.3 becomes round(2.4) / 8 = 0.25.
      levels = std::exp2(bits - 1.0f);
    }
    held_ = std::round(input[0] * levels) / levels;
  }
  output[0] = held_;
  counter_ = counter_ + 1 < hold_ ? counter_ + 1 : 0;
}

// ---------------------------------------------------------------------------------------------

Compiled<std::unique_ptr<ModulatedLadder>> ModulatedLadder::create(std::uint32_t factor, NetPtr cutoff, NetPtr q,
                                                                   float cutoff_hz, float resonance) {
  // tick_frame passes each network one input sample and room for one result, so other channel
  // counts are refused here.
  if (!cutoff || !q || cutoff->inputs() != 1 || cutoff->outputs() != 1 || q->inputs() != 1 || q->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("modulated ladder needs one-in, one-out parameter networks"));
  }
  UnitPtr ladder = std::make_unique<audio_node::Ladder>(cutoff_hz, resonance);
  if (factor >= 2) ladder = std::make_unique<HalfbandOversampler>(std::move(ladder));
  // Both tests apply from 3 upwards: factors below 2 use the bare ladder, 2 wraps it once, and 3
  // or more wraps it twice for four times the rate.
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

// Both parameter networks are copied in full, so the copy shares no filter or network state with
// the original.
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

// The parameter networks run at the outer rate; only the ladder is oversampled, by its own
// wrappers.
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

// Both networks are ticked for every sample, even when their results are not applied, so that
// their internal state keeps time with the audio.
void ModulatedLadder::tick_frame(const float* input, float* output) {
  float c = 0.0f, r = 0.0f;
  cutoff_net_->tick(std::span<const float>(input, 1), std::span<float>(&c, 1));
  q_net_->tick(std::span<const float>(input, 1), std::span<float>(&r, 1));
  // A comparison with NaN is false: a NaN value alone keeps the coefficients it had.
  auto moved = [](float now, float last) { return std::fabs(now - last) > 0.0001f * std::max(std::fabs(last), 1.0f); };
  // New coefficients are set only after a change of more than 0.01 percent, which is 0.1 for a
  // cutoff of 1000; for values below 1 the limit is 0.0001. The comparison is with the last
  // applied value, so a slow drift adds up until it passes the limit.
  if (moved(c, cutoff_) || moved(r, q_)) {
    cutoff_ = c;
    q_ = r;
    ladder_->set(audio_node::Setting::cutoff_q(c, r));
  }
  ladder_->tick(std::span<const float>(input, 1), std::span<float>(output, 1));
}

}  // namespace kivel::dsp_compile
