/*
 * Runs the current engine and, after an install, fades the previous one out beneath it. Each
 * process call renders the faded part in scratch-sized pieces and the rest straight into the
 * caller's buffers, then limits the output, counts non-finite blocks and tries to retire engines
 * that are finished. An engine the reaper does not take is parked and offered again at later block
 * ends. install hands displaced engines and the spare scratch back to its caller, so it destroys
 * none of them itself.
 */
#include "kivel/runtime/engine_slot.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kivel/runtime/reaper.hpp"

namespace kivel::runtime {
namespace {

// Plays silence: the slot's engine when it was given none.
class SilentEngine final : public Engine {
 public:
  void process_mono(const float*, float* output, std::size_t frames) override { std::fill_n(output, frames, 0.0f); }
  void process_stereo(const float*, const float*, float* left, float* right, std::size_t frames) override {
    std::fill_n(left, frames, 0.0f);
    std::fill_n(right, frames, 0.0f);
  }
  std::uint32_t latency_samples() const override { return 0; }
  std::shared_ptr<EngineTaps> taps() const override { return taps_; }

 private:
  // Made once per engine, so repeated taps() calls return the same object.
  std::shared_ptr<EngineTaps> taps_ = EngineTaps::create();
};

// Compares half-open byte ranges, so buffers that merely touch do not count as overlapping, while
// a partial overlap does.
bool overlaps(const float* a, const float* b, std::size_t n) {
  const auto pa = reinterpret_cast<std::uintptr_t>(a);
  const auto pb = reinterpret_cast<std::uintptr_t>(b);
  const std::uintptr_t bytes = n * sizeof(float);
  return pa < pb + bytes && pb < pa + bytes;
}

// Mixes the outgoing render into the output while the fade runs; returns the fade left.
std::uint32_t mix_fade(float* output, const float* outgoing, std::size_t frames, std::uint32_t remaining,
                       float inv) {
  for (std::size_t i = 0; i < frames && remaining > 0; ++i) {
    // The weight falls linearly from 1 and the two weights sum to 1: with a fade of 384 samples,
    // the first is all outgoing and the last still holds 1/384 of it.
    const float w = static_cast<float>(remaining) * inv;
    output[i] = w * outgoing[i] + (1.0f - w) * output[i];
    --remaining;
  }
  return remaining;
}

}  // namespace

// 8 ms in samples, for example 384 at 48000 and 353 at 44100. The result is at least 1, which
// keeps the division by it in the process calls finite.
std::uint32_t crossfade_length(float sample_rate) {
  float n = std::round(sample_rate * 0.008f);
  // Written as a negated comparison so that a NaN rate also gives 1.
  if (!(n >= 1.0f)) n = 1.0f;
  if (n >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(n);
}

float output_safety(float x) {
  if (!std::isfinite(x)) return 0.0f;
  const float a = std::fabs(x);
  if (a <= 1.5f) return x;
  // The curve meets the straight part at 1.5 with the same slope and levels off towards 2; an
  // input of 2 gives about 1.88.
  return std::copysign(1.5f + 0.5f * std::tanh(2.0f * (a - 1.5f)), x);
}

std::size_t apply_output_safety(float* samples, std::size_t frames) {
  std::size_t replaced = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // Counted before the next line overwrites the sample, since the replacement is always finite.
    replaced += std::isfinite(samples[i]) ? 0 : 1;
    samples[i] = output_safety(samples[i]);
  }
  return replaced;
}

EngineSlot::Scratch EngineSlot::Scratch::sized(std::size_t max_block) {
  const std::size_t n = std::clamp<std::size_t>(max_block, 1, kMaxEngineBlock);
  Scratch s;
  s.left.assign(n, 0.0f);
  s.right.assign(n, 0.0f);
  s.input_left.assign(n, 0.0f);
  s.input_right.assign(n, 0.0f);
  return s;
}

EngineSlot::EngineSlot(EnginePtr first, float sample_rate, std::size_t max_block)
    : scratch_(Scratch::sized(max_block)),
      current_(first ? std::move(first) : std::make_unique<SilentEngine>()),
      crossfade_len_(crossfade_length(sample_rate)) {
  // Without a running reaper, retire_engine returns each engine and the slot has to keep it.
  start_engine_reaper();
}

EngineSlot::~EngineSlot() = default;

std::size_t EngineSlot::parked() const { return parked_count_; }

void EngineSlot::park(EnginePtr engine) {
  for (EnginePtr& p : parked_) {
    if (!p) {
      p = std::move(engine);
      ++parked_count_;
      return;
    }
  }
  // Every parking place is taken (at most one engine retires per install, so this does not
  // happen): the engine stays as a silent outgoing one until a later block end retires it.
  outgoing_ = std::move(engine);
  // With no fade left the engine is not rendered, and finish_block offers it to the reaper again.
  remaining_ = 0;
}

// Only consecutive bad blocks add up: one block without replaced samples starts the count again,
// and so does a reset.
void EngineSlot::watch_non_finite(std::size_t replaced) {
  if (replaced == 0) {
    non_finite_blocks_ = 0;
    return;
  }
  if (++non_finite_blocks_ < kResetAfterBlocks) return;
  non_finite_blocks_ = 0;
  current_->reset();
  engine_resets_.fetch_add(1, std::memory_order_relaxed);
}

// Parked engines go first, which can free a place before the outgoing one may need it.
void EngineSlot::finish_block() {
  if (parked_count_ > 0) {
    for (EnginePtr& p : parked_) {
      if (p) {
        p = retire_engine(std::move(p));
        if (!p) --parked_count_;
      }
    }
  }
  if (outgoing_ && remaining_ == 0) {
    if (EnginePtr back = retire_engine(std::move(outgoing_))) park(std::move(back));
  }
}

void EngineSlot::process_mono(const float* input, float* output, std::size_t frames, TickFn tick) {
  if (frames == 0) return;
  const float inv = 1.0f / static_cast<float>(crossfade_len_);
  const std::size_t cap = scratch_.frames();
  std::size_t done = 0;
  // While the fade runs, both engines render in pieces that fit the scratch lists.
  while (done < frames && outgoing_ && remaining_ > 0) {
    const std::size_t n = std::min(cap, frames - done);
    const float* in = input + done;
    float* out = output + done;
    if (overlaps(in, out, n)) {
      // The current engine writes the output before the outgoing one reads the input, so an
      // in-place call needs a copy of the dry samples.
      std::memcpy(scratch_.input_left.data(), in, n * sizeof(float));
      in = scratch_.input_left.data();
    }
    current_->process_mono_ticked(in, out, n, tick);
    // The outgoing engine renders only what the fade still weighs: past its end it is silent.
    const std::size_t fading = std::min<std::size_t>(n, remaining_);
    // Only the current engine gets the real tick; ticking here as well would advance the controls
    // twice per frame.
    outgoing_->process_mono_ticked(in, scratch_.left.data(), fading, TickFn::none());
    remaining_ = mix_fade(out, scratch_.left.data(), fading, remaining_, inv);
    // With 256 scratch frames, a 1000-frame block and 384 fade samples left, two pieces of 256
    // finish the fade and the last 488 frames go directly to the current engine.
    done += n;
  }
  if (done < frames) current_->process_mono_ticked(input + done, output + done, frames - done, tick);
  watch_non_finite(apply_output_safety(output, frames));
  finish_block();
}

void EngineSlot::process_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                                std::size_t frames, TickFn tick) {
  if (frames == 0) return;
  const float inv = 1.0f / static_cast<float>(crossfade_len_);
  const std::size_t cap = scratch_.frames();
  std::size_t done = 0;
  while (done < frames && outgoing_ && remaining_ > 0) {
    const std::size_t n = std::min(cap, frames - done);
    const float* l = left_in + done;
    const float* r = right_in + done;
    float* lo = left_out + done;
    float* ro = right_out + done;
    // Each input is checked against both outputs, because the current engine fills both before the
    // outgoing one reads either input.
    if (overlaps(l, lo, n) || overlaps(l, ro, n)) {
      std::memcpy(scratch_.input_left.data(), l, n * sizeof(float));
      l = scratch_.input_left.data();
    }
    if (overlaps(r, lo, n) || overlaps(r, ro, n)) {
      std::memcpy(scratch_.input_right.data(), r, n * sizeof(float));
      r = scratch_.input_right.data();
    }
    current_->process_stereo_ticked(l, r, lo, ro, n, tick);
    const std::size_t fading = std::min<std::size_t>(n, remaining_);
    outgoing_->process_stereo_ticked(l, r, scratch_.left.data(), scratch_.right.data(), fading, TickFn::none());
    // Both channels take the same weights.
    mix_fade(lo, scratch_.left.data(), fading, remaining_, inv);
    // Only this call stores the new count; storing it after the left channel would start the right
    // one further along the fade.
    remaining_ = mix_fade(ro, scratch_.right.data(), fading, remaining_, inv);
    done += n;
  }
  if (done < frames) {
    current_->process_stereo_ticked(left_in + done, right_in + done, left_out + done, right_out + done,
                                    frames - done, tick);
  }
  watch_non_finite(apply_output_safety(left_out, frames) + apply_output_safety(right_out, frames));
  finish_block();
}

