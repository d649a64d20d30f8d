/*
 * Turns node graphs, with their nodes, edges, racks and ports, into JSON and back. Writing runs
 * through the put overloads, which work against a text writer or a value writer, so both forms
 * share one member list. Reading runs through constexpr field tables handed to json::read_record,
 * with small read_ functions adapting the fields that need more than a plain conversion. A whole
 * graph then has its ids checked across racks and its parallel routes merged, steps that reading a
 * lone edge skips. Rack nesting depth passes between readers in a thread-local, so a body has to
 * be entered through read_graph_at.
 */
#include "kivel/node_graph/graph_json.hpp"

#include <array>
#include <set>

#include "kivel/json/enum.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/read.hpp"
#include "kivel/json/record.hpp"
#include "kivel/json/write.hpp"
#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/routes.hpp"
#include "kivel/wire/wire_json.hpp"

namespace kivel::node_graph {

// ------------------------------------------------------------------ writing

// One writer per record, run on a json::TextWriter for the text form
// (members in declaration order) or a json::ValueWriter for the value form
// (the same members, sorted by key).

namespace {

// Argument values and edge amounts: a plain number, or, when wired to a host
// slot, the bound form with the wire and the stored number as `baked`.
template <class W>
void put_number_or_bound(W& w, const std::optional<SlotWire>& wire, double value) {
    // The two forms carry no tag: an unwired 0.5 comes out as the bare number 0.5, a wired one as
    // an object with wire and baked 0.5. The readers tell them apart by JSON type alone.
    if (!wire) {
        w.f64(value);
        return;
    }
    w.begin_object();
    w.key("wire");
    w.string(wire->to_wire_string());
    w.key("baked");
    w.f64(value);
    w.end_object();
}

// An empty node means the graph input and gives the bare string "graph_input"; node 7 gives
// {"node": 7}. source_from_json matches these same spellings, so both sides have to change
// together.
template <class W>
void put(W& w, const Source& source) {
    if (!source.node) {
        w.string("graph_input");
        return;
    }
    w.begin_object();
    w.key("node");
    w.u64(source.node->value);
    w.end_object();
}

// Same scheme as Source: no param name gives "audio", a name such as freq gives {"param": "freq"}.
// inlet_from_json depends on both spellings.
template <class W>
void put(W& w, const Inlet& inlet) {
    if (!inlet.param) {
        w.string("audio");
        return;
    }
    w.begin_object();
    w.key("param");
    w.string(*inlet.param);
    w.end_object();
}

// The amount is written even when it equals the default, although kEdgeFields lets a reader do
// without it.
template <class W>
void put(W& w, const Edge& edge) {
    w.begin_object();
    w.key("from");
    put(w, edge.from);
    w.key("to");
    w.u64(edge.to.value);
    w.key("inlet");
    put(w, edge.inlet);
    w.key("amount");
    put_number_or_bound(w, edge.amount.wire(), edge.amount.stored());
    w.end_object();
}

// id and op are written unconditionally; the other members appear when they hold something beyond
// the empty or enabled state. Each member that can be left out here must stay marked defaulted in
// kNodeFields, or a plain node would no longer read back.
template <class W>
void put(W& w, const Node& node) {
    w.begin_object();
    w.key("id");
    w.u64(node.id.value);
    w.key("op");
    w.string(node.op.name());
    // Both maps are ordered by name, so the members come out in byte order.
    if (!node.args.empty()) {
        w.key("args");
        w.begin_object();
        for (const auto& [key, state] : node.args) {
            w.key(key.name());
            put_number_or_bound(w, state.wire, state.value);
        }
        w.end_object();
    }
    if (!node.struct_params.empty()) {
        w.key("struct_params");
        w.begin_object();
        for (const auto& [key, value] : node.struct_params) {
            w.key(key.name());
            w.value(value.to_json());
        }
        w.end_object();
    }
    if (node.name) {
        w.key("name");
        w.string(*node.name);
    }
    // Written as false or not at all, so in this format a missing enabled member stands for an
    // enabled node.
    if (!node.enabled) {
        w.key("enabled");
        w.boolean(false);
    }
    w.end_object();
}

// An empty label or target list is left out, but default is written even at 0. Targets have no put
// overload of their own; their objects are built inline and must match kTargetFields.
template <class W>
void put(W& w, const ControlPort& port) {
    w.begin_object();
    w.key("name");
    w.string(port.name.value);
    if (port.label) {
        w.key("label");
        w.string(*port.label);
    }
    if (!port.targets.empty()) {
        w.key("targets");
        w.begin_array();
        for (const PortTarget& t : port.targets) {
            w.begin_object();
            w.key("node");
            w.u64(t.node.value);
            w.key("arg");
            w.string(t.arg.value);
            w.end_object();
        }
        w.end_array();
    }
    w.key("default");
    w.f64(port.default_value);
    w.end_object();
}

// Declared ahead because the two writers call each other: a rack writes its body, which is a
// graph, and a graph writes its racks.
template <class W>
void put(W& w, const NodeGraph& graph);

template <class W>
void put(W& w, const Rack& rack) {
    w.begin_object();
    w.key("id");
    w.u64(rack.id.value);
    if (rack.name) {
        w.key("name");
        w.string(*rack.name);
    }
    w.key("body");
    put(w, rack.body);
    if (!rack.ports.empty()) {
        w.key("ports");
        w.begin_array();
        for (const ControlPort& p : rack.ports) put(w, p);
        w.end_array();
    }
    if (!rack.enabled) {
        w.key("enabled");
        w.boolean(false);
    }
    w.end_object();
}

// nodes and edges are written even when empty, since kGraphFields does not mark them defaulted.
// racks and next_id are left out when there is nothing to store.
template <class W>
void put(W& w, const NodeGraph& graph) {
    w.begin_object();
    w.key("nodes");
    w.begin_array();
    for (const Node& n : graph.nodes) put(w, n);
    w.end_array();
    w.key("edges");
    w.begin_array();
    for (const Edge& e : graph.edges) put(w, e);
    w.end_array();
    w.key("output");
    // A graph without an output gets an explicit null instead of losing the key; read_output wraps
    // the id reader in optional_of to take that null back.
    if (graph.output) {
        w.u64(graph.output->value);
    } else {
        w.null();
    }
    if (!graph.racks.empty()) {
        w.key("racks");
        w.begin_array();
        for (const Rack& r : graph.racks) put(w, r);
        w.end_array();
    }
    if (graph.next_id) {
        w.key("next_id");
        w.u64(*graph.next_id);
    }
    w.end_object();
}

// Builds the value form of a record by running its put overload on a ValueWriter. It needs a put
// overload for T, so ArgState and ModAmount, which have none, call put_number_or_bound directly.
template <class T>
json::Value value_of(const T& record) {
    json::ValueWriter w;
    put(w, record);
    return w.take();
}

}  // namespace

json::Value to_json(const ArgState& state) {
    json::ValueWriter w;
    put_number_or_bound(w, state.wire, state.value);
    return w.take();
}

json::Value to_json(const ModAmount& amount) {
    json::ValueWriter w;
    put_number_or_bound(w, amount.wire(), amount.stored());
    return w.take();
}

json::Value to_json(const Edge& edge) { return value_of(edge); }
json::Value to_json(const Node& node) { return value_of(node); }
json::Value to_json(const NodeGraph& graph) { return value_of(graph); }
json::Value to_json(const Source& source) { return value_of(source); }
json::Value to_json(const Inlet& inlet) { return value_of(inlet); }

void write_json(json::TextWriter& w, const NodeGraph& graph) { put(w, graph); }
void write_json(json::TextWriter& w, const Node& node) { put(w, node); }
void write_json(json::TextWriter& w, const Edge& edge) { put(w, edge); }
void write_json(json::TextWriter& w, const ArgState& state) { put_number_or_bound(w, state.wire, state.value); }
void write_json(json::TextWriter& w, const ModAmount& amount) {
    put_number_or_bound(w, amount.wire(), amount.stored());
}
void write_json(json::TextWriter& w, const Source& source) { put(w, source); }
void write_json(json::TextWriter& w, const Inlet& inlet) { put(w, inlet); }
void write_json(json::TextWriter& w, const ControlPort& port) { put(w, port); }
void write_json(json::TextWriter& w, const Rack& rack) { put(w, rack); }
json::Value to_json(const ControlPort& port) { return value_of(port); }
json::Value to_json(const Rack& rack) { return value_of(rack); }

std::string to_json_text(const NodeGraph& graph) {
    std::string out;
    json::TextWriter w(out);
    put(w, graph);
    return out;
}

// ------------------------------------------------------------------ reading

namespace {

json::Result<NodeId> read_node_id(json::Value&& v) {
    // Ids are read as 32-bit numbers even though the writers pass them to u64, so a value outside
    // that range is an error here and is not cut down to fit.
    auto id = json::u32_from_value(v);
    if (!id) return std::unexpected(id.error());
    return NodeId{*id};
}

// The bound form shared by argument values and edge amounts.
struct BoundWire {
    // A starting value for the record reader to overwrite. Slot 0 serves because a HostSlot comes
    // from from_index, whose result is dereferenced here and so must exist for index 0.
    SlotWire wire{*HostSlot::from_index(0), 0};
    double baked = 0.0;
};
// Neither member is marked defaulted: a wire without its baked number, or the reverse, does not
// count as the bound form.
constexpr json::Field<BoundWire> kBoundFields[] = {
    json::field<&BoundWire::wire>("wire"),
    json::field<&BoundWire::baked>("baked"),
};
constexpr json::Record<BoundWire> kBound{"BoundWire", kBoundFields};

// Only the object form: an array is neither of the two untagged forms.
json::Result<BoundWire> read_bound(const json::Value& v) {
    // This message does not reach the user, since both callers replace a failure with their own
    // untagged mismatch. The clone is needed because read_record consumes its input while v is
    // const.
    if (!v.is_object()) return json::fail("not a bound form");
    return json::read_record(kBound, v.clone());
}

}  // namespace

// Tries the number first, then the bound object. 0.5 gives value 0.5 with no wire; an object with
// baked 0.5 gives the same value plus its wire. Anything else, including an object with one bad
// member, ends in the same mismatch error, so the detail of what failed is dropped.
json::Result<ArgState> arg_state_from_json(const json::Value& v) {
    if (v.is_number()) return ArgState{v.as_f64(), std::nullopt};
    if (auto b = read_bound(v)) return ArgState{b->baked, b->wire};
    return std::unexpected(json::untagged_mismatch("ArgStateWire"));
}

// Follows the same two steps as arg_state_from_json, but builds through the raw constructors with
// the number as it was read; no range is checked here.
json::Result<ModAmount> mod_amount_from_json(const json::Value& v) {
    if (v.is_number()) return ModAmount::fixed_raw(v.as_f64());
    if (auto b = read_bound(v)) return ModAmount::bound_raw(b->wire, b->baked);
    return std::unexpected(json::untagged_mismatch("ModAmount"));
}

json::Result<Source> source_from_json(json::Value v) {
    // The order matters: the index that read_external_enum returns is a position in this array,
    // and the code below takes 0 for graph_input and the rest for node.
    static constexpr std::array<std::string_view, 2> names{"graph_input", "node"};
    auto variant = json::read_external_enum(names, std::move(v));
    if (!variant) return std::unexpected(variant.error());
    if (variant->index == 0) {
        if (auto st = json::expect_unit_content(variant->content); !st) return std::unexpected(st.error());
        return Source::graph_input();
    }
    // The node variant carries the id as its content: {"node": 7} leaves 7, which read_node_id
    // turns into NodeId 7 for Source::from.
    auto content = json::newtype_variant_content(std::move(variant->content));
    if (!content) return std::unexpected(content.error());
    auto id = read_node_id(std::move(*content));
    if (!id) return std::unexpected(id.error());
    return Source::from(*id);
}

// Mirrors source_from_json with a string as the second variant's content. The param name is taken
// as given; whether the target's op has such an argument is not looked at here.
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

// The field tables take readers with a json::Value&& parameter, while the public functions take a
// value or a const reference. These wrappers bridge the signatures so that both entry points share
// one implementation.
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
// Wraps a plain JSON string in its own name type. An empty string passes here, as it does in
// read_port_name.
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

// from, to and inlet must be present; an edge without an amount still reads. Fields without a
// reader function as second template argument use the json library's own conversion for their
// type.
constexpr json::Field<Edge> kEdgeFields[] = {
    json::field<&Edge::from, read_source>("from"),
    json::field<&Edge::to, read_node_id>("to"),
    json::field<&Edge::inlet, read_inlet>("inlet"),
    json::field<&Edge::amount, read_amount>("amount").defaulted(),
};
constexpr json::Record<Edge> kEdge{"Edge", kEdgeFields};

// The table describes NodeWire, not Node, because op is still a plain field at this stage.
// read_node turns the result into a Node.
constexpr json::Field<NodeWire> kNodeFields[] = {
    json::field<&NodeWire::id, read_node_id>("id"),
    json::field<&NodeWire::op>("op"),
    json::field<&NodeWire::args, read_args>("args").defaulted(),
    json::field<&NodeWire::struct_params>("struct_params").defaulted(),
    json::field<&NodeWire::name>("name").defaulted(),
    json::field<&NodeWire::enabled>("enabled").defaulted(),
};
constexpr json::Record<NodeWire> kNode{"NodeWire", kNodeFields};

// Works in two stages: read_record checks the JSON shape, then Node::from_wire decides whether the
// content makes a valid node. The second stage reports its error in another form, so it is wrapped
// again with json::fail.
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

// A port needs just its name. The key is default while the member is default_value, since default
// is a C++ keyword.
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

// Declared ahead to close a cycle: read_graph_at uses kGraph, whose racks field leads through
// kRack to read_body, which calls read_graph_at again.
json::Result<NodeGraph> read_graph_at(json::Value&& v, int depth);

// Rack bodies are graphs; the nesting depth travels with the read so that a
// deeply nested document ends in an error, not a deep recursion.
thread_local int t_rack_depth = 0;

// A field reader receives nothing but the value, so the depth of the enclosing graph comes from
// the thread-local. The top graph is read at depth 0, the bodies of its racks at 1, and racks
// inside those at 2.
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

// nodes and edges are required, even as empty lists, while output, racks and next_id may be
// missing. An absent next_id stays distinguishable from a stored one, and check_ids leaves it
// unset.
constexpr json::Field<NodeGraph> kGraphFields[] = {
    json::field<&NodeGraph::nodes, read_nodes>("nodes"),
    json::field<&NodeGraph::edges, read_edges>("edges"),
    json::field<&NodeGraph::output, read_output>("output").defaulted(),
    json::field<&NodeGraph::racks, read_racks>("racks").defaulted(),
    json::field<&NodeGraph::next_id>("next_id").defaulted(),
};
constexpr json::Record<NodeGraph> kGraph{"NodeGraph", kGraphFields};

// The limit is tested before the body is read, so the recursion stops at the first level beyond
// it. A depth equal to kMaxRackNesting is still accepted.
json::Result<NodeGraph> read_graph_at(json::Value&& v, int depth) {
    if (depth > kMaxRackNesting)
        return json::fail(fmt::format("racks nest more than {} levels deep", kMaxRackNesting));
    // The old depth has to come back before the next sibling is read. With two racks side by side
    // at the top, the first body sets the depth to 1; without the restore, the second body would
    // be read at 2. Errors are returned as values, so the restore also runs after a failed read.
    const int saved = t_rack_depth;
    t_rack_depth = depth;
    auto graph = json::read_record(kGraph, std::move(v));
    t_rack_depth = saved;
    return graph;
}

// Every id of the graph at any depth, nodes and racks alike.
void collect_ids(const NodeGraph& g, std::vector<NodeId>& out) {
    // Duplicates are kept on purpose: check_ids finds them by inserting this list into a set.
    for (const Node& n : g.nodes) out.push_back(n.id);
    for (const Rack& r : g.racks) {
        out.push_back(r.id);
        collect_ids(r.body, out);
    }
}

// Rack bodies keep their own counters unset: ids come from the top level.
json::Status check_ids(NodeGraph& g) {
    // Gathers the ids of the whole tree first, because uniqueness holds across levels: a node in a
    // rack body may not reuse the id of a top-level node or of a rack.
    std::vector<NodeId> ids;
    collect_ids(g, ids);
    std::set<NodeId> seen;
    std::optional<NodeId> duplicate;
    for (const NodeId id : ids) {
        // Keeps the smallest repeated id, so the message does not depend on the order of nodes in
        // the document. For 5, 3, 5, 3 the first repeat is 5, then 3 replaces it, and the error
        // names 3.
        if (!seen.insert(id).second && (!duplicate || id < *duplicate)) duplicate = id;
    }
    if (duplicate)
        return json::fail(fmt::format(
            "node id {} is used more than once (ids must be unique across nodes, racks and rack bodies)",
            to_string(*duplicate)));
    // A stored counter that is too low is raised, not refused. With 9 as the largest id, next_id 4
    // becomes 10, while 10 or more is kept. The set is sorted, so rbegin is the largest id. If
    // that is already the 32-bit maximum, adding one would wrap to 0, so this case is an error.
    if (g.next_id && !seen.empty() && *g.next_id <= seen.rbegin()->value) {
        if (seen.rbegin()->value == std::numeric_limits<std::uint32_t>::max())
            return json::fail(fmt::format("next_id {} is not above the largest id in use, {}", *g.next_id,
                                          to_string(*seen.rbegin())));
        g.next_id = seen.rbegin()->value + 1;
    }
    return {};
}

// Parallel routes of a written graph come together at every level, as its edits keep them.
void merge_levels(NodeGraph& g) {
    // Handles this level, then descends into the rack bodies, whose edges are separate lists that
    // one call does not reach.
    merge_parallel_routes(g);
    for (Rack& r : g.racks) merge_levels(r.body);
}

}  // namespace

// Reads one edge on its own. There is no graph at hand, so neither the ids nor parallel routes are
// considered.
json::Result<Edge> edge_from_json(json::Value value) { return json::read_record(kEdge, std::move(value)); }

// The order is read, check, merge. A failed id check returns before the merge, and check_ids may
// change next_id in the graph that is returned. Callers therefore get a graph that can differ from
// the document in its counter and its edges.
json::Result<NodeGraph> graph_from_json(json::Value value) {
    auto graph = read_graph_at(std::move(value), 0);
    if (!graph) return graph;
    if (auto st = check_ids(*graph); !st) return std::unexpected(st.error());
    merge_levels(*graph);
    return graph;
}

// A syntax error is reported with the parser's message; from there on the text takes the same path
// as an already parsed value.
json::Result<NodeGraph> graph_from_json_text(std::string_view text) {
    auto value = json::parse(text);
    if (!value) return json::fail(value.error().message());
    return graph_from_json(std::move(*value));
}

}  // namespace kivel::node_graph
