/*
 * Implements small units of the audio graph: copying, arithmetic, a one-sample delay, clamping,
 * decibel conversion, shared cells and a feedback loop. One formula can appear in four places:
 * tick_frame computes a frame, process_block a run of samples per channel, route predicts the
 * output as a Signal, and rest_plan predicts it as a Held and returns false when the unit cannot
 * rest. A change to one has to be made in the others, or the predictions stop matching the sound.
 * TickDelay and Feedback carry audio from one call to the next; the shared units read or write a
 * cell.
 */
#include "kivel/audio_node/nodes.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

namespace kivel::audio_node {

namespace {

// size counts samples, not bytes. memcpy needs x and y not to overlap, so input and output buffers
// must be separate.
void copy_channel(const float* x, float* y, std::size_t size) { std::memcpy(y, x, size * sizeof(float)); }

}  // namespace

// --- Pass ---
void Pass::route(std::span<const Signal> input, std::span<Signal> output) const {
  std::copy_n(input.begin(), outputs(), output.begin());
}
void Pass::tick_frame(const float* input, float* output) { std::copy_n(input, outputs(), output); }
void Pass::process_block(std::size_t size, BufferRef input, BufferMut output) {
  for (std::size_t c = 0; c < outputs(); ++c) copy_channel(input.channel(c), output.channel(c), size);
}

bool Pass::rest_plan(std::span<const Held> input, std::span<Held> output) {
  std::copy_n(input.begin(), outputs(), output.begin());
  return true;
}

// --- Adder ---
namespace {
// Folds two inputs into one Signal for route. Callers work out value before the kinds are known,
// so it is used only when both are constants and dropped otherwise. Two latencies give the smaller
// one: 64 and 512 report 64. A latency beside a constant passes through, and a pair with an
// unknown is unknown.
Signal combine(const Signal& a, const Signal& b, double value) {
  if (a.kind == Signal::Kind::Value && b.kind == Signal::Kind::Value) return Signal::constant(value);
  if (a.kind == Signal::Kind::Latency && b.kind == Signal::Kind::Latency)
    return Signal::latency(std::min(a.value, b.value));
  if (a.kind == Signal::Kind::Latency && b.kind == Signal::Kind::Value) return a;
  if (b.kind == Signal::Kind::Latency && a.kind == Signal::Kind::Value) return b;
  return Signal::unknown();
}
}  // namespace

void Adder::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = combine(input[0], input[1], input[0].value + input[1].value);
}
void Adder::tick_frame(const float* input, float* output) { output[0] = input[0] + input[1]; }
void Adder::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* a = input.channel(0);
  const float* b = input.channel(1);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = a[i] + b[i];
}

namespace {
// x0 + x1 where both are held (with the block's own addition), else unknown.
Held held_sum(const Held& a, const Held& b) { return Held::both(a, b, a.value + b.value); }
}  // namespace
bool Adder::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = held_sum(input[0], input[1]);
  return true;
}

// --- Sum ---
void Sum::route(std::span<const Signal> input, std::span<Signal> output) const {
  // The inputs are two groups of channels_ laid end to end. With channels_ at 2, output 0 is input
  // 0 plus input 2 and output 1 is input 1 plus input 3.
  for (std::size_t c = 0; c < channels_; ++c)
    output[c] = combine(input[c], input[channels_ + c], input[c].value + input[channels_ + c].value);
}
void Sum::tick_frame(const float* input, float* output) {
  for (std::size_t c = 0; c < channels_; ++c) output[c] = input[c] + input[channels_ + c];
}
void Sum::process_block(std::size_t size, BufferRef input, BufferMut output) {
  for (std::size_t c = 0; c < channels_; ++c) {
    const float* a = input.channel(c);
    const float* b = input.channel(channels_ + c);
    float* y = output.channel(c);
    for (std::size_t i = 0; i < size; ++i) y[i] = a[i] + b[i];
  }
}

bool Sum::rest_plan(std::span<const Held> input, std::span<Held> output) {
  for (std::size_t c = 0; c < channels_; ++c) output[c] = held_sum(input[c], input[channels_ + c]);
  return true;
}

