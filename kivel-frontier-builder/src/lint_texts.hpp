/*
 * Declares the message templates that the lints fill in with fmt::format at run time.
 */
#pragma once
#include <string_view>

namespace kivel::frontier_builder::texts {

extern const std::string_view kDeadKnob;
extern const std::string_view kOrphanBind;
extern const std::string_view kGlobalFxInVoice;
extern const std::string_view kMacroRangePastArg;

}  // namespace kivel::frontier_builder::texts
