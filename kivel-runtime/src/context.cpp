/*
 * Carries the block limit, transport and tap values that engines share with their surroundings.
 * publish stores each usable transport number first and then the flags that say which ones count;
 * read takes tempo and position only where their flag is set. The shared numbers are relaxed
 * atomics, so no mutex is taken on either side.
 */
#include "kivel/runtime/context.hpp"

#include <algorithm>
#include <cmath>

namespace kivel::runtime {

EngineContext::EngineContext()
    : meter_bank(std::make_shared<dsp_exec::NodeMeterBank>()), mod_bank(std::make_shared<dsp_exec::ModValueBank>()) {}

// A request of 0 becomes 1, and anything past kMaxEngineBlock is cut to it.
void EngineContext::set_max_block(std::size_t frames) { max_block_ = std::clamp<std::size_t>(frames, 1, kMaxEngineBlock); }

void EngineShared::publish(bool playing, std::optional<double> tempo, std::optional<double> position,
                           std::optional<std::int32_t> numerator, std::optional<std::int32_t> denominator) {
  // The flags are rebuilt on each call, so an absent or unusable value loses its flag even though
  // its old number stays stored.
  std::uint32_t flags = playing ? kPlaying : 0u;
  if (tempo && std::isfinite(*tempo) && *tempo > 0.0) {
    tempo_.store(*tempo, std::memory_order_relaxed);
    flags |= kTempo;
  }
  if (position && std::isfinite(*position)) {
    position_.store(*position, std::memory_order_relaxed);
    flags |= kPosition;
  }
  // Both halves must be present and positive, or neither is stored.
  if (numerator && denominator && *numerator > 0 && *denominator > 0) {
    numerator_.store(*numerator, std::memory_order_relaxed);
    denominator_.store(*denominator, std::memory_order_relaxed);
    flags |= kTimeSignature;
  }
  flags_.store(flags, std::memory_order_relaxed);
  generation_.fetch_add(1, std::memory_order_relaxed);
}

TransportValues EngineShared::read() const {
  const std::uint32_t flags = flags_.load(std::memory_order_relaxed);
  TransportValues v;
  if (flags & kTempo) v.tempo = static_cast<float>(tempo_.load(std::memory_order_relaxed));
  if (flags & kPosition) v.position = static_cast<float>(position_.load(std::memory_order_relaxed));
  v.playing = (flags & kPlaying) ? 1.0f : 0.0f;
  return v;
}

EngineTaps::EngineTaps(std::vector<std::string> names) : names_(std::move(names)) {
  if (names_.size() > kMaxTaps) names_.resize(kMaxTaps);
  values_ = std::make_unique<std::atomic<float>[]>(std::max<std::size_t>(names_.size(), 1));
  for (std::size_t i = 0; i < names_.size(); ++i) values_[i].store(0.0f, std::memory_order_relaxed);
}

// An index past the kept names reads 0 and set_value ignores it, which covers names cut off at
// kMaxTaps.
float EngineTaps::value(std::size_t i) const {
  return i < names_.size() ? values_[i].load(std::memory_order_relaxed) : 0.0f;
}

void EngineTaps::set_value(std::size_t i, float v) {
  if (i < names_.size()) values_[i].store(v, std::memory_order_relaxed);
}

}  // namespace kivel::runtime
