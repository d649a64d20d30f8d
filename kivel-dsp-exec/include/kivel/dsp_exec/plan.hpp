#pragma once
// Execution plan: a fixed list of audio units (steps) run in order over one block, each step's
// inputs wired from the plan's global inputs or from earlier steps' outputs, chosen step outputs
// summed into the plan's global outputs.
//
// Filling a Plan (compiling thread):
//   Plan plan(2, 2);
//   auto a = plan.add_step(std::move(unit_a));              // steps run in the order added
//   plan.set_input_taps(a, 0, {Tap::input(0)});
//   plan.set_output_taps(0, {Tap::step(a, 0)});
//   auto compiled = Plan::build(std::move(plan));            // std::expected<unique_ptr<CompiledPlan>, ExecError>
//
// Several taps on one input are added in list order; an input without taps reads silence. A step whose
// inputs map one-to-one onto one earlier step's outputs (or onto the global inputs) reads that
// buffer in place; every other step gets its inputs summed into its own buffer.
//
// Broken caller contracts (a tap on the step itself or a later step, an index past a count, a
// tap on a missing global input or step output, a null unit) are reported by build as an
// ExecError, never at run time: a built plan only ever touches its own buffers. The setters
// also return the error; the first one is kept and returned again by build, so a caller may
// check once at the end.
//
// Threads: built on the compiling thread, then moved whole to the audio thread; process, tick,
// reset and set allocate nothing and take no lock.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_exec/error.hpp"

namespace kivel::dsp_exec {

// Steps above this are refused (far beyond any compiled graph; keeps build-time memory bounded).
inline constexpr std::size_t kMaxPlanSteps = 65536;

// One contribution to an input: a global input of the plan, or an output of a plan step.
struct Tap {
  enum class Kind : std::uint8_t { Input, Step };
  Kind kind = Kind::Input;
  std::size_t index = 0;   // global input index, or step index
  std::size_t output = 0;  // output of the step (Step only)

  static Tap input(std::size_t index) { return {Kind::Input, index, 0}; }
  static Tap step(std::size_t step, std::size_t output) { return {Kind::Step, step, output}; }
  friend bool operator==(const Tap&, const Tap&) = default;
};

// How a step's unit gets its input buffer when the plan runs.
struct InputRouting {
  enum class Kind : std::uint8_t { FromStep, FromGlobalInputs, Summed };
  Kind kind = Kind::Summed;
  std::size_t source = 0;  // FromStep only

  static InputRouting from_step(std::size_t source) { return {Kind::FromStep, source}; }
  static InputRouting from_global_inputs() { return {Kind::FromGlobalInputs, 0}; }
  static InputRouting summed() { return {Kind::Summed, 0}; }
  friend bool operator==(const InputRouting&, const InputRouting&) = default;
};

// One step: the owned unit, its counts (read once when added), one tap list per unit input, the
// routing decided by build, and its input and output buffers (max(count, 1) channels, zeroed;
// the input buffer only for a summed step, the one routing that reads it).
struct PlanStep {
  audio_node::UnitPtr unit;
  std::size_t inputs = 0;
  std::size_t outputs = 0;
  std::vector<std::vector<Tap>> input_taps;
  InputRouting routing;
  // The step's buffers live in the compiled plan's one block, laid out by build: channels and
  // offsets (floats into it) rather than a buffer each, so a plan of many steps makes one
  // allocation for them. Only a summed step has input channels.
  std::size_t input_channels = 0;
  std::size_t output_channels = 0;
  std::size_t input_at = 0;
  std::size_t output_at = 0;

  PlanStep() = default;
  PlanStep(PlanStep&&) = default;
  PlanStep& operator=(PlanStep&&) = default;
  // Deep copy: the unit through its own clone.
  PlanStep(const PlanStep& other);
  PlanStep& operator=(const PlanStep&) = delete;
};

class CompiledPlan;

// The builder.
class Plan {
 public:
  // Global counts above audio_node::kMaxChannels are clamped to it and make build fail.
  Plan(std::size_t inputs, std::size_t outputs);

  // Room for this many steps, for a caller that knows the count.
  void reserve(std::size_t steps);
  // Takes ownership of the unit and returns its step index (the first is 0). A null unit or one
  // with more than kMaxChannels inputs or outputs still takes an index, and build fails.
  std::size_t add_step(audio_node::UnitPtr unit);
  // Replaces the tap list of input `input` of step `step`.
  std::expected<void, ExecError> set_input_taps(std::size_t step, std::size_t input, std::vector<Tap> taps);
  // Replaces the tap list of global output `output`.
  std::expected<void, ExecError> set_output_taps(std::size_t output, std::vector<Tap> taps);

  // Consumes the plan: decides each step's routing, checks every tap and allocates the buffers.
  static std::expected<std::unique_ptr<CompiledPlan>, ExecError> build(Plan plan);

  std::size_t inputs() const { return inputs_; }
  std::size_t outputs() const { return outputs_; }
  std::size_t step_count() const { return steps_.size(); }

 private:
  void fail(ExecError error);

