#pragma once
// The ext_in leaf's unit: reads the external bus the host filled for this block.

#include <cstddef>
#include <cstdint>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// External input: no input, one output; reads one bus sample per output sample and restarts at
// the bus's first sample whenever the bus has been written again.
class ExtIn final : public UnitImpl<ExtIn> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B151DEC8A1ULL;
  explicit ExtIn(ExternalBusPtr bus) : UnitImpl(0, 1), bus_(std::move(bus)) {}
  std::uint64_t id() const override { return kId; }
  void reset() override { position_ = 0; }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  ExternalBusPtr bus_;
  std::size_t position_ = 0;
  std::uint64_t seen_generation_ = 0;
};

}  // namespace kivel::dsp_compile
