#pragma once
// The per-sample runner that parameter drivers wrap around their networks.

#include <cstdint>
#include <span>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// Runs an inner unit one sample at a time, even when given blocks: a parameter driver then
// stores every sample's modulation value and the kernel's readers see each of them.
class PerSample final : public UnitImpl<PerSample> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000011;
  explicit PerSample(UnitPtr inner);
  PerSample(const PerSample& other);
  PerSample& operator=(const PerSample&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override { inner_->reset(); }
  void set_sample_rate(double sample_rate) override { inner_->set_sample_rate(sample_rate); }
  void set(const audio_node::Setting& setting) override { inner_->set(setting); }
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override { inner_->allocate(); }
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override {
    inner_->route(input, output);
  }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  UnitPtr inner_;
  std::vector<float> in_;
  std::vector<float> out_;
};

}  // namespace kivel::dsp_compile
