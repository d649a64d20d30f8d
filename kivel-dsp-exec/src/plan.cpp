#include "kivel/dsp_exec/plan.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace kivel::dsp_exec {

namespace an = kivel::audio_node;

PlanStep::PlanStep(const PlanStep& other)
    : unit(other.unit ? other.unit->clone() : nullptr),
      inputs(other.inputs),
      outputs(other.outputs),
      input_taps(other.input_taps),
      routing(other.routing),
      input_channels(other.input_channels),
      output_channels(other.output_channels),
      input_at(other.input_at),
      output_at(other.output_at) {}

// ---------------------------------------------------------------------------------------------
// Plan

Plan::Plan(std::size_t inputs, std::size_t outputs)
    : inputs_(std::min(inputs, an::kMaxChannels)), outputs_(std::min(outputs, an::kMaxChannels)) {
  if (inputs > an::kMaxChannels) fail({ExecError::Kind::TooManyChannels, inputs, an::kMaxChannels});
  if (outputs > an::kMaxChannels) fail({ExecError::Kind::TooManyChannels, outputs, an::kMaxChannels});
  output_taps_.resize(outputs_);
}

void Plan::fail(ExecError error) {
  if (!error_) error_ = std::move(error);
}

void Plan::reserve(std::size_t steps) { steps_.reserve(std::min(steps, kMaxPlanSteps)); }

std::size_t Plan::add_step(an::UnitPtr unit) {
  const std::size_t index = steps_.size();
  if (index >= kMaxPlanSteps) {
    // The step is dropped; the index names no step, so later calls on it fail rather than touch another.
    fail({ExecError::Kind::TooManySteps, kMaxPlanSteps});
    return index;
  }
  PlanStep step;
  if (!unit) {
    fail({ExecError::Kind::NullUnit, index});
  } else {
    step.inputs = unit->inputs();
    step.outputs = unit->outputs();
    if (step.inputs > an::kMaxChannels || step.outputs > an::kMaxChannels) {
      fail({ExecError::Kind::TooManyChannels, std::max(step.inputs, step.outputs), an::kMaxChannels});
      step.inputs = std::min(step.inputs, an::kMaxChannels);
      step.outputs = std::min(step.outputs, an::kMaxChannels);
    }
  }
  step.unit = std::move(unit);
  step.input_taps.resize(step.inputs);
  step.output_channels = std::max<std::size_t>(step.outputs, 1);
  steps_.push_back(std::move(step));
  return index;
}

std::expected<void, ExecError> Plan::set_input_taps(std::size_t step, std::size_t input, std::vector<Tap> taps) {
  if (step >= steps_.size()) {
    ExecError e{ExecError::Kind::StepOutOfRange, step, steps_.size()};
    fail(e);
    return std::unexpected(e);
  }
  PlanStep& target = steps_[step];
  if (input >= target.inputs) {
    ExecError e{ExecError::Kind::StepInputOutOfRange, step, input, target.inputs};
    fail(e);
    return std::unexpected(e);
  }
  target.input_taps[input] = std::move(taps);
  return {};
}

std::expected<void, ExecError> Plan::set_output_taps(std::size_t output, std::vector<Tap> taps) {
  if (output >= outputs_) {
    ExecError e{ExecError::Kind::OutputOutOfRange, output, outputs_};
    fail(e);
    return std::unexpected(e);
  }
  output_taps_[output] = std::move(taps);
  return {};
}

InputRouting decide_routing(std::span<const std::vector<Tap>> input_taps) {
  enum class State { Undecided, FromGlobal, FromStep };
  State state = State::Undecided;
  std::size_t source = 0;
  if (input_taps.empty()) return InputRouting::summed();
  for (std::size_t i = 0; i < input_taps.size(); ++i) {
    if (input_taps[i].size() != 1) return InputRouting::summed();
    const Tap& tap = input_taps[i].front();
    if (tap.kind == Tap::Kind::Input) {
      if (state == State::FromStep || tap.index != i) return InputRouting::summed();
      state = State::FromGlobal;
    } else {
      if (tap.output != i || state == State::FromGlobal || (state == State::FromStep && tap.index != source)) {
        return InputRouting::summed();
      }
      state = State::FromStep;
      source = tap.index;
    }
  }
  return state == State::FromStep ? InputRouting::from_step(source) : InputRouting::from_global_inputs();
}