// --- TickDelay ---
void TickDelay::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].delayed(1.0);
}
void TickDelay::tick_frame(const float* input, float* output) {
  // Output comes first: storing the new input before this line would lose the held sample and
  // remove the delay.
  output[0] = previous_;
  previous_ = input[0];
}
void TickDelay::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  // With previous_ at 5 and input 1, 2, 3 the output is 5, 1, 2 and previous_ becomes 3. Input and
  // output must be separate, as x[i - 1] is read after y[i - 1] was written. size must be at least
  // 1, because y[0] and x[size - 1] are touched unconditionally.
  y[0] = previous_;
  for (std::size_t i = 1; i < size; ++i) y[i] = x[i - 1];
  previous_ = x[size - 1];
}

bool TickDelay::rest_plan(std::span<const Held> input, std::span<Held> output) {
  // Silence at the input is not enough, since previous_ still has to be played. The bit test
  // accepts only +0.0; -0.0 equals zero as a float but has its sign bit set, so it does not count
  // as rest.
  const bool rests = input[0].zero() && std::bit_cast<std::uint32_t>(previous_) == 0u;
  output[0] = rests ? Held::of(0.0f) : Held::any();
  return rests;
}

// --- Constant ---
Constant::Constant(std::vector<float> values) : UnitImpl(0, values.size()), values_(std::move(values)) {}
void Constant::set(const Setting& setting) {
  // A setting changes only the first value, even with several channels; the empty check guards a
  // unit without outputs.
  if (setting.kind == Setting::Kind::Value && !values_.empty()) values_[0] = setting.a;
}
void Constant::route(std::span<const Signal>, std::span<Signal> output) const {
  for (std::size_t c = 0; c < values_.size(); ++c) output[c] = Signal::constant(values_[c]);
}
void Constant::tick_frame(const float*, float* output) { std::copy(values_.begin(), values_.end(), output); }
void Constant::process_block(std::size_t size, BufferRef, BufferMut output) {
  for (std::size_t c = 0; c < values_.size(); ++c) std::fill_n(output.channel(c), size, values_[c]);
}

bool Constant::rest_plan(std::span<const Held>, std::span<Held> output) {
  for (std::size_t c = 0; c < values_.size(); ++c) output[c] = Held::of(values_[c]);
  return true;
}

// --- Scale ---
void Scale::set(const Setting& setting) {
  if (setting.kind == Setting::Kind::Value) factor_ = setting.a;
}
void Scale::route(std::span<const Signal> input, std::span<Signal> output) const {
  // The constant is worked out in float, as in the audio path, and widened afterwards, so the
  // prediction carries the same rounding as the samples. With factor_ 2 and offset_ 1, a constant
  // 3 becomes 7.
  output[0] = input[0].kind == Signal::Kind::Value
                  ? Signal::constant(static_cast<double>(factor_ * static_cast<float>(input[0].value) + offset_))
                  : input[0].filtered();
}
void Scale::tick_frame(const float* input, float* output) { output[0] = factor_ * input[0] + offset_; }
void Scale::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  // Local copies: a store through y might alias the float members, which could force a reload for
  // each sample.
  const float a = factor_;
  const float b = offset_;
  for (std::size_t i = 0; i < size; ++i) y[i] = a * x[i] + b;
}

bool Scale::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = input[0].with(factor_ * input[0].value + offset_);
  return true;
}

// --- Product ---
void Product::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = combine(input[0], input[1], input[0].value * input[1].value);
}
void Product::tick_frame(const float* input, float* output) { output[0] = input[0] * input[1]; }
void Product::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* a = input.channel(0);
  const float* b = input.channel(1);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = a[i] * b[i];
}

bool Product::rest_plan(std::span<const Held> input, std::span<Held> output) {
  const Held& a = input[0];
  const Held& b = input[1];
  // Silence times a held finite gain is a zero that no finite gain makes heard (a move of the
  // gain plans the rest again).
  const auto silence = [](const Held& x, const Held& gain) { return x.zero() && gain.fixed() && std::isfinite(gain.value); };
  // The finite test is needed because 0 times infinity is NaN. The product is used rather than a
  // literal 0 since it keeps the sign the audio path gives: +0 times -2 is -0. The check runs both
  // ways round, as either input may be the gain.
  output[0] = silence(a, b) || silence(b, a) ? Held::of(a.value * b.value) : Held::both(a, b, a.value * b.value);
  return true;
}

