#pragma once
// A small graph builder for the validation, feedback and repair tests.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph::testing {

struct Builder {
    NodeGraph g;
    // A set counter keeps ids 0, 1, 2 ... and spares add_node a scan.
    Builder() { g.next_id = 0; }

    // Arguments the op does not have are dropped, so one table row can serve
    // several ops.
    NodeId add(std::string_view op, std::map<std::string, double> args = {}) {
        const auto spec = Op::from_name(op);
        EXPECT_TRUE(spec.has_value()) << op;
        if (!spec) return NodeId{};
        std::erase_if(args, [&](const auto& kv) { return (*spec)->arg(kv.first) == nullptr; });
        auto id = g.add_node(op, args, {});
        EXPECT_TRUE(id.has_value()) << op;
        return id ? *id : NodeId{};
    }
    Builder& audio(NodeId from, NodeId to) {
        g.connect(Source::from(from), to, Inlet::audio());
        return *this;
    }
    Builder& input(NodeId to) {
        g.connect(Source::graph_input(), to, Inlet::audio());
        return *this;
    }
    Builder& param(NodeId from, NodeId to, std::string name) {
        g.connect(Source::from(from), to, Inlet::named(std::move(name)));
        return *this;
    }
    Builder& out(NodeId id) {
        g.output = id;
        return *this;
    }
    // Raw edge, for ids that name no node.
    Builder& edge(Source from, NodeId to, Inlet inlet) {
        g.edges.push_back(Edge{from, to, std::move(inlet), ModAmount{}});
        return *this;
    }
};

inline std::vector<std::string> codes(const std::vector<GraphDiagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics) out.emplace_back(rule_code(d.kind));
    return out;
}

inline std::vector<std::string> messages(const std::vector<GraphDiagnostic>& diagnostics) {
    std::vector<std::string> out;
    for (const auto& d : diagnostics) out.push_back(d.message());
    return out;
}

inline std::vector<GraphDiagnostic> only(const std::vector<GraphDiagnostic>& diagnostics, DiagnosticKind kind) {
    std::vector<GraphDiagnostic> out;
    for (const auto& d : diagnostics)
        if (d.kind == kind) out.push_back(d);
    return out;
}

inline NodeId n(std::uint32_t v) { return NodeId{v}; }

}  // namespace kivel::node_graph::testing