namespace {

// A tap is in bounds when it reads a buffer channel that exists: global inputs and step outputs
// have max(count, 1) channels, so tapping channel 0 of a plan without inputs reads silence.
std::expected<void, ExecError> check_tap(const Tap& tap, std::size_t site, bool on_output, std::size_t inputs,
                                         const std::vector<PlanStep>& steps) {
  if (tap.kind == Tap::Kind::Input) {
    if (tap.index >= std::max<std::size_t>(inputs, 1)) {
      return std::unexpected(ExecError{ExecError::Kind::TapGlobalInputMissing, site, tap.index, inputs, on_output});
    }
    return {};
  }
  const PlanStep& source = steps[tap.index];
  if (tap.output >= std::max<std::size_t>(source.outputs, 1)) {
    return std::unexpected(ExecError{ExecError::Kind::TapStepOutputMissing, site, tap.index, tap.output, on_output});
  }
  return {};
}

}  // namespace

std::expected<std::unique_ptr<CompiledPlan>, ExecError> Plan::build(Plan plan) {
  if (plan.error_) return std::unexpected(*plan.error_);
  // Order steps first, then output steps, then channels: a graph compiler that broke the order
  // hears about the order whatever else is also wrong, and check_tap may index any named step.
  for (std::size_t i = 0; i < plan.steps_.size(); ++i) {
    for (const auto& taps : plan.steps_[i].input_taps) {
      for (const Tap& tap : taps) {
        if (tap.kind == Tap::Kind::Step && tap.index >= i) {
          return std::unexpected(ExecError{ExecError::Kind::ForwardTap, i, tap.index});
        }
      }
    }
  }
  for (const auto& taps : plan.output_taps_) {
    for (const Tap& tap : taps) {
      if (tap.kind == Tap::Kind::Step && tap.index >= plan.steps_.size()) {
        return std::unexpected(ExecError{ExecError::Kind::OutputTapUnknownStep, tap.index});
      }
    }
  }
  for (std::size_t i = 0; i < plan.steps_.size(); ++i) {
    PlanStep& step = plan.steps_[i];
    for (const auto& taps : step.input_taps) {
      for (const Tap& tap : taps) {
        if (auto ok = check_tap(tap, i, false, plan.inputs_, plan.steps_); !ok) return std::unexpected(ok.error());
      }
    }
    step.routing = decide_routing(step.input_taps);
    // Only a summed step reads its own input buffer; the others read a buffer in place.
    if (step.routing.kind == InputRouting::Kind::Summed) step.input_channels = std::max<std::size_t>(step.inputs, 1);
  }
  for (std::size_t o = 0; o < plan.output_taps_.size(); ++o) {
    for (const Tap& tap : plan.output_taps_[o]) {
      if (auto ok = check_tap(tap, o, true, plan.inputs_, plan.steps_); !ok) return std::unexpected(ok.error());
    }
  }
  std::unique_ptr<CompiledPlan> compiled(new CompiledPlan(plan.inputs_, plan.outputs_));
  std::size_t vectors =
      (2 * std::max<std::size_t>(plan.inputs_, 1) + std::max<std::size_t>(plan.outputs_, 1)) * an::kVectorsPerChannel;
  for (PlanStep& step : plan.steps_) {
    step.input_at = vectors * an::kLanes;
    vectors += step.input_channels * an::kVectorsPerChannel;
    step.output_at = vectors * an::kLanes;
    vectors += step.output_channels * an::kVectorsPerChannel;
  }
  compiled->blocks_.assign(vectors, an::F32x8{});
  std::size_t taps = 0;
  std::size_t lists = plan.output_taps_.size();
  for (const PlanStep& step : plan.steps_) {
    lists += step.input_taps.size();
    for (const auto& list : step.input_taps) taps += list.size();
  }
  for (const auto& list : plan.output_taps_) taps += list.size();
  compiled->taps_.reserve(taps);
  compiled->list_sizes_.reserve(lists);
  auto keep = [&](const std::vector<Tap>& list) {
    compiled->taps_.insert(compiled->taps_.end(), list.begin(), list.end());
    compiled->list_sizes_.push_back(list.size());
  };
  for (PlanStep& step : plan.steps_) {
    for (const auto& list : step.input_taps) keep(list);
    step.input_taps = std::vector<std::vector<Tap>>();
  }
  for (const auto& list : plan.output_taps_) keep(list);
  compiled->steps_ = std::move(plan.steps_);
  compiled->resolve_sources();
  compiled->lay_out_rest();
  return compiled;
}

