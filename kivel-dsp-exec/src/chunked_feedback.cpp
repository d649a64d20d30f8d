#include "kivel/dsp_exec/chunked_feedback.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace kivel::dsp_exec {

namespace an = kivel::audio_node;

std::expected<std::unique_ptr<ChunkedFeedback>, ExecError> ChunkedFeedback::create(an::UnitPtr body, double delay_s) {
  if (!body) return std::unexpected(ExecError{ExecError::Kind::NullUnit, kNoStep});
  if (body->inputs() != 2 || body->outputs() != 2) {
    return std::unexpected(ExecError{ExecError::Kind::FeedbackBodyShape, body->inputs(), body->outputs()});
  }
  // NaN passes on purpose: it gives the one-sample loop. Infinite or absurd delays would ask for
  // a ring nobody can allocate.
  if (std::isinf(delay_s) || delay_s > kMaxLoopDelaySeconds) {
    ExecError e{ExecError::Kind::FeedbackDelayTooLong};
    e.seconds = delay_s;
    return std::unexpected(e);
  }
  return std::unique_ptr<ChunkedFeedback>(new ChunkedFeedback(std::move(body), delay_s));
}

ChunkedFeedback::ChunkedFeedback(an::UnitPtr body, double delay_s)
    : UnitImpl(1, 1), body_(std::move(body)), delay_s_(delay_s), ring_(1, 0.0f), chunk_input_(2), chunk_output_(2) {}

ChunkedFeedback::ChunkedFeedback(const ChunkedFeedback& other)
    : UnitImpl(other),
      body_(other.body_->clone()),
      delay_s_(other.delay_s_),
      ring_(other.ring_),
      index_(other.index_),
      chunk_input_(other.chunk_input_),
      chunk_output_(other.chunk_output_) {}

void ChunkedFeedback::reset() {
  body_->reset();
  std::fill(ring_.begin(), ring_.end(), 0.0f);
  index_ = 0;
}

void ChunkedFeedback::set_sample_rate(double sample_rate) {
  body_->set_sample_rate(sample_rate);
  // The library keeps rates in [1, kMaxSampleRate]; with the delay bounded at construction the
  // ring is bounded too.
  const double product = an::clamp_sample_rate(sample_rate) * delay_s_;
  double samples = std::isnan(product) ? 1.0 : std::max(std::round(product), 1.0);
  samples = std::min(samples, std::ceil(an::kMaxSampleRate * kMaxLoopDelaySeconds));
  ring_.assign(static_cast<std::size_t>(samples), 0.0f);
  index_ = 0;
}

void ChunkedFeedback::set(const an::Setting& setting) { body_->set(setting); }

void ChunkedFeedback::allocate() { body_->allocate(); }

std::uint64_t ChunkedFeedback::ping(bool probe, std::uint64_t hash) {
  return body_->ping(probe, AudioUnit::ping(probe, hash));
}

void ChunkedFeedback::tick_frame(const float* input, float* output) {
  chunk_input_.channel(0)[0] = input[0];
  chunk_input_.channel(1)[0] = ring_[index_];
  body_->process(1, chunk_input_.ref(), chunk_output_.mut());
  output[0] = chunk_output_.channel(0)[0];
  ring_[index_] = chunk_output_.channel(1)[0];
  index_ = index_ + 1 == ring_.size() ? 0 : index_ + 1;
}

void ChunkedFeedback::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const std::size_t length = ring_.size();
  const std::size_t chunk = std::min(length, an::kMaxBlock);
  const float* x = input.channel(0);
  float* y = output.channel(0);
  float* loop_in = chunk_input_.channel(0);
  float* fed_back = chunk_input_.channel(1);
  const float* loop_out = chunk_output_.channel(0);
  const float* feed = chunk_output_.channel(1);
  for (std::size_t pos = 0; pos < size;) {
    const std::size_t n = std::min(size - pos, chunk);
    // n <= D, so the chunk's n ring positions are distinct: each is read before the body runs
    // and written after it, which is what one-sample stepping would read and write.
    std::size_t r = index_;
    for (std::size_t j = 0; j < n; ++j) {
      loop_in[j] = x[pos + j];
      fed_back[j] = ring_[r];
      r = r + 1 == length ? 0 : r + 1;
    }
    body_->process(n, chunk_input_.ref(), chunk_output_.mut());
    r = index_;
    for (std::size_t j = 0; j < n; ++j) {
      y[pos + j] = loop_out[j];
      ring_[r] = feed[j];
      r = r + 1 == length ? 0 : r + 1;
    }
    index_ = r;
    pos += n;
  }
}

}  // namespace kivel::dsp_exec
