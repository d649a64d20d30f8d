#pragma once
// Modulation routes: the param edges that the network assembly scales by the
// argument's range (sources of audio or control class), with the names, the
// amount, the range and the current setting of the argument. Computed on
// demand from the graph; nothing is cached.

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

// What a source emits, as the byte the assembly branches on.
inline constexpr std::uint8_t kSourceAudio = 0;
inline constexpr std::uint8_t kSourceControl = 1;
inline constexpr std::uint8_t kSourcePitch = 2;
inline constexpr std::uint8_t kSourceGate = 3;
inline constexpr std::uint8_t kSourceUnknown = 255;

using SourceClassMemo = std::unordered_map<NodeId, std::uint8_t, NodeIdHash>;

// 0 for the graph input; 255 for an id that names no node; the class of the
// op's output; for a look-through op the class of the source of its first
// audio edge (255 without one, or when the chain comes back on itself).
std::uint8_t source_class(const NodeGraph& graph, const Source& source, SourceClassMemo& memo,
                          std::vector<NodeId>& visiting);
// Whether the source is of audio or control class (asked afresh).
bool is_scaled_source(const NodeGraph& graph, const Source& source);

struct ModRoute {
    NodeId source;
    NodeId target;
    std::string source_op;  // empty when no node has the source id
    std::string target_op;
    std::string param;
    ModAmount amount;
    double value = 0.0;  // the stored number, else the catalogue default, else the range minimum
    double min = 0.0;
    double max = 0.0;
    friend bool operator==(const ModRoute&, const ModRoute&) = default;
};

// Grouped by target in node order, then in edge order. Signal-input and enum
// arguments, unknown params and sources of pitch or unknown class are left
// out; disabled nodes are listed like any other.
std::vector<ModRoute> param_mod_routes(const NodeGraph& graph);

// Parallel routes (two or more edges of one source into one argument of one node of this level)
// play the sum of their depths. Each group becomes its first edge with that sum as its fixed
// depth, so that a route has one amount to retune and one depth knob. A group that one edge
// cannot play is left as it is: a depth bound to a slot among them, or a sum past -1..1.
void merge_parallel_routes(NodeGraph& graph);

}  // namespace kivel::node_graph