// ---------------------------------------------------------------------------------------------
// CompiledPlan

CompiledPlan::CompiledPlan(std::size_t inputs, std::size_t outputs)
    : UnitImpl(inputs, outputs) {}

InputRouting CompiledPlan::routing(std::size_t step) const {
  return step < steps_.size() ? steps_[step].routing : InputRouting::summed();
}

const an::AudioUnit* CompiledPlan::step_unit(std::size_t step) const {
  return step < steps_.size() ? steps_[step].unit.get() : nullptr;
}

namespace {

// The walks over every step visit units scattered over the heap; asking for the unit a few steps
// ahead overlaps its cache miss with the work on the current one.
template <class Visit>
void visit_units(std::vector<PlanStep>& steps, Visit visit) {
  constexpr std::size_t kAhead = 4;
  const std::size_t count = steps.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i + kAhead < count) __builtin_prefetch(steps[i + kAhead].unit.get());
    visit(*steps[i].unit);
  }
}

}  // namespace

void CompiledPlan::reset() {
  visit_units(steps_, [](an::AudioUnit& u) { u.reset(); });
}

void CompiledPlan::set_sample_rate(double sample_rate) {
  visit_units(steps_, [sample_rate](an::AudioUnit& u) { u.set_sample_rate(sample_rate); });
}

void CompiledPlan::set(const an::Setting& setting) {
  for (auto& step : steps_) step.unit->set(setting);
}

void CompiledPlan::allocate() {
  visit_units(steps_, [](an::AudioUnit& u) { u.allocate(); });
}

void CompiledPlan::prepare(double sample_rate) {
  visit_units(steps_, [sample_rate](an::AudioUnit& u) { u.prepare(sample_rate); });
}

std::uint64_t CompiledPlan::hash_and_prepare(std::uint64_t hash, double sample_rate) {
  std::uint64_t h = AudioUnit::ping(false, hash);
  visit_units(steps_, [&h, sample_rate](an::AudioUnit& u) { h = u.hash_and_prepare(h, sample_rate); });
  return h;
}

std::uint64_t CompiledPlan::ping(bool probe, std::uint64_t hash) {
  std::uint64_t h = AudioUnit::ping(probe, hash);
  visit_units(steps_, [&h, probe](an::AudioUnit& u) { h = u.ping(probe, h); });
  return h;
}

const float* CompiledPlan::source(const Tap& tap) const {
  // Taps were checked by build, so both reads stay inside their buffers.
  return tap.kind == Tap::Kind::Input ? scratch(tap.index)
                                      : output_of(steps_[tap.index]) + tap.output * an::kMaxBlock;
}

void CompiledPlan::resolve_sources() {
  // The lists' pointers are taken once sources_ has stopped growing.
  sources_.clear();
  sources_.reserve(taps_.size());
  for (const Tap& tap : taps_) sources_.push_back(source(tap));
  lists_.clear();
  lists_.reserve(list_sizes_.size());
  std::size_t begin = 0;
  for (std::size_t count : list_sizes_) {
    lists_.push_back({sources_.data() + begin, count});
    begin += count;
  }
  // A step has a list per input, in step order, so its first list follows the earlier steps'.
  exec_.clear();
  exec_.reserve(steps_.size());
  std::size_t first_list = 0;
  for (auto& step : steps_) {
    Exec e{step.unit.get(), nullptr, input_of(step), output_of(step), step.inputs, step.outputs,
           first_list, step.routing.kind == InputRouting::Kind::Summed};
    switch (step.routing.kind) {
      case InputRouting::Kind::FromStep: e.input = output_of(steps_[step.routing.source]); break;
      case InputRouting::Kind::FromGlobalInputs: e.input = scratch(0); break;
      case InputRouting::Kind::Summed: e.input = input_of(step); break;
    }
    exec_.push_back(e);
    first_list += step.inputs;
  }
}

