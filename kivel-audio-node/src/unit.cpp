#include "kivel/audio_node/unit.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <typeinfo>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace kivel::audio_node {

namespace {

// Silence read by units whose caller passed too few input channels.
alignas(32) const float kSilence[kMaxChannels * kMaxBlock] = {};

}  // namespace

void AudioBuffer::resize(std::size_t channels) {
  vectors_.assign(std::min(channels, kMaxChannels) * kVectorsPerChannel, F32x8{});
}

void AudioBuffer::clear() { std::fill(vectors_.begin(), vectors_.end(), F32x8{}); }

Signal Signal::delayed(double samples) const {
  switch (kind) {
    case Kind::Value: return *this;
    case Kind::Latency: return latency(value + samples);
    case Kind::Unknown: break;
  }
  return unknown();
}

Signal Signal::filtered() const { return kind == Kind::Latency ? *this : unknown(); }

std::uint64_t hash_step(std::uint64_t hash, std::uint64_t value) {
  // splitmix64 finaliser over the combined word: cheap, well mixed, stable across builds.
  std::uint64_t z = hash ^ (value + 0x9E3779B97F4A7C15ull + (hash << 6) + (hash >> 2));
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

double clamp_sample_rate(double sample_rate) {
  if (std::isnan(sample_rate)) return kDefaultSampleRate;
  return std::clamp(sample_rate, 1.0, kMaxSampleRate);
}

void AudioUnit::tick(std::span<const float> input, std::span<float> output) {
  if (input.size() >= inputs_ && output.size() >= outputs_) {
    tick_frame(input.data(), output.data());
    return;
  }
  constexpr std::size_t kPad = 64;
  if (inputs_ > kPad || outputs_ > kPad) {
    std::fill(output.begin(), output.end(), 0.0f);
    return;
  }
  std::array<float, kPad> in{};
  std::array<float, kPad> out{};
  std::copy_n(input.begin(), std::min(input.size(), inputs_), in.begin());
  tick_frame(in.data(), out.data());
  std::copy_n(out.begin(), std::min(output.size(), outputs_), output.begin());
}

// Too few input channels: the missing channels read as silence, never from beyond the view.
// Small units get the present channels copied beside silence on the stack (no allocation on the
// audio thread); wider ones, which no graph feeds short, hear silence throughout. Kept out of
// line so that the common call does not reserve (and probe) the 4 KiB frame.
[[gnu::noinline]] void AudioUnit::process_short_input(std::size_t size, BufferRef input, BufferMut output) {
  if (inputs_ > kMaxChannels) {
    for (std::size_t c = 0; c < outputs_; ++c) std::fill_n(output.channel(c), size, 0.0f);
    return;
  }
  constexpr std::size_t kStackChannels = 16;
  if (inputs_ > kStackChannels) {
    process_block(size, BufferRef(kSilence, inputs_), output);
    return;
  }
  alignas(32) float padded[kStackChannels * kMaxBlock];
  const std::size_t present = input.channels();
  for (std::size_t c = 0; c < inputs_; ++c) {
    float* dst = padded + c * kMaxBlock;
    if (c < present) {
      std::copy_n(input.channel(c), kMaxBlock, dst);
    } else {
      std::fill_n(dst, kMaxBlock, 0.0f);
    }
  }
  process_block(size, BufferRef(padded, inputs_), output);
}

void AudioUnit::process(std::size_t size, BufferRef input, BufferMut output) {
  size = std::min(size, kMaxBlock);
  if (size == 0) return;
  if (output.channels() < outputs_) [[unlikely]] {
    for (std::size_t c = 0; c < output.channels(); ++c) std::fill_n(output.channel(c), size, 0.0f);
    return;
  }
  if (input.channels() < inputs_) [[unlikely]] {
    process_short_input(size, input, output);
    return;
  }
  process_block(size, input, output);
}

void AudioUnit::process_group(std::span<AudioUnit* const> units, std::size_t size, std::span<const BufferRef> inputs,
                              std::span<const BufferMut> outputs) {
  if (inputs.size() != units.size() || outputs.size() != units.size()) return;
  size = std::min(size, kMaxBlock);
  if (size == 0) return;
  for (std::size_t first = 0; first < units.size(); first += kMaxGroup) {
    const std::size_t count = std::min(kMaxGroup, units.size() - first);
    const auto group = units.subspan(first, count);
    const auto in = inputs.subspan(first, count);
    const auto out = outputs.subspan(first, count);
    // A group runs together only when every member is of the first's type and every buffer is
    // whole; otherwise each goes through its own process, with that call's padding and silencing.
    bool together = group[0] != nullptr;
    for (std::size_t i = 0; together && i < count; ++i) {
      const AudioUnit* u = group[i];
      together = u != nullptr && typeid(*u) == typeid(*group[0]) && in[i].channels() >= u->inputs_ &&
                 out[i].channels() >= u->outputs_;
    }
    if (together) {
      group[0]->process_group_block(group, size, in, out);
    } else {
      for (std::size_t i = 0; i < count; ++i) {
        if (group[i] != nullptr) group[i]->process(size, in[i], out[i]);
      }
    }
  }
}

void AudioUnit::process_group_block(std::span<AudioUnit* const> units, std::size_t size,
                                    std::span<const BufferRef> inputs, std::span<const BufferMut> outputs) {
  for (std::size_t i = 0; i < units.size(); ++i) units[i]->process_block(size, inputs[i], outputs[i]);
}

void AudioUnit::process_block(std::size_t size, BufferRef input, BufferMut output) {
  constexpr std::size_t kPad = 64;
  if (inputs_ > kPad || outputs_ > kPad) {
    for (std::size_t c = 0; c < outputs_; ++c) std::fill_n(output.channel(c), size, 0.0f);
    return;
  }
  std::array<float, kPad> in{};
  std::array<float, kPad> out{};
  for (std::size_t s = 0; s < size; ++s) {
    for (std::size_t c = 0; c < inputs_; ++c) in[c] = input.at(c, s);
    tick_frame(in.data(), out.data());
    for (std::size_t c = 0; c < outputs_; ++c) output.at(c, s) = out[c];
  }
}

void AudioUnit::route(std::span<const Signal> input, std::span<Signal> output) const {
  (void)input;
  std::fill(output.begin(), output.end(), Signal::unknown());
}

bool AudioUnit::rest_plan(std::span<const Held> input, std::span<Held> output) {
  (void)input;
  std::fill(output.begin(), output.end(), Held::any());
  return false;
}

std::uint64_t AudioUnit::ping(bool probe, std::uint64_t hash) {
  const std::uint64_t mixed = hash_step(hash, id());
  if (!probe) seed_ = mixed;
  return mixed;
}

float AudioUnit::get_mono() {
  std::array<float, 2> out{};
  tick({}, std::span<float>(out.data(), std::min<std::size_t>(outputs_, 2)));
  return outputs_ == 2 ? 0.5f * (out[0] + out[1]) : out[0];
}

std::array<float, 2> AudioUnit::get_stereo() {
  std::array<float, 2> out{};
  tick({}, std::span<float>(out.data(), std::min<std::size_t>(outputs_, 2)));
  if (outputs_ == 1) out[1] = out[0];
  return out;
}

float AudioUnit::filter_mono(float x) {
  std::array<float, 1> in{x};
  std::array<float, 1> out{};
  tick(in, out);
  return out[0];
}

std::array<float, 2> AudioUnit::filter_stereo(float left, float right) {
  std::array<float, 2> in{left, right};
  std::array<float, 2> out{};
  tick(std::span<const float>(in.data(), std::min<std::size_t>(inputs_, 2)),
       std::span<float>(out.data(), std::min<std::size_t>(outputs_, 2)));
  if (outputs_ == 1) out[1] = out[0];
  return out;
}

std::optional<std::complex<double>> AudioUnit::response(std::size_t output, double frequency_hz) const {
  if (output >= outputs_ || inputs_ == 0 || inputs_ > 64 || outputs_ > 64) return std::nullopt;
  // Measured: the DFT of the first samples of the impulse response of a fresh copy, at 44.1 kHz.
  constexpr std::size_t kLength = 16384;
  auto copy = clone();
  copy->reset();
  copy->set_sample_rate(kDefaultSampleRate);
  std::vector<float> in(inputs_, 0.0f);
  std::vector<float> out(outputs_, 0.0f);
  std::complex<double> sum{0.0, 0.0};
  const double w = -2.0 * std::numbers::pi * frequency_hz / kDefaultSampleRate;
  for (std::size_t n = 0; n < kLength; ++n) {
    in[0] = n == 0 ? 1.0f : 0.0f;
    copy->tick(in, out);
    sum += static_cast<double>(out[output]) * std::polar(1.0, w * static_cast<double>(n));
  }
  return sum;
}

std::optional<double> AudioUnit::latency() const {
  if (outputs_ == 0 || inputs_ > kMaxChannels || outputs_ > kMaxChannels) return std::nullopt;
  std::vector<Signal> in(inputs_, Signal::latency(0.0));
  std::vector<Signal> out(outputs_);
  route(in, out);
  if (out[0].kind == Signal::Kind::Latency) return out[0].value;
  return std::nullopt;
}

std::string AudioUnit::display() const {
  return std::string("audio unit: ") + std::to_string(inputs_) + " in, " + std::to_string(outputs_) + " out";
}

#if defined(__SSE__)
namespace {
constexpr unsigned kFlushBits = 0x8040u;  // FTZ (bit 15) and DAZ (bit 6) of MXCSR
// An inner guard's saved value: MXCSR's upper half is reserved and reads as zero, so no saved
// register value looks like this.
constexpr unsigned kInner = 0xFFFF0000u;
// Set while a guard of this thread is alive. Guards are scoped, so an inner one lives and dies
// within the outermost: a network inside a network, or every unit of a voice under the bank's
// guard, then costs a thread-local test rather than a read of MXCSR.
thread_local bool t_guarded = false;
}  // namespace
// Reading and writing MXCSR is slow, so only the outermost guard of a thread touches it, and
// callers that already flush keep their mode untouched.
DenormalGuard::DenormalGuard() {
  if (t_guarded) {
    saved_ = kInner;
    return;
  }
  t_guarded = true;
  saved_ = _mm_getcsr();
  if ((saved_ & kFlushBits) != kFlushBits) _mm_setcsr(saved_ | kFlushBits);
}
DenormalGuard::~DenormalGuard() {
  if (saved_ == kInner) return;
  t_guarded = false;
  if ((saved_ & kFlushBits) != kFlushBits) _mm_setcsr(saved_);
}
void set_flush_denormals() { _mm_setcsr(_mm_getcsr() | kFlushBits); }
#else
DenormalGuard::DenormalGuard() {}
DenormalGuard::~DenormalGuard() {}
void set_flush_denormals() {}
#endif

}  // namespace kivel::audio_node
