#pragma once
// The structural rules of a spec's outer graph. Each rule reads the spec
// without changing it and returns its texts in order, empty when it finds
// nothing; no rule depends on another's result.
//
// Ids appear plain (the text itself), quoted (json::debug_quote) or wrapped
// (SpecNodeId("...")), fixed per rule.

#include <span>
#include <string>
#include <vector>

#include "kivel/spec/spec.hpp"

namespace kivel::validate {

using Texts = std::vector<std::string>;

// Exactly one graph_input and one graph_output node.
Texts check_io_node_counts(std::span<const spec::NodeSpec> nodes);
// At least one dsp_graph node.
Texts check_has_effect_node(std::span<const spec::NodeSpec> nodes);
// Unique node ids; connections between existing nodes.
Texts check_ids_and_endpoints(std::span<const spec::NodeSpec> nodes, std::span<const spec::ConnectionSpec> connections);
// The first graph_output node has exactly one incoming audio connection.
Texts check_output_inputs(std::span<const spec::NodeSpec> nodes, std::span<const spec::ConnectionSpec> connections);
// Every node but graph_input has an incoming audio connection.
Texts check_unfed_nodes(std::span<const spec::NodeSpec> nodes, std::span<const spec::ConnectionSpec> connections);
// No cycle in the audio wiring. The search starts at the ids in the order they
// first appear in the connections and walks with an explicit stack, so chains
// of any length are searched and the text is the same on every call.
Texts check_feedback_cycles(std::span<const spec::ConnectionSpec> connections);
// Every dsp_graph node carries an inner graph that passes the node-graph validation.
Texts check_dsp_graphs(const spec::KivelSpec& spec);
// The node count within safety.max_nodes; a non-negative estimated_cpu_relative.
Texts check_safety(const spec::KivelSpec& spec);

// All eight, joined in the order above.
Texts check_structure(const spec::KivelSpec& spec);

}  // namespace kivel::validate
