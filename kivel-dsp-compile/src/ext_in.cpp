/*
 * Plays the bus one sample per tick, restarting when its generation changes, and gives 0 without a
 * bus or beyond its filled samples or capacity.
 */
#include "ext_in.hpp"


namespace kivel::dsp_compile {

void ExtIn::tick_frame(const float*, float* output) {
  if (!bus_) {
    output[0] = 0.0f;
    return;
  }
  const std::uint64_t generation = bus_->generation();
  if (generation != seen_generation_) {
    seen_generation_ = generation;
    position_ = 0;
  }
  output[0] = position_ < bus_->filled() && position_ < ExternalBus::kCapacity ? bus_->sample(position_) : 0.0f;
  if (position_ < ExternalBus::kCapacity) ++position_;
}

}  // namespace kivel::dsp_compile
