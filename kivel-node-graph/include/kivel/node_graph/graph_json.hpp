#pragma once
// The JSON form of a node graph: part of every spec document and saved
// session. Members that hold their default are left out on writing; reading
// takes members in any order, skips unknown ones and also accepts a record as
// an array of its members in declaration order.
//
// A graph read from JSON is checked for what would corrupt later edits: a
// node id used twice (across nodes, racks and rack bodies) is refused, and a
// `next_id` that is not above every id in use is raised to the largest id
// plus one, so that no edit can hand out an id twice.

#include <string>
#include <string_view>

#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

// Racks may only nest one level; hand-written JSON that nests deeper than
// this is refused on reading rather than recursed into.
inline constexpr int kMaxRackNesting = 8;

json::Value to_json(const NodeGraph& graph);
json::Value to_json(const Node& node);
json::Value to_json(const Edge& edge);
// A plain number, or {"wire": "<slot>__t<n>", "baked": x}.
json::Value to_json(const ArgState& state);
json::Value to_json(const ModAmount& amount);

json::Result<NodeGraph> graph_from_json(json::Value value);
json::Result<Edge> edge_from_json(json::Value value);
json::Result<ModAmount> mod_amount_from_json(const json::Value& value);
json::Result<ArgState> arg_state_from_json(const json::Value& value);
json::Result<Source> source_from_json(json::Value value);
json::Result<Inlet> inlet_from_json(json::Value value);

// Text forms: compact JSON with the members in declaration order (the value
// forms above hold the same members sorted by key). A graph with nothing in
// it is {"nodes":[],"edges":[],"output":null}; `next_id` is written whenever
// the graph has a counter and an edge's `amount` always.
void write_json(json::TextWriter& w, const NodeGraph& graph);
void write_json(json::TextWriter& w, const Node& node);
void write_json(json::TextWriter& w, const Edge& edge);
void write_json(json::TextWriter& w, const ArgState& state);
void write_json(json::TextWriter& w, const ModAmount& amount);
void write_json(json::TextWriter& w, const Source& source);
void write_json(json::TextWriter& w, const Inlet& inlet);
void write_json(json::TextWriter& w, const ControlPort& port);
void write_json(json::TextWriter& w, const Rack& rack);
json::Value to_json(const ControlPort& port);
json::Value to_json(const Rack& rack);
std::string to_json_text(const NodeGraph& graph);
json::Result<NodeGraph> graph_from_json_text(std::string_view text);

}  // namespace kivel::node_graph
