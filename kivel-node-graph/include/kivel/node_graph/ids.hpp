#pragma once
// Small value types the graph, its diagnostics and its editors share: node
// ids, argument and port names, edge sources and inlets.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kivel::node_graph {

// Top-level nodes, racks and rack-body nodes draw from one id space.
struct NodeId {
    std::uint32_t value = 0;
    friend constexpr auto operator<=>(NodeId, NodeId) = default;
};

// "n7": the form every message of the graph uses for node and rack ids.
std::string to_string(NodeId id);

// A text in double quotes with the escapes messages use (\" \\ \n \t ...).
std::string quoted(std::string_view text);

// Shortest decimal that reads back to the same double, never with an
// exponent and without a trailing ".0" (8, 0.9, 0.0000001, inf, NaN).
std::string format_number(double value);

struct ArgName {
    std::string value;
    // ArgName("cutoff_hz")
    std::string debug() const;
    friend bool operator==(const ArgName&, const ArgName&) = default;
};

struct PortName {
    std::string value;
    // PortName("tone")
    std::string debug() const;
    friend bool operator==(const PortName&, const PortName&) = default;
};

// Where an edge comes from: the graph's audio input, or a node or rack of the
// same level.
struct Source {
    std::optional<NodeId> node;

    static Source graph_input() { return Source{}; }
    static Source from(NodeId id) { return Source{id}; }
    bool is_graph_input() const { return !node.has_value(); }
    friend bool operator==(const Source&, const Source&) = default;
};

// "n3", or "the graph input".
std::string to_string(const Source& source);

// Where an edge enters its target: the audio input or a named param.
struct Inlet {
    std::optional<std::string> param;

    static Inlet audio() { return Inlet{}; }
    static Inlet named(std::string name) { return Inlet{std::move(name)}; }
    bool is_audio() const { return !param.has_value(); }
    bool is_param(std::string_view name) const { return param && *param == name; }
    friend bool operator==(const Inlet&, const Inlet&) = default;
};

}  // namespace kivel::node_graph

template <>
struct fmt::formatter<kivel::node_graph::NodeId> : fmt::formatter<std::string_view> {
    template <typename Ctx>
    auto format(kivel::node_graph::NodeId id, Ctx& ctx) const {
        return fmt::format_to(ctx.out(), "n{}", id.value);
    }
};
