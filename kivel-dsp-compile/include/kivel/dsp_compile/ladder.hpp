#pragma once
// The ladder of the moog_hz leaf with live arguments: the library's ladder lowpass in f64, run
// plain or inside one or two half-band stages, with cutoff and resonance networks that run beside
// it at the host rate and move its coefficients only when a value really moves.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <variant>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"

namespace kivel::dsp_compile {

// The library's four-stage ladder lowpass (see filters.hpp) with coefficients and state in f64:
// 1 input, 1 output, f32 samples. Built at 44100 Hz. A centre setting changes the cutoff and keeps
// q, a centre-and-q setting changes both; other settings are ignored.
class Ladder64 final : public UnitImpl<Ladder64> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC005ULL;
  Ladder64(double cutoff_hz, double q);
  std::uint64_t id() const override { return kId; }
  void reset() override { state_ = {}; }
  void set_sample_rate(double sample_rate) override;
  void set(const audio_node::Setting& setting) override;
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override {
    output[0] = input[0].filtered();
  }
  // Stores both and recomputes the coefficients for the rate the ladder runs at.
  void set_cutoff_q(double cutoff_hz, double q);
  double cutoff_hz() const { return cutoff_; }
  double q() const { return q_; }
  double sample_rate() const { return rate_; }
  // At rest under a held input once one step leaves the state where the step before put it.
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override;
  void rest_skip(std::size_t frames) override {
    if (frames > 0) state_ = rest_;
  }
  // Whether the last rest_plan that let it rest found its step moving the state, and leaving a
  // state of zeros.
  bool rest_moves() const { return rest_moves_; }
  bool rest_silent() const { return rest_silent_; }
  // One block through each ladder, ladders[i] reading x[i] and writing y[i] (1 <= size <=
  // kMaxBlock): the same samples and states as each ladder's process, but up to eight ladders
  // step side by side, so their recursions' latencies overlap rather than add up.
  static void process_lanes(std::span<Ladder64* const> ladders, std::size_t size, const float* const* x,
                            float* const* y);

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
  void process_group_block(std::span<AudioUnit* const> units, std::size_t size, std::span<const BufferRef> inputs,
                           std::span<const BufferMut> outputs) override;

 private:
  void recompute();
  double cutoff_, q_;
  double rate_ = audio_node::kDefaultSampleRate;
  // The split step's coefficients: the recursion waits only on the saturation.
  audio_node::LadderSplitCoefsOf<double> coefs_;
  audio_node::LadderStateOf<double> state_;
  audio_node::LadderStateOf<double> rest_;
  bool rest_moves_ = false;
  bool rest_silent_ = false;
};

using Ladder2x = HalfbandStageOf<Ladder64>;
using Ladder4x = HalfbandStageOf<Ladder2x>;
// Plain, or inside 2x or 4x oversampling (held behind a pointer).
using LadderCore = std::variant<Ladder64, std::unique_ptr<Ladder2x>, std::unique_ptr<Ladder4x>>;

Ladder64& core_ladder(LadderCore& core);
const Ladder64& core_ladder(const LadderCore& core);
void set_ladder_cutoff_q(LadderCore& core, float cutoff_hz, float q);

// 1 input (audio), 1 output. Per sample the networks are ticked with the input; in blocks they
// process the whole block and the filter takes the values of its last sample, once. Either way the
// coefficients are recomputed only when |new - last| > 0.0001 max(|last|, 1) for the cutoff or q
// (a comparison with NaN is false, so a NaN alone changes nothing).
class ControlRateLadder final : public UnitImpl<ControlRateLadder> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC002ULL;
  // Factor 0 or 1 gives the plain core, 2 the 2x core, anything larger the 4x core. The networks
  // take one input and give one output.
  static Compiled<std::unique_ptr<ControlRateLadder>> create(std::uint32_t factor, NetPtr cutoff, NetPtr q,
                                                             float cutoff_hz, float resonance);
  ControlRateLadder(const ControlRateLadder& other);
  ControlRateLadder& operator=(const ControlRateLadder&) = delete;
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  // A setting goes to the filter; the next real move of a parameter network overrides it.
  void set(const audio_node::Setting& setting) override;
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  void allocate() override;
  // At rest when its parameter networks rest on held values and the plain core, with the
  // coefficients those values give, rests (an oversampling core keeps it running: its stages
  // say nothing of their rest).
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override;
  void rest_skip(std::size_t frames) override;
  void rest_clocks(audio_node::RestClocks& clocks) override;

  const LadderCore& core() const { return core_; }
  float last_cutoff() const { return last_cutoff_; }
  float last_q() const { return last_q_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;
  // Every member's networks first, then plain cores side by side (Ladder64::process_lanes).
  void process_group_block(std::span<AudioUnit* const> units, std::size_t size, std::span<const BufferRef> inputs,
                           std::span<const BufferMut> outputs) override;

 private:
  // The block's networks and the coefficient change they call for, before the core runs.
  void prepare_block(std::size_t size, BufferRef input);
  ControlRateLadder(LadderCore core, NetPtr cutoff, NetPtr q, float cutoff_hz, float resonance);
  void change_test(float cutoff_hz, float q);
  LadderCore core_;
  NetPtr cutoff_net_;
  NetPtr q_net_;
  audio_node::AudioBuffer cutoff_buffer_;
  audio_node::AudioBuffer q_buffer_;
  float last_cutoff_, last_q_;
  std::optional<float> q_constant_;
  // Where a resting ladder's block leaves it: the core and the last parameter values.
  std::optional<Ladder64> rest_core_;
  float rest_cutoff_ = 0.0f, rest_q_ = 0.0f;
  bool rest_moves_ = false;
};

}  // namespace kivel::dsp_compile
