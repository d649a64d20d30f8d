#pragma once
// The live engine of one plug-in instance: its engine slot, the control bridge of the current
// engine, the audio configuration the next compile uses and the host transport snapshot that
// every engine of the instance reads. The builds that make engines from a spec live above this
// layer (kivel-runtime-synth); here an engine arrives finished, with its bridge.
//
// Threads: three mutexes (slot, bridge, context), never two held at once and none held while
// compiling. The audio thread takes the slot lock for one render call per block and for the note
// and readout calls; install holds it only for the pointer moves of the swap, and what it
// replaces is destroyed on the installing thread after the locks are released.

#include <array>
#include <atomic>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime/engine.hpp"
#include "kivel/runtime/engine_slot.hpp"

namespace kivel::runtime {

// A compiled engine and the bridge that feeds it.
struct EngineBuild {
  EnginePtr engine;
  std::shared_ptr<ControlBridge> bridge;
};

class EngineSwap {
 public:
  // The slot is made with the context's rate and maximum block: its crossfade length is fixed
  // here for the object's life.
  EngineSwap(EngineBuild first, EngineContext context, std::shared_ptr<EngineShared> transport);
  EngineSwap(const EngineSwap&) = delete;
  EngineSwap& operator=(const EngineSwap&) = delete;

  // The new engine becomes current and the current one fades out from full weight; an engine
  // that was still fading out is destroyed on the calling thread. The slot's scratch lists grow
  // to the context's maximum block here. A null engine changes nothing. The keys held at the swap
  // start again in the new engine from its first sample (key and velocity), so a held chord sounds
  // on through the crossfade; the old engine's notes fade with it, and a later note-off releases
  // the new ones.
  void install(EngineBuild build);

  std::shared_ptr<ControlBridge> control_bridge() const;
  // The current engine only: an engine fading out gets no notes and is not asked.
  std::uint32_t latency_samples() const;
  // Resets of the playing engine after runs of non-finite output; read without the slot lock.
  std::uint64_t engine_resets() const { return slot_.engine_resets(); }
  std::size_t active_voices() const;
  void note_on(std::uint8_t note, float velocity);
  void note_off(std::uint8_t note);

  // A copy: new handles to the same buses and banks.
  EngineContext context() const;
  // Used by the next compile only; the playing engine, the scratch lists and the crossfade
  // length stay as they are.
  void set_context(EngineContext context);
  const std::shared_ptr<EngineShared>& transport() const { return transport_; }

  // The slot under its lock, for one render call.
  class SlotAccess {
   public:
    EngineSlot& slot() { return slot_; }
    EngineSlot* operator->() { return &slot_; }

   private:
    friend class EngineSwap;
    SlotAccess(std::mutex& m, EngineSlot& slot) : lock_(m), slot_(slot) {}
    std::unique_lock<std::mutex> lock_;
    EngineSlot& slot_;
  };
  SlotAccess lock_slot() { return SlotAccess(slot_mutex_, slot_); }

 private:
  std::shared_ptr<EngineShared> transport_;
  mutable std::mutex slot_mutex_;
  EngineSlot slot_;
  // The keys held now and their velocities (under the slot lock).
  std::bitset<128> held_;
  std::array<float, 128> held_velocity_{};
  mutable std::mutex bridge_mutex_;
  std::shared_ptr<ControlBridge> bridge_;
  mutable std::mutex context_mutex_;
  EngineContext context_;
  // The slot's scratch length as the last install left it (changed under the slot lock).
  std::atomic<std::size_t> scratch_frames_;
};

}  // namespace kivel::runtime
