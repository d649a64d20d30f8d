#pragma once
// The bitcrush leaf's quantiser with sample hold. Processing allocates, locks and logs nothing.

#include <cstdint>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// Amplitude quantiser with sample hold. Fixed: levels L stored; driven: 2 inputs (audio, bits),
// L = 2^(min(16, max(1, bits)) - 1) taken on capture samples. A capture (counter 0) holds
// round(x L) / L; the counter runs modulo the hold count N.
class Crusher final : public UnitImpl<Crusher> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000012;
  // Fixed form.
  Crusher(float levels, std::uint32_t hold);
  // Driven form.
  explicit Crusher(std::uint32_t hold);
  std::uint64_t id() const override { return kId; }
  void reset() override {
    counter_ = 0;
    held_ = 0.0f;
  }

 protected:
  void tick_frame(const float* input, float* output) override;

 private:
  bool driven_;
  float levels_;
  std::uint32_t hold_;
  std::uint32_t counter_ = 0;
  float held_ = 0.0f;
};

}  // namespace kivel::dsp_compile