  std::vector<PlanStep> steps_;
  std::vector<std::vector<Tap>> output_taps_;
  std::size_t inputs_;
  std::size_t outputs_;
  std::optional<ExecError> error_;
};

// The routing rule of build, exposed for tests and for callers that want to predict copies:
// FromStep when input i takes exactly output i of one earlier step s for every i, FromGlobalInputs
// when input i takes exactly global input i for every i, otherwise (and with no inputs) Summed.
InputRouting decide_routing(std::span<const std::vector<Tap>> input_taps);

// The frozen plan, itself an audio unit.
class CompiledPlan final : public audio_node::UnitImpl<CompiledPlan> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC001;

  CompiledPlan(const CompiledPlan& other);
  CompiledPlan& operator=(const CompiledPlan&) = delete;

  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  void set(const audio_node::Setting& setting) override;
  void allocate() override;
  void prepare(double sample_rate) override;
  std::uint64_t hash_and_prepare(std::uint64_t hash, double sample_rate) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  // Idle skipping over the steps: each answers for itself in order; a step that must run is
  // processed on a passed-over block with the steps it reads, the others are left alone (or
  // give their known outputs to a running reader). The plan rests when every step does.
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override;
  void rest_skip(std::size_t size) override;
  void rest_clocks(audio_node::RestClocks& clocks) override;
  void rest_process(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output, bool heard) override;

  // Inspection (tests, diagnostics).
  std::size_t step_count() const { return steps_.size(); }
  InputRouting routing(std::size_t step) const;
  const audio_node::AudioUnit* step_unit(std::size_t step) const;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;
  // Plans of one shape (the voices of a bank) step by step together, each step's units as one
  // group; plans of other shapes run one after another.
  void process_group_block(std::span<audio_node::AudioUnit* const> units, std::size_t size,
                           std::span<const audio_node::BufferRef> inputs,
                           std::span<const audio_node::BufferMut> outputs) override;

 private:
  friend class Plan;
  CompiledPlan(std::size_t inputs, std::size_t outputs);
  void run(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output);
  // run's three parts: the global inputs into the scratch, one step's sums, the global outputs.
  void load_inputs(std::size_t floats, audio_node::BufferRef input);
  struct Exec;
  void sum_step(const Exec& e, std::size_t floats) const;
  void store_outputs(std::size_t floats, audio_node::BufferMut output) const;
  const float* source(const Tap& tap) const;
  // Points every tap at the buffer channel it reads; again after a copy, whose buffers are new.
  void resolve_sources();

  float* block_at(std::size_t at) { return reinterpret_cast<float*>(blocks_.data()) + at; }
  const float* block_at(std::size_t at) const { return reinterpret_cast<const float*>(blocks_.data()) + at; }
  float* input_of(const PlanStep& step) { return step.input_channels == 0 ? nullptr : block_at(step.input_at); }
  float* output_of(const PlanStep& step) { return block_at(step.output_at); }
  const float* output_of(const PlanStep& step) const { return block_at(step.output_at); }
  // The plan's own buffers lead the block: the global inputs (max(inputs, 1) channels), then the
  // per-sample path's input and output.
  std::size_t own_inputs() const { return std::max<std::size_t>(inputs(), 1); }
  float* scratch(std::size_t c) { return block_at(c * audio_node::kMaxBlock); }
  const float* scratch(std::size_t c) const { return block_at(c * audio_node::kMaxBlock); }
  float* tick_input(std::size_t c) { return block_at((own_inputs() + c) * audio_node::kMaxBlock); }
  float* tick_output(std::size_t c) { return block_at((2 * own_inputs() + c) * audio_node::kMaxBlock); }

  std::vector<PlanStep> steps_;
  // Every tap list (each input of each step, then each global output) end to end, and each
  // list's length: two allocations for the plan rather than a list or two per step.
  std::vector<Tap> taps_;
  std::vector<std::size_t> list_sizes_;
  // The plan's own buffers, then every step's input block (summed steps only) and its output
  // block, zeroed at build.
  std::vector<audio_node::F32x8> blocks_;
  // The taps as channel pointers, flattened into sources_; every tap list (each input of each
  // step, then each global output) is a TapList over it.
  struct TapList {
    const float* const* sources;
    std::size_t count;
  };
  std::vector<const float*> sources_;
  std::vector<TapList> lists_;
  // What the block loop needs of each step, resolved once and kept contiguous.
  struct Exec {
    audio_node::AudioUnit* unit;
    const float* input;  // the buffer the unit reads: a step's output, the scratch or its own input
    float* own_input;    // where a summed step's sums go
    float* output;
    std::size_t inputs;
    std::size_t outputs;
    std::size_t first_list;
    bool summed;
  };
  std::vector<Exec> exec_;
  // The rest analysis, sized when the plan is built or copied so that rest_plan allocates
  // nothing: per step what a passed-over block does with it and whether a running step reads
  // it, where its outputs' held values start, per tap list where its taps start in taps_, the
  // held values themselves, room for one step's inputs, and what each plan output holds.
  using RestAction = audio_node::RestAction;
  void lay_out_rest();
  audio_node::Held list_held(std::size_t list, std::span<const audio_node::Held> input) const;
  void hear_list(std::size_t list);
  std::vector<RestAction> rest_actions_;
  std::vector<std::uint8_t> rest_heard_;
  std::vector<std::size_t> rest_held_at_;
  std::vector<std::size_t> list_first_tap_;
  std::vector<audio_node::Held> rest_held_;
  std::vector<audio_node::Held> rest_in_;
  std::vector<audio_node::Held> rest_out_held_;
};

}  // namespace kivel::dsp_exec
