#pragma once
// The modulated ladder of the moog_hz leaf: the library's ladder lowpass driven by cutoff and
// resonance networks that run on the unit's own input, oversampled by half-band stages.

#include <cstdint>
#include <memory>
#include <span>

#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// The ladder lowpass with cutoff and resonance networks run on the unit's own input every
// sample; the ladder itself runs inside 0, 1 or 2 half-band stages (factor 1, 2, 3+). The
// coefficients are recomputed only when a value moves by more than 0.0001 max(|last|, 1).
class ModulatedLadder final : public UnitImpl<ModulatedLadder> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC002ULL;
  static Compiled<std::unique_ptr<ModulatedLadder>> create(std::uint32_t factor, NetPtr cutoff, NetPtr q,
                                                           float cutoff_hz, float resonance);
  ModulatedLadder(const ModulatedLadder& other);
  ModulatedLadder& operator=(const ModulatedLadder&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  // A setting goes to the filter; the next real move of a parameter network overrides it.
  void set(const audio_node::Setting& setting) override { ladder_->set(setting); }
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override {
    ladder_->route(input, output);
  }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  ModulatedLadder(UnitPtr ladder, NetPtr cutoff, NetPtr q, float cutoff_hz, float resonance);
  UnitPtr ladder_;
  NetPtr cutoff_net_;
  NetPtr q_net_;
  float initial_cutoff_, initial_q_;
  float cutoff_, q_;
};

}  // namespace kivel::dsp_compile
