#include "kivel/runtime/engine_swap.hpp"

#include <utility>

namespace kivel::runtime {

EngineSwap::EngineSwap(EngineBuild first, EngineContext context, std::shared_ptr<EngineShared> transport)
    : transport_(transport ? std::move(transport) : EngineShared::create()),
      slot_(std::move(first.engine), context.sample_rate, context.max_block()),
      bridge_(std::move(first.bridge)),
      context_(std::move(context)),
      scratch_frames_(slot_.scratch_frames()) {}

void EngineSwap::install(EngineBuild build) {
  if (!build.engine) return;
  // Render lists for the host's largest block, made here so that a long block crossfades in one
  // piece; only when the slot's are smaller.
  std::size_t max_block = 0;
  {
    std::lock_guard lock(context_mutex_);
    max_block = context_.max_block();
  }
  EngineSlot::Scratch scratch;
  if (max_block > scratch_frames_.load(std::memory_order_relaxed)) scratch = EngineSlot::Scratch::sized(max_block);
  EngineSlot::Leftovers leftovers;
  {
    std::lock_guard lock(slot_mutex_);
    leftovers = slot_.install(std::move(build.engine), std::move(scratch));
    scratch_frames_.store(slot_.scratch_frames(), std::memory_order_relaxed);
    Engine& fresh = slot_.current();
    for (std::size_t key = 0; key < held_.size(); ++key) {
      if (held_[key]) fresh.note_on(static_cast<std::uint8_t>(key), held_velocity_[key]);
    }
  }
  {
    std::lock_guard lock(bridge_mutex_);
    std::swap(bridge_, build.bridge);
  }
  // The replaced bridge handle and the leftovers go here, on this thread, with no lock held.
}

std::shared_ptr<ControlBridge> EngineSwap::control_bridge() const {
  std::lock_guard lock(bridge_mutex_);
  return bridge_;
}

std::uint32_t EngineSwap::latency_samples() const {
  std::lock_guard lock(slot_mutex_);
  return slot_.current().latency_samples();
}

std::size_t EngineSwap::active_voices() const {
  std::lock_guard lock(slot_mutex_);
  return slot_.current().active_voices();
}

void EngineSwap::note_on(std::uint8_t note, float velocity) {
  std::lock_guard lock(slot_mutex_);
  if (note < held_.size()) {
    held_.set(note);
    held_velocity_[note] = velocity;
  }
  slot_.current().note_on(note, velocity);
}

void EngineSwap::note_off(std::uint8_t note) {
  std::lock_guard lock(slot_mutex_);
  if (note < held_.size()) held_.reset(note);
  slot_.current().note_off(note);
}

EngineContext EngineSwap::context() const {
  std::lock_guard lock(context_mutex_);
  return context_;
}

void EngineSwap::set_context(EngineContext context) {
  {
    std::lock_guard lock(context_mutex_);
    std::swap(context_, context);
  }
  // The old handles are released here, outside the lock.
}

}  // namespace kivel::runtime