// --- Clamp ---
namespace {
// Comparisons with NaN are false, so a NaN falls through both tests unchanged. With lo -1 and hi
// 1, 3 gives 1, -4 gives -1 and 0.5 stays.
inline float clamp_nan_pass(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }
}  // namespace
void Clamp::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].kind == Signal::Kind::Value
                  ? Signal::constant(clamp_nan_pass(static_cast<float>(input[0].value), lo_, hi_))
                  : input[0].filtered();
}
void Clamp::tick_frame(const float* input, float* output) { output[0] = clamp_nan_pass(input[0], lo_, hi_); }
void Clamp::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  const float lo = lo_;
  const float hi = hi_;
  for (std::size_t i = 0; i < size; ++i) y[i] = clamp_nan_pass(x[i], lo, hi);
}

bool Clamp::rest_plan(std::span<const Held> input, std::span<Held> output) {
  // A NaN passes the clamp; anything else ends up within its ends.
  if (input[0].fixed()) {
    output[0] = input[0].with(clamp_nan_pass(input[0].value, lo_, hi_));
  } else {
    // A finite input alone is not enough: with lo_ at +infinity a finite x lies below it and comes
    // out infinite.
    output[0] = input[0].stays_finite() && std::isfinite(lo_) && std::isfinite(hi_) ? Held::finite() : Held::any();
  }
  return true;
}

// --- Average ---
void Average::route(std::span<const Signal> input, std::span<Signal> output) const {
  // The halving reaches constants only: 1 and 3 give 2, while two latencies still give the
  // smaller, not their mean.
  output[0] = combine(input[0], input[1], (input[0].value + input[1].value) * 0.5);
}
void Average::tick_frame(const float* input, float* output) { output[0] = (input[0] + input[1]) * 0.5f; }
void Average::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* a = input.channel(0);
  const float* b = input.channel(1);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = (a[i] + b[i]) * 0.5f;
}

bool Average::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = Held::both(input[0], input[1], (input[0].value + input[1].value) * 0.5f);
  return true;
}

// --- Split ---
void Split::route(std::span<const Signal> input, std::span<Signal> output) const {
  std::fill(output.begin(), output.end(), input[0]);
}
void Split::tick_frame(const float* input, float* output) { std::fill_n(output, outputs(), input[0]); }
void Split::process_block(std::size_t size, BufferRef input, BufferMut output) {
  for (std::size_t c = 0; c < outputs(); ++c) copy_channel(input.channel(0), output.channel(c), size);
}

bool Split::rest_plan(std::span<const Held> input, std::span<Held> output) {
  std::fill(output.begin(), output.end(), input[0]);
  return true;
}

bool Sink::rest_plan(std::span<const Held>, std::span<Held>) { return true; }

// --- KeepFirst ---
void KeepFirst::route(std::span<const Signal> input, std::span<Signal> output) const {
  // inputs() is tested before input[0] because the span may be empty. route then answers unknown,
  // while the audio and rest paths settle on 0.
  output[0] = inputs() > 0 ? input[0] : Signal::unknown();
}
void KeepFirst::tick_frame(const float* input, float* output) { output[0] = inputs() > 0 ? input[0] : 0.0f; }
void KeepFirst::process_block(std::size_t size, BufferRef input, BufferMut output) {
  if (inputs() > 0) {
    copy_channel(input.channel(0), output.channel(0), size);
  } else {
    std::fill_n(output.channel(0), size, 0.0f);
  }
}

bool KeepFirst::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = inputs() > 0 ? input[0] : Held::of(0.0f);
  return true;
}

// --- Abs ---
void Abs::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].kind == Signal::Kind::Value ? Signal::constant(std::fabs(input[0].value)) : input[0].filtered();
}
void Abs::tick_frame(const float* input, float* output) { output[0] = std::fabs(input[0]); }
void Abs::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = std::fabs(x[i]);
}

bool Abs::rest_plan(std::span<const Held> input, std::span<Held> output) {
  // A fixed input gives its exact magnitude. One that moves but stays finite keeps that promise,
  // since fabs cannot turn a finite number into infinity or NaN.
  output[0] = input[0].fixed() ? input[0].with(std::fabs(input[0].value))
                               : (input[0].stays_finite() ? Held::finite() : Held::any());
  return true;
}

// --- DbToAmp ---
namespace {
// 0 dB gives 1, 20 dB gives 10, -20 dB gives 0.1, and minus infinity gives 0. Large inputs
// overflow: 800 dB asks for 10^40, past the float range, and comes out as infinity.
inline float db_to_amp(float db) { return std::pow(10.0f, db / 20.0f); }
}  // namespace
void DbToAmp::route(std::span<const Signal> input, std::span<Signal> output) const {
  output[0] = input[0].kind == Signal::Kind::Value ? Signal::constant(db_to_amp(static_cast<float>(input[0].value)))
                                                   : input[0].filtered();
}
void DbToAmp::tick_frame(const float* input, float* output) { output[0] = db_to_amp(input[0]); }
void DbToAmp::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = db_to_amp(x[i]);
}

