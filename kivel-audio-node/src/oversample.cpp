/*
 * Runs a mono unit at twice the sample rate: each chunk is upsampled through a two-path filter,
 * processed by the inner unit and filtered back down. Settings, resets and hashes are passed on to
 * the inner unit. A missing or non-mono unit is dropped at construction, and the output is then
 * silence.
 */
#include "kivel/audio_node/oversample.hpp"

#include <algorithm>

namespace kivel::audio_node {

namespace {
bool mono(const UnitPtr& u) { return u && u->inputs() == 1 && u->outputs() == 1; }
}  // namespace

Oversample2x::Oversample2x(UnitPtr inner) : UnitImpl(1, 1), inner_(mono(inner) ? std::move(inner) : nullptr) {
  up_.resize(1);
  inner_out_.resize(1);
  if (inner_) inner_->set_sample_rate(2.0 * kDefaultSampleRate);
}

Oversample2x::Oversample2x(const Oversample2x& other)
    : UnitImpl(other), inner_(other.inner_ ? other.inner_->clone() : nullptr), up_(other.up_),
      inner_out_(other.inner_out_), up_filter_(other.up_filter_), down_filter_(other.down_filter_) {}

void Oversample2x::reset() {
  if (inner_) inner_->reset();
  up_filter_.reset();
  down_filter_.reset();
}

void Oversample2x::set_sample_rate(double sample_rate) {
  if (inner_) inner_->set_sample_rate(2.0 * clamp_sample_rate(sample_rate));
}

void Oversample2x::set(const Setting& setting) {
  if (inner_) inner_->set(setting);
}

void Oversample2x::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].filtered();
}

std::uint64_t Oversample2x::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t mixed = AudioUnit::ping(probe, hash);
  return inner_ ? inner_->ping(probe, mixed) : mixed;
}

void Oversample2x::allocate() {
  if (inner_) inner_->allocate();
}

// Needs inner_ set and n at most kMaxBlock / 2, as 2 * n samples pass through the inner buffers.
void Oversample2x::chunk(const float* x, float* y, std::size_t n) {
  float* up = up_.channel(0);
  for (std::size_t i = 0; i < n; ++i) {
    const double v = x[i];
    up[2 * i] = static_cast<float>(up_filter_.path_a(v));
    up[2 * i + 1] = static_cast<float>(up_filter_.path_b(v));
  }
  inner_->process(2 * n, up_.ref(), inner_out_.mut());
  const float* o = inner_out_.channel(0);
  for (std::size_t i = 0; i < n; ++i) {
    // Each pair of inner samples makes one output. The paths are swapped against the way up:
    // path_a takes the odd sample and path_b the even one, and 0.5 averages the two.
    const double a = down_filter_.path_a(o[2 * i + 1]);
    const double b = down_filter_.path_b(o[2 * i]);
    y[i] = static_cast<float>((a + b) * 0.5);
  }
}

void Oversample2x::tick_frame(const float* input, float* output) {
  if (!inner_) {
    output[0] = 0.0f;
    return;
  }
  chunk(input, output, 1);
}

void Oversample2x::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  if (!inner_) {
    std::fill_n(y, size, 0.0f);
    return;
  }
  for (std::size_t start = 0; start < size; start += kMaxBlock / 2)
    chunk(x + start, y + start, std::min(kMaxBlock / 2, size - start));
}

UnitPtr oversample(UnitPtr inner, int factor) {
  if (factor == 2) return std::make_unique<Oversample2x>(std::move(inner));
  // Nesting doubles twice: told 48000, the outer unit hands 96000 to the middle one, which hands
  // 192000 to inner, clamping aside. Factors other than 2 and 4 return the unit unchanged.
  if (factor == 4) return std::make_unique<Oversample2x>(std::make_unique<Oversample2x>(std::move(inner)));
  return inner;
}

}  // namespace kivel::audio_node