// Returns false with the outputs untouched when the block must be processed normally. The engine
// is asked last, so never during a fade, when the outgoing engine may still sound.
bool EngineSlot::skip_silent_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                                    std::size_t frames, TickFn tick) {
  if (frames == 0 || (outgoing_ && remaining_ > 0) || !current_->skip_silent(left_in, right_in, frames)) return false;
  // Stands in for the per-frame ticks that the skipped render would have made.
  tick.repeat(frames);
  std::fill_n(left_out, frames, 0.0f);
  std::fill_n(right_out, frames, 0.0f);
  watch_non_finite(0);
  finish_block();
  return true;
}

EngineSlot::Leftovers EngineSlot::install(EnginePtr engine, Scratch scratch) {
  Leftovers left;
  // Scratch only grows; whichever buffer is not kept goes back to the caller.
  if (scratch.frames() > scratch_.frames()) std::swap(scratch_, scratch);
  left.scratch = std::move(scratch);
  if (!engine) return left;
  // Moved out first, since assigning over a held engine would destroy it here. An install during a
  // fade drops the older outgoing engine from the mix and restarts the fade from the engine that
  // was current.
  left.outgoing = std::move(outgoing_);
  outgoing_ = std::move(current_);
  current_ = std::move(engine);
  remaining_ = crossfade_len_;
  // The new engine does not inherit its predecessor's run of bad blocks.
  non_finite_blocks_ = 0;
  left.parked = std::move(parked_);
  parked_count_ = 0;
  return left;
}

}  // namespace kivel::runtime
