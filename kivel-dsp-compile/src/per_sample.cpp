/*
 * Runs a wrapped unit one sample at a time by copying each sample of a block into a scratch frame,
 * ticking the unit and copying its result out.
 */
#include "per_sample.hpp"

#include "kivel/audio_node/nodes.hpp"

namespace kivel::dsp_compile {

// The base is initialised first, so the channel counts are read before the pointer is moved into
// inner_.
PerSample::PerSample(UnitPtr inner)
    : UnitImpl(inner ? inner->inputs() : 0, inner ? inner->outputs() : 0), inner_(std::move(inner)) {
  // An empty unit with no inputs matches the zero counts given to the base, and inner_ is never
  // null afterwards.
  if (!inner_) inner_ = std::make_unique<audio_node::Sink>(0);
  in_.assign(inputs(), 0.0f);
  out_.assign(outputs(), 0.0f);
}

PerSample::PerSample(const PerSample& other)
    : UnitImpl(other), inner_(other.inner_->clone()), in_(other.in_), out_(other.out_) {}

std::uint64_t PerSample::ping(bool probe, std::uint64_t hash) {
  return inner_->ping(probe, AudioUnit::ping(probe, hash));
}

void PerSample::tick_frame(const float* input, float* output) {
  inner_->tick(std::span<const float>(input, inputs()), std::span<float>(output, outputs()));
}

void PerSample::process_block(std::size_t size, BufferRef input, BufferMut output) {
  for (std::size_t s = 0; s < size; ++s) {
    for (std::size_t c = 0; c < in_.size(); ++c) in_[c] = input.at(c, s);
    inner_->tick(in_, out_);
    for (std::size_t c = 0; c < out_.size(); ++c) output.at(c, s) = out_[c];
  }
}

}  // namespace kivel::dsp_compile