CompiledPlan::CompiledPlan(const CompiledPlan& other)
    : UnitImpl(other),
      steps_(other.steps_),
      taps_(other.taps_),
      list_sizes_(other.list_sizes_),
      blocks_(other.blocks_) {
  resolve_sources();
  lay_out_rest();
}

void CompiledPlan::lay_out_rest() {
  rest_actions_.assign(steps_.size(), RestAction::run_heard);
  rest_heard_.assign(steps_.size(), 0);
  rest_held_at_.clear();
  rest_held_at_.reserve(steps_.size());
  std::size_t held = 0;
  std::size_t widest = 0;
  for (const PlanStep& step : steps_) {
    rest_held_at_.push_back(held);
    held += step.output_channels;
    widest = std::max(widest, step.inputs);
  }
  rest_held_.assign(held, an::Held::any());
  rest_in_.assign(widest, an::Held::any());
  rest_out_held_.assign(outputs(), an::Held::any());
  list_first_tap_.assign(list_sizes_.size() + 1, 0);
  for (std::size_t l = 0; l < list_sizes_.size(); ++l) list_first_tap_[l + 1] = list_first_tap_[l] + list_sizes_[l];
}

an::Held CompiledPlan::list_held(std::size_t list, std::span<const an::Held> input) const {
  const std::size_t first = list_first_tap_[list];
  const std::size_t count = list_sizes_[list];
  const auto tap_held = [&](const Tap& tap) {
    if (tap.kind == Tap::Kind::Input) return tap.index < input.size() ? input[tap.index] : an::Held::of(0.0f);
    return rest_held_[rest_held_at_[tap.index] + tap.output];
  };
  // No taps read +0; one tap its source; +0 summed with +0 stays +0; other sums are not worked out.
  if (count == 0) return an::Held::of(0.0f);
  if (count == 1) return tap_held(taps_[first]);
  for (std::size_t t = first; t < first + count; ++t) {
    if (!tap_held(taps_[t]).zero()) return an::Held::any();
  }
  return an::Held::of(0.0f);
}

void CompiledPlan::hear_list(std::size_t list) {
  const std::size_t first = list_first_tap_[list];
  for (std::size_t t = first; t < first + list_sizes_[list]; ++t) {
    if (taps_[t].kind == Tap::Kind::Step) rest_heard_[taps_[t].index] = 1;
  }
}

bool CompiledPlan::rest_plan(std::span<const an::Held> input, std::span<an::Held> output) {
  bool rests = true;
  for (std::size_t k = 0; k < exec_.size(); ++k) {
    const Exec& e = exec_[k];
    for (std::size_t i = 0; i < e.inputs; ++i) rest_in_[i] = list_held(e.first_list + i, input);
    an::Held* out = rest_held_.data() + rest_held_at_[k];
    // A channel past the unit's outputs is never written: it holds the buffer's +0.
    std::fill_n(out, steps_[k].output_channels, an::Held::of(0.0f));
    const bool still =
        e.unit->rest_plan(std::span<const an::Held>(rest_in_.data(), e.inputs), std::span<an::Held>(out, e.outputs));
    rest_actions_[k] = still ? RestAction::leave : RestAction::run_unheard;
    rests = rests && still;
  }
  const std::size_t first_output_list = lists_.size() - outputs();
  for (std::size_t o = 0; o < outputs(); ++o) {
    rest_out_held_[o] = list_held(first_output_list + o, input);
    if (o < output.size()) output[o] = rest_out_held_[o];
  }
  // Backwards: a step that runs hears its sources, and so does an output nobody knows.
  std::fill(rest_heard_.begin(), rest_heard_.end(), 0);
  for (std::size_t o = 0; o < outputs(); ++o) {
    if (!rest_out_held_[o].fixed()) hear_list(first_output_list + o);
  }
  for (std::size_t k = exec_.size(); k-- > 0;) {
    const Exec& e = exec_[k];
    const bool heard = rest_heard_[k] != 0;
    RestAction& action = rest_actions_[k];
    action = an::rest_action(action, heard, std::span<const an::Held>(rest_held_.data() + rest_held_at_[k], e.outputs));
    if (an::rest_runs(action)) {
      for (std::size_t i = 0; i < e.inputs; ++i) hear_list(e.first_list + i);
    }
  }
  return rests;
}

