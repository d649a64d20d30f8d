#include "kivel/node_graph/graph_json.hpp"

#include <array>
#include <set>

#include "kivel/json/enum.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/wire/wire_json.hpp"
#include "json_build.hpp"

namespace kivel::node_graph {

// ------------------------------------------------------------------ writing

namespace {
// Argument values and edge amounts: a plain number, or, when wired to a host
// slot, the bound form with the wire and the stored number as `baked`.
json::Value number_or_bound(const std::optional<SlotWire>& wire, double value) {
    if (!wire) return json::Value(value);
    return ObjectBuilder().add("wire", json::Value(wire->to_wire_string())).add("baked", json::Value(value)).done();
}
}  // namespace

json::Value to_json(const ArgState& state) { return number_or_bound(state.wire, state.value); }

json::Value to_json(const ModAmount& amount) { return number_or_bound(amount.wire(), amount.stored()); }

json::Value to_json(const Edge& edge) {
    return ObjectBuilder().add("from", to_json(edge.from)).add("to", json::Value(edge.to.value)).add("inlet", to_json(edge.inlet)).add("amount", to_json(edge.amount)).done();
}

json::Value to_json(const Node& node) {
    json::Object o;
    o.insert("id", json::Value(node.id.value));
    o.insert("op", json::Value(node.op.name()));
    if (!node.args.empty()) {
        json::Object args;
        for (const auto& [key, state] : node.args) args.insert(std::string(key.name()), to_json(state));
        o.insert("args", json::Value(std::move(args)));
    }
    if (!node.struct_params.empty()) {
        json::Object params;
        for (const auto& [key, value] : node.struct_params) params.insert(std::string(key.name()), value.to_json());
        o.insert("struct_params", json::Value(std::move(params)));
    }
    if (node.name) o.insert("name", json::Value(*node.name));
    if (!node.enabled) o.insert("enabled", json::Value(false));
    return json::Value(std::move(o));
}

namespace {

json::Value to_json(const ControlPort& port) {
    json::Object o;
    o.insert("name", json::Value(port.name.value));
    o.insert("default", json::Value(port.default_value));
    if (port.label) o.insert("label", json::Value(*port.label));
    if (!port.targets.empty()) {
        json::Array targets;
        for (const PortTarget& t : port.targets)
            targets.push_back(ObjectBuilder().add("node", json::Value(t.node.value)).add("arg", json::Value(t.arg.value)).done());
        o.insert("targets", json::Value(std::move(targets)));
    }
    return json::Value(std::move(o));
}

json::Value to_json(const Rack& rack) {
    json::Object o;
    o.insert("id", json::Value(rack.id.value));
    o.insert("body", node_graph::to_json(rack.body));
    if (rack.name) o.insert("name", json::Value(*rack.name));
    if (!rack.ports.empty()) {
        json::Array ports;
        for (const ControlPort& p : rack.ports) ports.push_back(to_json(p));
        o.insert("ports", json::Value(std::move(ports)));
    }
    if (!rack.enabled) o.insert("enabled", json::Value(false));
    return json::Value(std::move(o));
}

}  // namespace

json::Value to_json(const NodeGraph& graph) {
    json::Array nodes;
    for (const Node& n : graph.nodes) nodes.push_back(to_json(n));
    json::Array edges;
    for (const Edge& e : graph.edges) edges.push_back(to_json(e));
    json::Object o;
    o.insert("nodes", json::Value(std::move(nodes)));
    o.insert("edges", json::Value(std::move(edges)));
    o.insert("output", graph.output ? json::Value(graph.output->value) : json::Value(nullptr));
    if (!graph.racks.empty()) {
        json::Array racks;
        for (const Rack& r : graph.racks) racks.push_back(to_json(r));
        o.insert("racks", json::Value(std::move(racks)));
    }
    if (graph.next_id) o.insert("next_id", json::Value(*graph.next_id));
    return json::Value(std::move(o));
}

std::string to_json_text(const NodeGraph& graph) { return json::to_text(to_json(graph)); }

// ------------------------------------------------------------------ reading

namespace {

json::Result<NodeId> read_node_id(json::Value&& v) {
    auto id = json::u32_from_value(v);
    if (!id) return std::unexpected(id.error());
    return NodeId{*id};
}

// The bound form shared by argument values and edge amounts.
struct BoundWire {
    SlotWire wire{*HostSlot::from_index(0), 0};
    double baked = 0.0;
};
constexpr json::Field<BoundWire> kBoundFields[] = {
    json::field<&BoundWire::wire>("wire"),
    json::field<&BoundWire::baked>("baked"),
};
constexpr json::Record<BoundWire> kBound{"BoundWire", kBoundFields};

// Only the object form: an array is neither of the two untagged forms.
json::Result<BoundWire> read_bound(const json::Value& v) {
    if (!v.is_object()) return json::fail("not a bound form");
    return json::read_record(kBound, v.clone());
}

}  // namespace

json::Result<ArgState> arg_state_from_json(const json::Value& v) {
    if (v.is_number()) return ArgState{v.as_f64(), std::nullopt};
    if (auto b = read_bound(v)) return ArgState{b->baked, b->wire};
    return std::unexpected(json::untagged_mismatch("ArgStateWire"));
}

json::Result<ModAmount> mod_amount_from_json(const json::Value& v) {
    if (v.is_number()) return ModAmount::fixed_raw(v.as_f64());
    if (auto b = read_bound(v)) return ModAmount::bound_raw(b->wire, b->baked);
    return std::unexpected(json::untagged_mismatch("ModAmount"));
}

json::Result<Source> source_from_json(json::Value v) {
    static constexpr std::array<std::string_view, 2> names{"graph_input", "node"};
    auto variant = json::read_external_enum(names, std::move(v));
    if (!variant) return std::unexpected(variant.error());
    if (variant->index == 0) {
        if (auto st = json::expect_unit_content(variant->content); !st) return std::unexpected(st.error());
        return Source::graph_input();
    }
    auto content = json::newtype_variant_content(std::move(variant->content));
    if (!content) return std::unexpected(content.error());
    auto id = read_node_id(std::move(*content));
    if (!id) return std::unexpected(id.error());
    return Source::from(*id);
}

json::Result<Inlet> inlet_from_json(json::Value v) {
    static constexpr std::array<std::string_view, 2> names{"audio", "param"};
    auto variant = json::read_external_enum(names, std::move(v));
    if (!variant) return std::unexpected(variant.error());
    if (variant->index == 0) {
        if (auto st = json::expect_unit_content(variant->content); !st) return std::unexpected(st.error());
        return Inlet::audio();
    }
    auto content = json::newtype_variant_content(std::move(variant->content));
    if (!content) return std::unexpected(content.error());
    auto name = json::string_from_value(std::move(*content));
    if (!name) return std::unexpected(name.error());
    return Inlet::named(std::move(*name));
}

namespace {

json::Result<Source> read_source(json::Value&& v) { return source_from_json(std::move(v)); }
json::Result<Inlet> read_inlet(json::Value&& v) { return inlet_from_json(std::move(v)); }
json::Result<ModAmount> read_amount(json::Value&& v) { return mod_amount_from_json(v); }
json::Result<ArgState> read_arg_state(json::Value&& v) { return arg_state_from_json(v); }
json::Result<std::map<std::string, ArgState>> read_args(json::Value&& v) {
    return json::map_of<read_arg_state>(std::move(v));
}
json::Result<std::optional<NodeId>> read_output(json::Value&& v) {
    return json::optional_of<read_node_id>(std::move(v));
}
json::Result<ArgName> read_arg_name(json::Value&& v) {
    auto s = json::string_from_value(std::move(v));
    if (!s) return std::unexpected(s.error());
    return ArgName{std::move(*s)};
}
json::Result<PortName> read_port_name(json::Value&& v) {
    auto s = json::string_from_value(std::move(v));
    if (!s) return std::unexpected(s.error());
    return PortName{std::move(*s)};
}

constexpr json::Field<Edge> kEdgeFields[] = {
    json::field<&Edge::from, read_source>("from"),
    json::field<&Edge::to, read_node_id>("to"),
    json::field<&Edge::inlet, read_inlet>("inlet"),
    json::field<&Edge::amount, read_amount>("amount").defaulted(),
};
constexpr json::Record<Edge> kEdge{"Edge", kEdgeFields};

constexpr json::Field<NodeWire> kNodeFields[] = {
    json::field<&NodeWire::id, read_node_id>("id"),
    json::field<&NodeWire::op>("op"),
    json::field<&NodeWire::args, read_args>("args").defaulted(),
    json::field<&NodeWire::struct_params>("struct_params").defaulted(),
    json::field<&NodeWire::name>("name").defaulted(),
    json::field<&NodeWire::enabled>("enabled").defaulted(),
};
constexpr json::Record<NodeWire> kNode{"NodeWire", kNodeFields};

json::Result<Node> read_node(json::Value&& v) {
    auto wire = json::read_record(kNode, std::move(v));
    if (!wire) return std::unexpected(wire.error());
    auto node = Node::from_wire(*wire);
    if (!node) return json::fail(node.error());
    return std::move(*node);
}

constexpr json::Field<PortTarget> kTargetFields[] = {
    json::field<&PortTarget::node, read_node_id>("node"),
    json::field<&PortTarget::arg, read_arg_name>("arg"),
};
constexpr json::Record<PortTarget> kTarget{"PortTarget", kTargetFields};

json::Result<std::vector<PortTarget>> read_targets(json::Value&& v) {
    return json::list_of<json::record_reader<kTarget>>(std::move(v));
}

constexpr json::Field<ControlPort> kPortFields[] = {
    json::field<&ControlPort::name, read_port_name>("name"),
    json::field<&ControlPort::label>("label").defaulted(),
    json::field<&ControlPort::targets, read_targets>("targets").defaulted(),
    json::field<&ControlPort::default_value>("default").defaulted(),
};
constexpr json::Record<ControlPort> kPort{"ControlPort", kPortFields};

json::Result<std::vector<ControlPort>> read_ports(json::Value&& v) {
    return json::list_of<json::record_reader<kPort>>(std::move(v));
}

json::Result<NodeGraph> read_graph_at(json::Value&& v, int depth);

// Rack bodies are graphs; the nesting depth travels with the read so that a
// deeply nested document ends in an error, not a deep recursion.
thread_local int t_rack_depth = 0;

json::Result<NodeGraph> read_body(json::Value&& v) { return read_graph_at(std::move(v), t_rack_depth + 1); }

constexpr json::Field<Rack> kRackFields[] = {
    json::field<&Rack::id, read_node_id>("id"),
    json::field<&Rack::name>("name").defaulted(),
    json::field<&Rack::body, read_body>("body"),
    json::field<&Rack::ports, read_ports>("ports").defaulted(),
    json::field<&Rack::enabled>("enabled").defaulted(),
};
constexpr json::Record<Rack> kRack{"Rack", kRackFields};

json::Result<std::vector<Node>> read_nodes(json::Value&& v) { return json::list_of<read_node>(std::move(v)); }
json::Result<std::vector<Edge>> read_edges(json::Value&& v) {
    return json::list_of<json::record_reader<kEdge>>(std::move(v));
}
json::Result<std::vector<Rack>> read_racks(json::Value&& v) {
    return json::list_of<json::record_reader<kRack>>(std::move(v));
}

constexpr json::Field<NodeGraph> kGraphFields[] = {
    json::field<&NodeGraph::nodes, read_nodes>("nodes"),
    json::field<&NodeGraph::edges, read_edges>("edges"),
    json::field<&NodeGraph::output, read_output>("output").defaulted(),
    json::field<&NodeGraph::racks, read_racks>("racks").defaulted(),
    json::field<&NodeGraph::next_id>("next_id").defaulted(),
};
constexpr json::Record<NodeGraph> kGraph{"NodeGraph", kGraphFields};

json::Result<NodeGraph> read_graph_at(json::Value&& v, int depth) {
    if (depth > kMaxRackNesting)
        return json::fail(fmt::format("racks nest more than {} levels deep", kMaxRackNesting));
    const int saved = t_rack_depth;
    t_rack_depth = depth;
    auto graph = json::read_record(kGraph, std::move(v));
    t_rack_depth = saved;
    return graph;
}

// Every id of the graph at any depth, nodes and racks alike.
void collect_ids(const NodeGraph& g, std::vector<NodeId>& out) {
    for (const Node& n : g.nodes) out.push_back(n.id);
    for (const Rack& r : g.racks) {
        out.push_back(r.id);
        collect_ids(r.body, out);
    }
}

// Rack bodies keep their own counters unset: ids come from the top level.
json::Status check_ids(NodeGraph& g) {
    std::vector<NodeId> ids;
    collect_ids(g, ids);
    std::set<NodeId> seen;
    std::optional<NodeId> duplicate;
    for (const NodeId id : ids) {
        if (!seen.insert(id).second && (!duplicate || id < *duplicate)) duplicate = id;
    }
    if (duplicate)
        return json::fail(fmt::format(
            "node id {} is used more than once (ids must be unique across nodes, racks and rack bodies)",
            to_string(*duplicate)));
    if (g.next_id && !seen.empty() && *g.next_id <= seen.rbegin()->value) {
        if (seen.rbegin()->value == std::numeric_limits<std::uint32_t>::max())
            return json::fail(fmt::format("next_id {} is not above the largest id in use, {}", *g.next_id,
                                          to_string(*seen.rbegin())));
        g.next_id = seen.rbegin()->value + 1;
    }
    return {};
}

}  // namespace

json::Result<Edge> edge_from_json(json::Value value) { return json::read_record(kEdge, std::move(value)); }

json::Result<NodeGraph> graph_from_json(json::Value value) {
    auto graph = read_graph_at(std::move(value), 0);
    if (!graph) return graph;
    if (auto st = check_ids(*graph); !st) return std::unexpected(st.error());
    return graph;
}

json::Result<NodeGraph> graph_from_json_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return json::fail(value.error().message());
    return graph_from_json(std::move(*value));
}

}  // namespace kivel::node_graph
