#pragma once
// The leaf factory's own per-sample units: the external input, the half-band
// oversampler, the shapers, crushers and blends of the shaping leaves, the modulated ladder and
// the per-sample runner that the parameter drivers need. All of them process a block by running
// their per-sample step over it; none allocates, locks or logs while processing.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/oversample.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

using audio_node::AudioUnit;
using audio_node::BufferMut;
using audio_node::BufferRef;
using audio_node::UnitImpl;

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

// Two-times oversampler around an inner unit (0 to 4 inputs, 1 or 2 outputs; the leaf
// factory's one-in, one-out stage is the common case). Each channel goes up through the
// library's half-band allpass pair (paths A and B, f64): the inner unit gets the A output then
// the B output as two consecutive samples; on the way down the second inner output runs
// through A, the first through B, and the output is their mean. Blocks go in runs of at most 32 outer
// samples, so the inner unit never sees more than 64.
class HalfbandOversampler final : public UnitImpl<HalfbandOversampler> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC004ULL;
  static constexpr std::size_t kMaxInputs = 4;
  static constexpr std::size_t kMaxOutputs = 2;
  // The inner unit is given 88200 Hz until the network sets the real rate.
  explicit HalfbandOversampler(UnitPtr inner);
  HalfbandOversampler(const HalfbandOversampler& other);
  HalfbandOversampler& operator=(const HalfbandOversampler&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void set(const audio_node::Setting& setting) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;
  // The stage answers for its inner unit; the filters' phase delay is not reported as latency.
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override {
    inner_->route(input, output);
  }
  const AudioUnit& inner() const { return *inner_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  UnitPtr inner_;
  // The library's half-band allpass pair, one per channel and direction.
  std::array<audio_node::HalfbandAllpassPair, kMaxInputs> up_{};
  std::array<audio_node::HalfbandAllpassPair, kMaxOutputs> down_{};
  audio_node::AudioBuffer in_buf_;
  audio_node::AudioBuffer out_buf_;
};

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

// A stateless unit of N inputs and M outputs with the per-sample function f(in, out).
template <std::size_t N, std::size_t M, class F>
class FnUnit final : public UnitImpl<FnUnit<N, M, F>> {
 public:
  FnUnit(F f, std::uint64_t id) : UnitImpl<FnUnit<N, M, F>>(N, M), f_(std::move(f)), id_(id) {}
  std::uint64_t id() const override { return id_; }

 protected:
  void tick_frame(const float* input, float* output) override { f_(input, output); }

 private:
  F f_;
  std::uint64_t id_;
};
template <std::size_t N, std::size_t M, class F>
std::unique_ptr<FnUnit<N, M, F>> fn_unit(F f, std::uint64_t id) {
  return std::make_unique<FnUnit<N, M, F>>(std::move(f), id);
}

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