bool DbToAmp::rest_plan(std::span<const Held> input, std::span<Held> output) {
  output[0] = input[0].with(db_to_amp(input[0].value));
  return true;
}

// --- SharedScale ---
std::uint64_t SharedScale::ping(bool, std::uint64_t hash) { return hash_step(hash, Scale::kId); }
void SharedScale::route(std::span<const Signal> input, std::span<Signal> output) const {
  // Even a constant input is not reported as a constant, because the cell can change the gain.
  output[0] = input[0].filtered();
}
void SharedScale::tick_frame(const float* input, float* output) { output[0] = cell_.value() * factor_ * input[0]; }
void SharedScale::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const float* x = input.channel(0);
  float* y = output.channel(0);
  // The cell is read once, so a change during the block is heard from the next block on, while
  // tick_frame picks it up at the next frame. The gain is multiplied in the same order as there.
  const float a = cell_.value() * factor_;
  for (std::size_t i = 0; i < size; ++i) y[i] = a * x[i];
}

bool SharedScale::rest_plan(std::span<const Held> input, std::span<Held> output) {
  (void)input;
  output[0] = Held::any();
  return true;
}

// --- SharedReader ---
std::unique_ptr<SharedReader> SharedReader::in_place_of_constant(SharedValue cell) {
  // The flag set here makes ping mix in Constant's id and skip AudioUnit::ping, so the reader is
  // hashed under the id of the unit it replaces. SharedScale::ping does likewise with Scale's id.
  auto reader = std::make_unique<SharedReader>(std::move(cell));
  reader->seeds_as_constant_ = true;
  return reader;
}
std::uint64_t SharedReader::ping(bool probe, std::uint64_t hash) {
  if (!seeds_as_constant_) return AudioUnit::ping(probe, hash);
  return hash_step(hash, Constant::kId);
}
void SharedReader::tick_frame(const float*, float* output) { output[0] = cell_.value(); }
void SharedReader::process_block(std::size_t size, BufferRef, BufferMut output) {
  std::fill_n(output.channel(0), size, cell_.value());
}

// A host, transport or voice cell holds still while the controls do; a cell a unit of the same
// network writes (a parameter driver's) may move any time.
bool SharedReader::rest_plan(std::span<const Held>, std::span<Held> output) {
  // The present value is promised only for a cell that is not private. For a private one the plan
  // gives at most finiteness, and only if reads_finite() says so.
  if (!cell_.is_private()) {
    output[0] = Held::steady(cell_.value());
  } else {
    output[0] = cell_.reads_finite() ? Held::finite() : Held::any();
  }
  return true;
}

// --- SharedMonitor ---
void SharedMonitor::route(std::span<const Signal> input, std::span<Signal> output) const { output[0] = input[0]; }
void SharedMonitor::tick_frame(const float* input, float* output) {
  output[0] = input[0];
  cell_.set(input[0]);
}
void SharedMonitor::process_block(std::size_t size, BufferRef input, BufferMut output) {
  copy_channel(input.channel(0), output.channel(0), size);
  // The cell gets one write per block, the last sample, which is also what a run of single ticks
  // would leave in it. size must be at least 1.
  cell_.set(input.channel(0)[size - 1]);
}

// --- Feedback ---
namespace {
// A missing unit, one whose inputs and outputs differ in number, or one wider than kMaxChannels
// gives 1. The constructor rejects the same cases, leaving inner_ null, and the unit then plays
// silence on one channel. The limit also keeps process_block inside its kMaxChannels arrays.
std::size_t feedback_channels(const UnitPtr& inner) {
  if (!inner || inner->inputs() != inner->outputs() || inner->inputs() > kMaxChannels) return 1;
  return inner->inputs();
}
}  // namespace

// The base is initialised before the members, so both channel counts are read while inner still
// owns its unit. The vectors are sized from inputs(), as inner may have been moved from by then.
// The condition on inner_ has to stay equal to the one in feedback_channels.
Feedback::Feedback(UnitPtr inner)
    : UnitImpl(feedback_channels(inner), feedback_channels(inner)),
      inner_(inner && inner->inputs() == inner->outputs() && inner->inputs() <= kMaxChannels ? std::move(inner)
                                                                                              : nullptr),
      previous_(inputs(), 0.0f),
      scratch_(inputs(), 0.0f),
      rest_in_(inputs()),
      rest_out_(inputs()) {}

