/*
 * Turns an ExecError into one line of English: the kind picks the sentence and a, b, c or seconds
 * fill it, so code that raises an error must store its numbers in the order the matching case
 * reads them.
 */
#include "kivel/dsp_exec/error.hpp"

#include <fmt/format.h>

#include "kivel/dsp_exec/chunked_feedback.hpp"

namespace kivel::dsp_exec {

namespace {

std::string tap_site(const ExecError& e) {
  return e.on_output ? fmt::format("global output {}", e.a) : fmt::format("step {}", e.a);
}

}  // namespace

std::string ExecError::message() const {
  switch (kind) {
    case Kind::ForwardTap: return fmt::format("forward tap: step {} reads step {} (not topo-ordered)", a, b);
    case Kind::OutputTapUnknownStep: return fmt::format("output taps unknown step {}", a);
    case Kind::StepOutOfRange: return fmt::format("plan step {} out of range ({} steps)", a, b);
    // Here a is the step and b the input, printed in reverse: a = 3, b = 2, c = 2 gives "input 2
    // of plan step 3 out of range (2 inputs)".
    case Kind::StepInputOutOfRange:
      return fmt::format("input {} of plan step {} out of range ({} inputs)", b, a, c);
    case Kind::OutputOutOfRange: return fmt::format("global output {} out of range ({} outputs)", a, b);
    case Kind::TapGlobalInputMissing:
      return fmt::format("{} taps global input {}, which a plan with {} inputs lacks", tap_site(*this), b, c);
    case Kind::TapStepOutputMissing:
      return fmt::format("{} taps output {} of step {}, which that step lacks", tap_site(*this), c, b);
    case Kind::NullUnit:
      // kNoStep marks a null unit refused outside a plan, as in ChunkedFeedback::create, where
      // there is no step index to print.
      return a == kNoStep ? std::string("no audio unit was given") : fmt::format("plan step {} has no unit", a);
    case Kind::TooManyChannels: return fmt::format("{} channels exceed the limit of {}", a, b);
    case Kind::TooManySteps: return fmt::format("a plan holds at most {} steps", a);
    case Kind::FeedbackBodyShape:
      return fmt::format("feedback body has {} inputs and {} outputs instead of 2 and 2", a, b);
    case Kind::FeedbackDelayTooLong:
      return fmt::format("feedback loop delay {} s is not a finite time of at most {} s", seconds,
                         kMaxLoopDelaySeconds);
    case Kind::MissingCell: return "modulation tap without a value cell";
  }
  // Reached only when kind holds a value that no case names.
  return "internal error in the execution plan";
}

}  // namespace kivel::dsp_exec
