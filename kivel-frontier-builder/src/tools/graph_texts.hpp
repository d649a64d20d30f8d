#pragma once
// The model-facing texts of the graph tools: their descriptions (graph_texts.cpp)
// and the complaints of their edit steps, {} marking where a value goes. Made
// once from the tools' documentation; edit the texts here and nowhere else.

#include <array>
#include <string_view>

#include "kivel/schema/texts.hpp"

namespace kivel::frontier_builder::graph_texts {

extern const std::array<schema::DocText, 19> kGraphToolDescriptions;

// The description of a graph tool; empty for another name.
inline std::string_view description(std::string_view tool) {
  return schema::find_doc_text(kGraphToolDescriptions, tool);
}

// Closes every edit tool's description: how a refusal of the edit comes back.
inline constexpr std::string_view kEditRefusalNote =
    " A refused edit answers {\"errors\":[...]} (not a tool error) and leaves the spec as it was.";

inline constexpr std::string_view kUnknownOp = "unknown op {} (see list_node_ops)";
inline constexpr std::string_view kOpHasNoArg = "op {} has no arg {} (see list_node_ops)";
inline constexpr std::string_view kOpHasNoStructArg = "op {} has no struct arg {} (see list_node_ops)";
inline constexpr std::string_view kStructArgUnreadable = "struct arg {}: {}";
inline constexpr std::string_view kNoRackForNode = "no rack {} at this level (see graph_inspect racks)";
inline constexpr std::string_view kNodeDoesNotExist = "node {} doesn't exist";
inline constexpr std::string_view kAudioIntoRack = "can't hand-wire audio into rack {} — a rack's audio inlet is managed by graph_create_rack / graph_move_* boundary reslicing";
inline constexpr std::string_view kRackPublishesNoPort = "rack {} publishes no port {} — graph_publish_port it first (graph_inspect lists a rack's ports)";
inline constexpr std::string_view kSourceDoesNotExist = "source node {} doesn't exist";
inline constexpr std::string_view kAmountOnAudioInlet = "`amount` only applies to a param inlet (a mod route) — an audio wire carries the signal itself";
inline constexpr std::string_view kNoRoute = "no route {} → {}.{} — graph_connect it first";
inline constexpr std::string_view kNodeHasNoArg = "node {} ({}) has no arg {}";
inline constexpr std::string_view kRackHasNoPort = "rack {} has no published port {}";
inline constexpr std::string_view kCouldNotSetArg = "couldn't set node {} arg {} to {}";
inline constexpr std::string_view kNoNodeOrRack = "no node or rack {} exists";
inline constexpr std::string_view kNotAnOscillator = "node {} is not an oscillator (no `source` arg)";
inline constexpr std::string_view kInvalidSource = "invalid source: {}";
// A baked value must have a JSON form: a non-finite one would be stored as null.
inline constexpr std::string_view kNonFiniteParam = "arg {} must be a finite number, got {}";
// A value outside the argument's catalogue range is stored at the range's nearer end (the range
// the engine holds live values to): the arg, the value asked, the range, the value stored.
inline constexpr std::string_view kParamClamped = "`value` {} for arg {} is outside its range [{}, {}]: set to {}";
// A route amount past −1..1 is stored at the nearer end, which is what the engine plays: the
// amount asked, the amount stored.
inline constexpr std::string_view kAmountClamped =
    "`amount` {} is outside −1..1: stored and played as {} — a route sweeps at most the param's whole range";
// graph_set_param on an argument a host slot holds: the base changes and the binding stays, so the
// answer names the macro, what the knob does with the value, and how to move what plays. The
// arg, the node, the slot, then the binding's label and range; the rest clause; the played value
// clause (empty when the value lies in the range).
inline constexpr std::string_view kParamHeldByMacro =
    "arg {} of {} is held by {} ({}, {}..{}): {}, and what plays is the knob's position mapped onto that "
    "range{} — move {}'s host value to change it, or unbind_macro it to bake the value as set";
inline constexpr std::string_view kMacroRestFirstTarget = "the value set is the knob's rest, which apply_to_live moves the knob to";
inline constexpr std::string_view kMacroRestOtherTarget =
    "the knob's rest follows the macro's first target, not this value";
inline constexpr std::string_view kMacroPlaysAs = " ({} plays as {})";
// The same for a slot no control binding claims (the lint reports it as an orphan bind).
inline constexpr std::string_view kParamHeldBySlot =
    "arg {} of {} is held by host slot {}, which no control binding claims: the value set is its rest, and what "
    "plays is the slot's value — unbind_macro {} to bake the value as set";
inline constexpr std::string_view kOutputNotAudio =
    "`node_id` {} ({}) emits a {} signal, not audio — the output must be an audio node (the vca or filter it drives, "
    "for an envelope or LFO)";

}  // namespace kivel::frontier_builder::graph_texts
