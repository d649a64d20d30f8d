#pragma once
// Turning spec arguments into host-automatable knobs without changing the
// sound: binding a model's macro plans, the automate-all passes that give
// every bindable argument and modulation depth a slot of its own, and the
// rest positions that make a slot reproduce the value its spec holds.
//
// All of it runs on the thread that applies or edits the spec, takes no
// locks and keeps no state: what was bound is wired in the graphs.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "kivel/node_graph/graph.hpp"
#include "kivel/node_graph/ids.hpp"
#include "kivel/spec/macro_plan.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::spec {

// Target indices of one slot wire run 0..=255.
inline constexpr std::size_t kMaxSlotTargets = 256;

struct BindError {
    enum class Kind : std::uint8_t { NodeNotFound, NotDspGraph, Graph, NoStatic, Setting, OutOfSlots, TooManyTargets };
    Kind kind = Kind::OutOfSlots;
    std::string node_id;            // NodeNotFound, NotDspGraph, Graph, NoStatic
    std::string detail;             // Graph
    node_graph::NodeId dsp_node{};  // NoStatic
    std::string op;                 // Setting
    std::string arg;                // NoStatic, Setting
    std::string slot;               // TooManyTargets

    // The texts a model reads and acts on.
    [[nodiscard]] std::string message() const;
    friend bool operator==(const BindError&, const BindError&) = default;
};

// Applies the plans in order: one binding per plan, each target argument
// wired to the plan's slot (named, taken over by an equal label when
// `automatic` is clear, else the next free macro slot), its range widened to
// hold the argument's current value, and the spec given a visual section.
// On failure the spec is left exactly as it was. Plans of one call that end
// on one slot number their targets on from each other.
std::expected<void, BindError> bind_macro_plans(KivelSpec& spec, std::span<const MacroPlan> plans, bool automatic);

// (graph node, argument) pairs wired to `slot` under any target index: the
// top-level nodes in node order, arguments by name, then each rack body.
std::vector<std::pair<node_graph::NodeId, std::string>> args_wired_to_slot(const node_graph::NodeGraph& graph,
                                                                           HostSlot slot);

struct AutomateLeftover {
    SpecNodeId node_id;
    std::string arg;
    std::string label;
    node_graph::NodeId dsp_node{};
    friend bool operator==(const AutomateLeftover&, const AutomateLeftover&) = default;
};

struct AutomateReport {
    std::vector<AutomateLeftover> left;  // plans that found no free macro slot, in plan order
    std::uint32_t kept = 0;              // macro-group bindings the spec had before the pass
    std::uint32_t bound = 0;             // plans bound by this run (0 when binding failed)
    friend bool operator==(const AutomateReport&, const AutomateReport&) = default;
};

// Every bindable, unwired argument of the dsp_graph nodes (and every
// published rack port) gets an `auto` macro slot of its own while free
// macro slots last. An authored visual section is kept as it was.
AutomateReport automate_all(KivelSpec& spec);

// Every unwired modulation route into a parameter gets a depth slot, the
// voice's amplitude-envelope route excepted; all or nothing when the depth
// slots do not suffice. Parallel edges of one source into one parameter
// that the graph keeps apart (merge_parallel_routes) get none: a slot can
// set only one of them. Returns how many such edges were passed over.
std::size_t automate_mod_depths(KivelSpec& spec);

// For each binding of `next` whose first target's driven value is new or
// changed against `previous`: its slot name and the position in 0..1 that
// reproduces that value, in binding order.
std::vector<std::pair<std::string, double>> slot_rest_positions(const KivelSpec& next, const KivelSpec& previous);

}  // namespace kivel::spec
