#pragma once
// Errors of the execution layer. All of them are broken caller contracts (a graph compiler that
// tapped a later step, an index past a count, a missing unit): a valid graph never produces one,
// so callers report them as internal errors rather than as faults of the user's sound.

#include <cstddef>
#include <cstdint>
#include <string>

namespace kivel::dsp_exec {

// `a` of a NullUnit error raised outside a plan.
inline constexpr std::size_t kNoStep = static_cast<std::size_t>(-1);

struct ExecError {
  enum class Kind : std::uint8_t {
    ForwardTap,            // step `a` has a tap on step `b`, which is not earlier
    OutputTapUnknownStep,  // a global output taps step `a`, which does not exist
    StepOutOfRange,        // step `a` named where the plan has `b` steps
    StepInputOutOfRange,   // input `b` of step `a` named where the step has `c` inputs
    OutputOutOfRange,      // global output `a` named where the plan has `b` outputs
    TapGlobalInputMissing, // a tap of step `a` (or of global output `a`) reads global input `b` of `c`
    TapStepOutputMissing,  // a tap of step `a` (or of global output `a`) reads output `c` of step `b`
    NullUnit,              // no unit was given (`a`: the step index where there is one)
    TooManyChannels,       // a count of `a` channels is above the limit `b`
    TooManySteps,          // more than `a` steps
    FeedbackBodyShape,     // a feedback body with `a` inputs and `b` outputs instead of 2 and 2
    FeedbackDelayTooLong,  // a loop delay of `seconds` is infinite or above the limit
    MissingCell,           // a modulation tap was given a handle without a cell or flag
  };
  Kind kind = Kind::NullUnit;
  std::size_t a = 0;
  std::size_t b = 0;
  std::size_t c = 0;
  // For the tap kinds: true when the tap belongs to a global output rather than a step input.
  bool on_output = false;
  double seconds = 0.0;

  std::string message() const;
  friend bool operator==(const ExecError&, const ExecError&) = default;
};

}  // namespace kivel::dsp_exec
