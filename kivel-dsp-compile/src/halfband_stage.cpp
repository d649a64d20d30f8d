/*
 * Runs a wrapped unit at twice the sample rate: input channels are interpolated from n samples to
 * 2n, the inner unit processes the 2n samples, and its outputs are decimated back to n.
 * Single-sample and block calls share the per-channel filter states in up_ and down_ and the two
 * scratch buffers, so samples have to arrive in stream order.
 */
#include "kivel/dsp_compile/halfband_stage.hpp"

#include <algorithm>

#include "kivel/audio_node/nodes.hpp"

namespace kivel::dsp_compile {

// The base class is initialised before inner_, so the channel counts are read before the pointer
// is moved from. A null inner reports 1 in and 1 out here, which the Pass below then matches.
HalfbandOversampler::HalfbandOversampler(UnitPtr inner)
    : UnitImpl(inner ? inner->inputs() : 1, inner ? inner->outputs() : 1), inner_(std::move(inner)) {
  if (!inner_) inner_ = std::make_unique<audio_node::Pass>(1);
  in_buf_.resize(std::max<std::size_t>(inner_->inputs(), 1));
  out_buf_.resize(std::max<std::size_t>(inner_->outputs(), 1));
  inner_->set_sample_rate(2.0 * audio_node::kDefaultSampleRate);
}

// The filter states are copied so that the copy carries on from the same history; the scratch
// buffers are merely sized, as their contents need not outlast a call.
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
  for (std::size_t c = 0; c < ni; ++c) halfband_interpolate(up_[c], input + c, 1, in_buf_.channel(c));
  inner_->process(2, in_buf_.ref(), out_buf_.mut());
  for (std::size_t c = 0; c < no; ++c) halfband_decimate(down_[c], out_buf_.channel(c), 1, output + c);
  for (std::size_t c = no; c < outputs(); ++c) output[c] = 0.0f;
}

void HalfbandOversampler::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const std::size_t ni = std::min(inputs(), kMaxInputs);
  const std::size_t no = std::min(outputs(), kMaxOutputs);
  // A size of kHalfbandChunk + 5 makes one full pass and one with n = 5, where the inner unit gets
  // 10 samples.
  for (std::size_t start = 0; start < size; start += kHalfbandChunk) {
    const std::size_t n = std::min(kHalfbandChunk, size - start);
    for (std::size_t c = 0; c < ni; ++c) halfband_interpolate(up_[c], input.channel(c) + start, n, in_buf_.channel(c));
    inner_->process(2 * n, in_buf_.ref(), out_buf_.mut());
    for (std::size_t c = 0; c < no; ++c) halfband_decimate(down_[c], out_buf_.channel(c), n, output.channel(c) + start);
    for (std::size_t c = no; c < outputs(); ++c) std::fill_n(output.channel(c) + start, n, 0.0f);
  }
}

}  // namespace kivel::dsp_compile
