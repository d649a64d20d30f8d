#pragma once
// The engine slot: the engine that is playing and, for a short while after a swap, the engine it
// replaced. It crossfades from the old engine to the new one over a length fixed when the slot is
// made (round(rate × 8 ms), at least 1), passes everything it outputs through the safety stage
// (non-finite samples become 0, samples beyond ±1.5 bend toward ±2), and hands each finished
// engine to the reaper. When the safety stage has replaced non-finite samples in
// kResetAfterBlocks blocks in a row, the playing engine is reset: a unit stuck on NaN would
// otherwise keep the track silent until the next apply. The slot only counts the resets; another
// thread reads the count and logs it.
//
// Threads: the slot is used under its owner's slot lock. process_* run on the audio thread and
// allocate, free and destroy nothing: an engine the reaper cannot take yet is parked and sent at
// a later block end, and the next install hands parked engines back to the installing thread.
// An install swaps a few pointers under the lock; what it returns is freed after the lock is
// released.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivel/runtime/engine.hpp"

namespace kivel::runtime {

// round(sample_rate × 0.008) in 32-bit float (half away from zero), at least 1.
std::uint32_t crossfade_length(float sample_rate);

// The safety stage over one channel, in place; answers how many samples were not finite.
std::size_t apply_output_safety(float* samples, std::size_t frames);
float output_safety(float x);

class EngineSlot {
 public:
  static constexpr std::size_t kParkedEngines = 4;
  static constexpr std::uint32_t kResetAfterBlocks = 8;

  // Render lists of max_block frames (clamped to 1..kMaxEngineBlock), made outside the lock.
  struct Scratch {
    std::vector<float> left, right, input_left, input_right;
    static Scratch sized(std::size_t max_block);
    std::size_t frames() const {
      return std::min({left.size(), right.size(), input_left.size(), input_right.size()});
    }
  };

  // What an install leaves for the installing thread to free once it has released the lock.
  struct Leftovers {
    EnginePtr outgoing;
    std::array<EnginePtr, kParkedEngines> parked;
    Scratch scratch;
  };

  // Starts the reaper on the calling thread. A null engine plays silence.
  EngineSlot(EnginePtr first, float sample_rate, std::size_t max_block);
  ~EngineSlot();
  EngineSlot(const EngineSlot&) = delete;
  EngineSlot& operator=(const EngineSlot&) = delete;

  // Inputs and outputs may be the same lists (in-place hosts). Zero frames call no tick and
  // change nothing.
  void process_mono(const float* input, float* output, std::size_t frames, TickFn tick);
  void process_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                      std::size_t frames, TickFn tick);

  // A block of exact silence without a render, when no crossfade runs and the playing engine can
  // skip it (Engine::skip_silent): the outputs are zeroed and `tick` is called once per frame, as
  // a render calls it, and the block ends as a rendered one does. False changes nothing; the
  // caller renders the block then.
  bool skip_silent_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                          std::size_t frames, TickFn tick);

  // The new engine becomes current and the current one starts fading out from full weight. An
  // engine that was still fading out, parked engines and scratch lists smaller than `scratch`
  // come back in the leftovers. A null engine changes nothing.
  Leftovers install(EnginePtr engine, Scratch scratch = {});

  Engine& current() { return *current_; }
  const Engine& current() const { return *current_; }
  const Engine* outgoing() const { return outgoing_.get(); }
  bool crossfading() const { return outgoing_ != nullptr; }
  std::uint32_t remaining() const { return remaining_; }
  std::uint32_t crossfade_len() const { return crossfade_len_; }
  std::size_t scratch_frames() const { return scratch_.frames(); }
  std::size_t parked() const;
  // Resets of the playing engine so far; any thread may read it.
  std::uint64_t engine_resets() const { return engine_resets_.load(std::memory_order_relaxed); }

 private:
  // Counts a block whose output the safety stage mended and resets the engine after enough.
  void watch_non_finite(std::size_t replaced);
  void finish_block();
  void park(EnginePtr engine);

  Scratch scratch_;
  EnginePtr current_;
  EnginePtr outgoing_;
  std::uint32_t remaining_ = 0;
  std::uint32_t crossfade_len_ = 1;
  std::array<EnginePtr, kParkedEngines> parked_;
  std::size_t parked_count_ = 0;
  std::uint32_t non_finite_blocks_ = 0;
  std::atomic<std::uint64_t> engine_resets_{0};
};

}  // namespace kivel::runtime