Feedback::Feedback(const Feedback& other)
    : UnitImpl(other), inner_(other.inner_ ? other.inner_->clone() : nullptr),
      previous_(other.previous_), scratch_(other.scratch_), rest_in_(other.rest_in_), rest_out_(other.rest_out_) {}

bool Feedback::rest_plan(std::span<const Held> input, std::span<Held> output) {
  // Set first, so that an early return below leaves no stale promise in output.
  std::fill(output.begin(), output.end(), Held::any());
  if (!inner_) {
    std::fill(output.begin(), output.end(), Held::of(0.0f));
    return true;
  }
  // The inner unit hears x + its last output: +0 + +0.
  for (std::size_t c = 0; c < inputs(); ++c) {
    // The loop rests only at a fixed point: silent input, silent memory, and an inner unit that
    // rests on silence and answers with silence. The bit test counts -0.0 as not at rest, as in
    // TickDelay.
    if (!input[c].zero() || std::bit_cast<std::uint32_t>(previous_[c]) != 0u) return false;
  }
  std::fill(rest_in_.begin(), rest_in_.end(), Held::of(0.0f));
  if (!inner_->rest_plan(rest_in_, rest_out_)) return false;
  for (const Held& h : rest_out_) {
    if (!h.zero()) return false;
  }
  std::copy(rest_out_.begin(), rest_out_.end(), output.begin());
  return true;
}

void Feedback::reset() {
  if (inner_) inner_->reset();
  // scratch_ is left alone, since step overwrites it before reading it.
  std::fill(previous_.begin(), previous_.end(), 0.0f);
}
void Feedback::set_sample_rate(double sample_rate) {
  if (inner_) inner_->set_sample_rate(sample_rate);
}
void Feedback::set(const Setting& setting) {
  if (inner_) inner_->set(setting);
}
std::uint64_t Feedback::ping(bool probe, std::uint64_t hash) {
  // The unit's own hash is mixed first and handed on to the inner unit, so the result takes in
  // both.
  const std::uint64_t mixed = AudioUnit::ping(probe, hash);
  return inner_ ? inner_->ping(probe, mixed) : mixed;
}
void Feedback::allocate() {
  if (inner_) inner_->allocate();
}
void Feedback::route(std::span<const Signal> input, std::span<Signal> output) const {
  if (!inner_) {
    std::fill(output.begin(), output.end(), Signal::unknown());
    return;
  }
  inner_->route(input, output);
}

// One frame of the loop. The inner unit writes straight into previous_, which is both the frame
// returned and the feedback for the next one. With an inner Scale of factor 0.5 and offset 0, an
// input of 1, 0, 0 gives 0.5, 0.25, 0.125. inner_ must be set and the caller must hold a
// DenormalGuard, as a decaying loop ends in denormal numbers.
void Feedback::step(const float* input, float* output) {
  set_flush_denormals();
  const std::size_t n = inputs();
  for (std::size_t c = 0; c < n; ++c) scratch_[c] = input[c] + previous_[c];
  inner_->tick(scratch_, previous_);
  std::copy_n(previous_.begin(), n, output);
}

void Feedback::tick_frame(const float* input, float* output) {
  if (!inner_) {
    std::fill_n(output, outputs(), 0.0f);
    return;
  }
  DenormalGuard guard;
  step(input, output);
}

void Feedback::process_block(std::size_t size, BufferRef input, BufferMut output) {
  const std::size_t n = inputs();
  if (!inner_) {
    for (std::size_t c = 0; c < n; ++c) std::fill_n(output.channel(c), size, 0.0f);
    return;
  }
  DenormalGuard guard;
  std::array<float, kMaxChannels> in{};
  std::array<float, kMaxChannels> out{};
  // Runs sample by sample, since each input needs the output just before it; handing the inner
  // unit a whole block would delay the feedback by that block.
  for (std::size_t s = 0; s < size; ++s) {
    for (std::size_t c = 0; c < n; ++c) in[c] = input.at(c, s);
    step(in.data(), out.data());
    for (std::size_t c = 0; c < n; ++c) output.at(c, s) = out[c];
  }
}

}  // namespace kivel::audio_node
