#pragma once
// External input buses: one host block of the audio that the host routes into an auxiliary
// input, folded to mono, carried from the plug-in's process callback to the ext_in leaves.
//
// Threads: the plug-in writes a bus and the engine reads it on the audio thread, in that order
// within one process call. The faceplate reads peaks on its own thread while the audio thread
// may be writing; samples and fill count are relaxed atomics so that race is defined (it may
// see a block half replaced, never torn values).

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kivel/audio_node/unit.hpp"

namespace kivel::dsp_exec {

class ExternalBus {
 public:
  static constexpr std::size_t kCapacity = 8192;
  static std::shared_ptr<ExternalBus> create() { return std::make_shared<ExternalBus>(); }
  // Copies min(8192, n) samples, then raises the generation.
  void write_mono(std::span<const float> samples);
  // Sample i = (left[i] + right[i]) * 0.5 for i < min(|left|, |right|, 8192).
  void write_stereo(std::span<const float> left, std::span<const float> right);
  float sample(std::size_t i) const { return i < kCapacity ? samples_[i].load(std::memory_order_relaxed) : 0.0f; }
  std::size_t filled() const { return filled_.load(std::memory_order_relaxed); }
  std::uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  std::array<std::atomic<float>, kCapacity> samples_{};
  std::atomic<std::size_t> filled_{0};
  std::atomic<std::uint64_t> generation_{0};
};
using ExternalBusPtr = std::shared_ptr<ExternalBus>;

// The largest |x| over each bus's filled samples, in list order; NaN samples are skipped, an
// empty or missing bus gives 0. Runs on the faceplate's thread without a lock.
std::vector<float> external_bus_peaks(std::span<const ExternalBusPtr> buses);

// External input: no input, one output; reads one bus sample per output sample and restarts at
// the bus's first sample whenever the bus has been written again. Reset restarts the current
// block; a clone shares the bus and starts where the original stands.
class ExtIn final : public audio_node::UnitImpl<ExtIn> {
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

}  // namespace kivel::dsp_exec
