#pragma once
// Small spec fixtures: an outer graph from two short strings, and documents
// from JSON text.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

#include "kivel/json/parse.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::validate::testing {

inline json::Value doc(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? std::move(*v) : json::Value();
}

// nodes "in:graph_input fx:dsp_graph out:graph_output", wires "in>fx fx>out";
// every dsp_graph node gets an empty inner graph unless its type ends in "!".
inline spec::KivelSpec outer(std::string_view nodes, std::string_view wires) {
    spec::KivelSpec s;
    std::istringstream ns{std::string(nodes)};
    for (std::string token; ns >> token;) {
        const auto colon = token.rfind(':');
        std::string type = token.substr(colon + 1);
        const bool bare = type.ends_with("!");
        if (bare) type.pop_back();
        spec::NodeSpec n;
        n.id = spec::SpecNodeId(token.substr(0, colon));
        n.type = *spec::NodeType::try_from(type);
        if (n.type == spec::NodeType::dsp_graph && !bare) n.dsp = spec::NodeGraph{};
        s.graph.nodes.push_back(std::move(n));
    }
    std::istringstream ws{std::string(wires)};
    for (std::string token; ws >> token;) {
        const auto gt = token.find('>');
        s.graph.connections.push_back({spec::SpecNodeId(token.substr(0, gt)), 0, spec::SpecNodeId(token.substr(gt + 1)), 0});
    }
    return s;
}

}  // namespace kivel::validate::testing
