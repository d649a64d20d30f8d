#pragma once
// Small helpers shared by the graph tests: graphs are written as JSON text,
// which keeps each fixture readable and exercises the reader on the way.

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/node_graph/graph_json.hpp"

namespace kivel::node_graph::testing {

inline NodeGraph graph_of(std::string_view text) {
    auto graph = graph_from_json_text(text);
    EXPECT_TRUE(graph.has_value()) << text << "\n" << (graph ? "" : graph.error().message());
    return graph ? std::move(*graph) : NodeGraph{};
}

inline Op op(std::string_view name) { return *Op::from_name(name); }

inline NodeId id(std::uint32_t v) { return NodeId{v}; }

inline HostSlot slot(std::string_view name) { return *HostSlot::from_exact_name(name); }

// Compact JSON of a graph's value form (members sorted by key), for
// comparing whole graphs in one line against canonical() texts.
inline std::string text_of(const NodeGraph& g) { return json::to_text(to_json(g)); }

// The same value written by hand, normalised through the parser.
inline std::string canonical(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? json::to_text(*v) : std::string();
}

}  // namespace kivel::node_graph::testing
