#pragma once
// The written names of the spec's enumerations, in declaration order: a
// name's position is the enumerator's value. Readers and writers share them.

#include <string_view>

namespace kivel::spec {

inline constexpr std::string_view kNodeTypeNames[] = {"graph_input", "graph_output", "dsp_graph"};
inline constexpr std::string_view kFamilyNames[] = {"unknown",    "delay",    "reverb",  "saturation",
                                                    "modulation", "dynamics", "utility", "synth"};
inline constexpr std::string_view kSynthRoleNames[] = {"voice", "fx"};
inline constexpr std::string_view kSynthModeNames[] = {"mono", "poly"};
inline constexpr std::string_view kPhaseModeNames[] = {"continuous", "retrigger"};
inline constexpr std::string_view kOversampleNames[] = {"off", "x2", "x4"};
inline constexpr std::string_view kBindingOriginNames[] = {"authored", "auto"};
inline constexpr std::string_view kTargetCurveNames[] = {"linear", "log", "exp", "stages"};

}  // namespace kivel::spec
