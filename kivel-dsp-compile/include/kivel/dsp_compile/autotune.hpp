#pragma once
// Pitch correction: a tracker that estimates the pitch of a monophonic input and writes the
// frequency ratio that pulls it to the nearest note of a key and scale into a shared cell, and a
// phase-vocoder shifter that moves every bin of the resynthesis frame by that ratio.
//
// Every array is sized when the units are built (the tracker's for the largest ring any sample
// rate needs): processing allocates, locks and logs nothing. The ratio cell is private to one
// network: a clone (a stereo copy) gets a cell of its own, so two trackers never write one cell.

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "kivel/audio_node/spectral.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_ir/tempo.hpp"

namespace kivel::dsp_compile {

// The rate-dependent settings of the tracker for a host rate sr (r = max(sr, 1)):
// D = max(round(r / 12000), 1), fd = r / D, lags floor(fd / 1000) (at least 1) to ceil(fd / 70),
// ring N the smallest power of two >= 3 * max lag, at least 512. fd stays below 18 kHz for every
// rate, so the largest lag is 258 and the largest ring 1024.
struct AutotuneConfig {
  std::uint32_t decimation = 1;
  float decimated_rate = 0.0f;
  std::uint32_t min_lag = 1;
  std::uint32_t max_lag = 1;
  std::uint32_t ring = 512;
};
AutotuneConfig autotune_config(double sample_rate);

// The in-scale note nearest the fractional MIDI note m, among round(m) - 12 .. round(m) + 12
// (the lower on a tie); round(m) when none is in the scale.
int autotune_target(float midi, dsp_ir::PitchKey key, dsp_ir::PitchScale scale);

// Inputs: audio, strength, retune time (s). Output: the audio, unchanged.
class AutotuneTracker final : public UnitImpl<AutotuneTracker> {
 public:
  static constexpr std::uint64_t kId = 0xA070700000000001ULL;
  static constexpr std::size_t kMaxRing = 1024;
  static constexpr std::size_t kMaxLags = 258;

  AutotuneTracker(SharedValue ratio, dsp_ir::PitchKey key, dsp_ir::PitchScale scale);
  AutotuneTracker(const AutotuneTracker& other) = default;
  AutotuneTracker& operator=(const AutotuneTracker&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override {
    output[0] = input[0];
  }

  const AutotuneConfig& config() const { return config_; }
  float held_cents() const { return held_; }
  const SharedValue& ratio_cell() const { return ratio_.cell; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  void configure(double sample_rate);
  void clear_ring();
  float step(float x, float strength, float retune_s);
  void analyse();

  // The tracker writes the cell: a clone in progress learns it from the copy of this handle.
  struct Writer {
    SharedValue cell;
    explicit Writer(SharedValue c) : cell(std::move(c)) {}
    Writer(const Writer& other) : cell(other.cell) { cell.mark_written(); }
    Writer& operator=(const Writer&) = delete;
  };
  Writer ratio_;
  AutotuneConfig config_;
  std::uint32_t key_;
  dsp_ir::PitchScale scale_;
  float host_rate_ = 44100.0f;
  std::size_t write_ = 0, fill_ = 0, mask_ = 511;
  std::uint32_t decimation_counter_ = 0, countdown_ = 0;
  float smoothed_ = 0.0f, held_ = 0.0f;
  // The smoothing coefficient of the last retune time, so exp runs only when it changes.
  float last_retune_ = -1.0f, last_h_ = 0.0f;
  std::array<float, kMaxRing> ring_{};
  std::array<float, kMaxLags> correlation_{};
  // Analysis scratch: the ring from oldest to newest (padded for the lag batches) and the running
  // sums of its squares.
  std::array<float, kMaxRing + 16> linear_{};
  std::array<float, kMaxRing + 1> energy_{};
};

// The frame step of the shifter: moves bin i to bin round(a * i) with phase-vocoder phase
// propagation, a the cell's ratio clamped to [0.5, 2], read once per frame.
class AutotuneShifter final : public audio_node::BinProcessor {
 public:
  AutotuneShifter(SharedValue ratio, std::size_t bins);
  std::unique_ptr<BinProcessor> clone() const override { return std::make_unique<AutotuneShifter>(*this); }
  void process(std::span<const std::complex<float>> input, std::span<std::complex<float>> output) override;
  // One frame with the given ratio (the cell's value in the node).
  void process_with(float ratio, std::span<const std::complex<float>> input, std::span<std::complex<float>> output);

 private:
  SharedValue ratio_;
  std::vector<float> previous_phase_;
  std::vector<float> synthesis_phase_;
  std::vector<std::complex<float>> accumulator_;
  bool started_ = false;
};

// The `autotune` op's network: 1 input, 1 output.
Compiled<UnitPtr> build_autotune(dsp_ir::PitchKey key, dsp_ir::PitchScale scale, BoundArg strength, BoundArg retune_s);

}  // namespace kivel::dsp_compile