void CompiledPlan::rest_skip(std::size_t size) {
  for (const Exec& e : exec_) e.unit->rest_skip(size);
}

void CompiledPlan::rest_clocks(an::RestClocks& clocks) {
  for (const Exec& e : exec_) e.unit->rest_clocks(clocks);
}

namespace {

// Adds the tapped channels into `d` in list order; no taps give 0.0. The sum starts from the first
// tap rather than from +0.0: the two differ only in the sign of a sum whose every term is -0.0,
// and the extra add sits on the critical path of every summed step. Up to four taps go in one
// pass; longer lists add two at a time.
// `d` never aliases a source: it is a step's own input buffer or the caller's output. Full blocks
// take the instance with a fixed length, which the compiler unrolls.
template <std::size_t kFixed>
void sum_into_n(const float* const* src, std::size_t count, float* __restrict d, std::size_t runtime_floats) {
  const std::size_t floats = kFixed ? kFixed : runtime_floats;
  switch (count) {
    case 0:
      std::fill_n(d, floats, 0.0f);
      return;
    case 1: {
      const float* a = src[0];
      for (std::size_t k = 0; k < floats; ++k) d[k] = a[k];
      return;
    }
    case 2: {
      const float *a = src[0], *b = src[1];
      for (std::size_t k = 0; k < floats; ++k) d[k] = a[k] + b[k];
      return;
    }
    case 3: {
      const float *a = src[0], *b = src[1], *c = src[2];
      for (std::size_t k = 0; k < floats; ++k) d[k] = (a[k] + b[k]) + c[k];
      return;
    }
    default: break;
  }
  {
    const float *a = src[0], *b = src[1], *c = src[2], *e = src[3];
    for (std::size_t k = 0; k < floats; ++k) d[k] = ((a[k] + b[k]) + c[k]) + e[k];
  }
  std::size_t t = 4;
  for (; t + 2 <= count; t += 2) {
    const float *a = src[t], *b = src[t + 1];
    for (std::size_t k = 0; k < floats; ++k) d[k] = (d[k] + a[k]) + b[k];
  }
  if (t < count) {
    const float* a = src[t];
    for (std::size_t k = 0; k < floats; ++k) d[k] += a[k];
  }
}

inline void sum_into(const float* const* src, std::size_t count, float* d, std::size_t floats) {
  if (floats == an::kMaxBlock) {
    sum_into_n<an::kMaxBlock>(src, count, d, floats);
  } else {
    sum_into_n<0>(src, count, d, floats);
  }
}

}  // namespace

void CompiledPlan::load_inputs(std::size_t floats, an::BufferRef input) {
  const std::size_t inputs = this->inputs();
  for (std::size_t c = 0; c < inputs; ++c) {
    float* dst = scratch(c);
    if (c < input.channels()) {
      std::copy_n(input.channel(c), floats, dst);
    } else {
      std::fill_n(dst, floats, 0.0f);
    }
  }
}

void CompiledPlan::sum_step(const Exec& e, std::size_t floats) const {
  if (!e.summed) return;
  const TapList* list = lists_.data() + e.first_list;
  for (std::size_t c = 0; c < e.inputs; ++c) {
    sum_into(list[c].sources, list[c].count, e.own_input + c * an::kMaxBlock, floats);
  }
}

void CompiledPlan::store_outputs(std::size_t floats, an::BufferMut output) const {
  const TapList* output_lists = lists_.data() + (lists_.size() - this->outputs());
  const std::size_t outputs = std::min(this->outputs(), output.channels());
  for (std::size_t o = 0; o < outputs; ++o) {
    sum_into(output_lists[o].sources, output_lists[o].count, output.channel(o), floats);
  }
}

// Whole 8-lane vectors move, so lanes past `size` in the last vector are summed too; nobody reads them.
static std::size_t whole_vectors(std::size_t size) { return (size + an::kLanes - 1) / an::kLanes * an::kLanes; }

void CompiledPlan::run(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const std::size_t floats = whole_vectors(size);
  load_inputs(floats, input);
  for (const Exec& e : exec_) {
    sum_step(e, floats);
    e.unit->process(size, an::BufferRef(e.input, e.inputs), an::BufferMut(e.output, e.outputs));
  }
  store_outputs(floats, output);
}

