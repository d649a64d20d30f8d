#pragma once
// The leaf view puts together, per catalogue argument of a node's op, where
// its value comes from: a stored number, a host slot, param edges from nodes,
// the raw graph input, or nothing (the catalogue default applies). It turns
// a node into the leaf expression the leaf factory builds, and backs the
// bindable-argument listing and the graph inspection of the builder tools.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/dsp_ir/expr.hpp"
#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

// One argument's source; edges take precedence over a stored value.
struct LeafArgState {
    enum class Kind : std::uint8_t {
        number = 0,     // a stored plain value
        bound = 1,      // stored and wired to a host slot
        wired = 2,      // fed by param edges, all from nodes
        raw_input = 3,  // fed by param edges, at least one from the graph input
        absent = 4,     // nothing stored, no edge
    };
    Kind kind = Kind::absent;
    double value = 0.0;             // number
    std::optional<SlotWire> wire;   // bound
    const ArgSpec* spec = nullptr;  // the catalogue argument, never null once built

    friend bool operator==(const LeafArgState&, const LeafArgState&) = default;
};

struct LeafStructArg {
    std::optional<StructArg> value;
    const StructArgSpec* spec = nullptr;
    friend bool operator==(const LeafStructArg&, const LeafStructArg&) = default;
};

// One entry per catalogue argument of the node's op, in catalogue order.
std::vector<LeafArgState> leaf_arg_states(const NodeGraph& graph, const Node& node);
std::vector<LeafStructArg> leaf_struct_args(const Node& node);

struct LeafView {
    std::vector<LeafArgState> args;
    std::vector<LeafStructArg> struct_args;
    Op op;
    const NodeGraph* graph = nullptr;
    NodeId id;

    // The view of the first node of the graph's own node list with that id.
    static std::optional<LeafView> of(const NodeGraph& graph, NodeId id);
    // The same for a node already found, given the graph's edges into it in edge order (a
    // compile that has indexed the graph looks neither up again).
    static LeafView of(const NodeGraph& graph, const Node& node, std::span<const Edge* const> into);
    // The node's leaf expression, read back through the expression reader so
    // that it is checked and completed as if written in a spec; the error is
    // "node n{id} ({op}) → IR: {reader message}".
    std::expected<dsp_ir::DspExpr, std::string> to_expr() const;
};

// The audio inlet when the op has an audio input, then one param inlet per
// catalogue argument; empty for a name outside the catalogue.
std::vector<Inlet> op_inlets(std::string_view op_name);

// An argument the user could bind to a host slot.
struct BindableArg {
    NodeId node;
    dsp_ir::TunableLeafArg arg;
    friend bool operator==(const BindableArg&, const BindableArg&) = default;
};

// Plain-valued range arguments of the top-level nodes, then the arguments
// that rack ports target (once per rack and target). Never fails: nodes
// whose view or expression cannot be made are left out.
std::vector<BindableArg> bindable_args(const NodeGraph& graph);

// A node with more than one swap candidate (its own op included).
struct SwapChoice {
    NodeId node;
    std::string op;
    dsp_ir::OpCategory category = dsp_ir::OpCategory::utility;
    std::vector<std::string> candidates;
    friend bool operator==(const SwapChoice&, const SwapChoice&) = default;
};

// One top-level node seen as a leaf: its arguments with their sources, its
// audio sources, and its tunable rows (the bindable arguments of the node).
struct InspectRecord {
    NodeId id;
    std::string op;
    std::optional<std::string> name;
    bool enabled = true;
    std::vector<LeafArgState> args;
    std::vector<Source> audio_sources;
    std::vector<dsp_ir::TunableLeafArg> rows;
    friend bool operator==(const InspectRecord&, const InspectRecord&) = default;
};

std::vector<InspectRecord> inspect_view(const NodeGraph& graph);

struct GraphInspection {
    std::vector<InspectRecord> nodes;
    std::vector<SwapChoice> swaps;
};
GraphInspection inspect_graph(const NodeGraph& graph);

// ---- list operations ----

// The top-level nodes with more than one swap candidate, in node order.
std::vector<SwapChoice> swap_candidate_entries(const NodeGraph& graph);
// Views of the listed nodes in order, leaving out those that give none.
std::vector<LeafView> leaf_views(const NodeGraph& graph, std::span<const NodeId> nodes);
// Node ids in node order, then rack ids in rack order.
std::vector<NodeId> level_ids(const NodeGraph& graph);
// DC-accumulating nodes that are the output or the source of some edge.
std::vector<NodeId> dc_accumulating_nodes(const NodeGraph& graph);
// Display texts of the feedback-loop kinds, in order.
std::vector<std::string> feedback_diagnostic_texts(const std::vector<GraphDiagnostic>& diagnostics);
// Display texts of every diagnostic that is not a warning, in order.
std::vector<std::string> error_diagnostic_texts(const std::vector<GraphDiagnostic>& diagnostics);
// Indices start <= i < end (clamped to the list) whose count is 0, ascending.
std::vector<std::size_t> zero_count_indices(std::span<const std::size_t> counts, std::size_t start, std::size_t end);
// The first 16-bit little-endian sample of every whole frame, scaled by 2^-15;
// a frame shorter than one sample gives nothing.
std::vector<float> pcm16_first_channel(std::span<const std::uint8_t> bytes, std::size_t frame_size);

}  // namespace kivel::node_graph