void CompiledPlan::rest_process(std::size_t size, an::BufferRef input, an::BufferMut output, bool heard) {
  size = std::min(size, an::kMaxBlock);
  if (size == 0) return;
  if (input.channels() < inputs() || output.channels() < outputs()) {
    process(size, input, output);
    return;
  }
  (void)heard;
  const std::size_t floats = whole_vectors(size);
  load_inputs(floats, input);
  for (std::size_t k = 0; k < exec_.size(); ++k) {
    const Exec& e = exec_[k];
    const RestAction action = rest_actions_[k];
    if (action == RestAction::leave || action == RestAction::fill) {
      e.unit->rest_skip(size);
      if (action == RestAction::fill) an::fill_held(e.output, std::span<const an::Held>(rest_held_.data() + rest_held_at_[k], e.outputs), floats);
      continue;
    }
    sum_step(e, floats);
    e.unit->rest_process(size, an::BufferRef(e.input, e.inputs), an::BufferMut(e.output, e.outputs),
                         action == RestAction::run_heard);
  }
  // A known output is written as the value it holds (the steps it sums may have been left);
  // the others sum what ran.
  const TapList* output_lists = lists_.data() + (lists_.size() - outputs());
  for (std::size_t o = 0; o < outputs(); ++o) {
    if (rest_out_held_[o].fixed()) {
      std::fill_n(output.channel(o), floats, rest_out_held_[o].value);
    } else {
      sum_into(output_lists[o].sources, output_lists[o].count, output.channel(o), floats);
    }
  }
}

void CompiledPlan::process_group_block(std::span<an::AudioUnit* const> units, std::size_t size,
                                       std::span<const an::BufferRef> inputs, std::span<const an::BufferMut> outputs) {
  const std::size_t count = units.size();
  std::array<CompiledPlan*, kMaxGroup> plans{};
  bool same_shape = true;
  for (std::size_t i = 0; i < count; ++i) {
    plans[i] = static_cast<CompiledPlan*>(units[i]);
    same_shape = same_shape && plans[i]->exec_.size() == exec_.size();
  }
  if (!same_shape) {
    for (std::size_t i = 0; i < count; ++i) plans[i]->run(size, inputs[i], outputs[i]);
    return;
  }
  const std::size_t floats = whole_vectors(size);
  for (std::size_t i = 0; i < count; ++i) plans[i]->load_inputs(floats, inputs[i]);
  // Each plan's steps still run in its own order and read only its own buffers, so taking step
  // k of every plan before step k + 1 of any leaves every sample as it was.
  std::array<an::AudioUnit*, kMaxGroup> step_units{};
  std::array<an::BufferRef, kMaxGroup> step_in{};
  std::array<an::BufferMut, kMaxGroup> step_out{};
  for (std::size_t k = 0; k < exec_.size(); ++k) {
    for (std::size_t i = 0; i < count; ++i) {
      const Exec& e = plans[i]->exec_[k];
      plans[i]->sum_step(e, floats);
      step_units[i] = e.unit;
      // The group then finds each member's record in cache rather than waiting on it in turn.
      __builtin_prefetch(e.unit);
      step_in[i] = an::BufferRef(e.input, e.inputs);
      step_out[i] = an::BufferMut(e.output, e.outputs);
    }
    process_group(std::span(step_units.data(), count), size, std::span(step_in.data(), count),
                  std::span(step_out.data(), count));
  }
  for (std::size_t i = 0; i < count; ++i) plans[i]->store_outputs(floats, outputs[i]);
}

void CompiledPlan::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  run(size, input, output);
}

void CompiledPlan::tick_frame(const float* input, float* output) {
  const std::size_t inputs = this->inputs();
  const std::size_t outputs = this->outputs();
  for (std::size_t i = 0; i < inputs; ++i) tick_input(i)[0] = input[i];
  run(1, an::BufferRef(tick_input(0), inputs), an::BufferMut(tick_output(0), outputs));
  for (std::size_t o = 0; o < outputs; ++o) output[o] = tick_output(o)[0];
}

}  // namespace kivel::dsp_exec
