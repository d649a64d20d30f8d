/*
 * Checks racks and expands them into a graph with one level, keeping node ids unchanged. The check
 * gathers every problem it finds, while the expansion stops at its first error. Expansion first
 * swaps bypassed racks for pass-through nodes and starts over; it then copies the nodes, routes
 * level edges past the rack borders, joins the collected audio feeds to the body edges, and writes
 * the defaults of undriven ports. A rack used as a source is replaced by its body output
 * throughout.
 */
#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kivel/node_graph/rack.hpp"

namespace kivel::node_graph {

namespace {

// First element with each id, so that lookups over a level cost O(1) instead
// of a scan per edge, port or target.
template <typename T>
class FirstById {
public:
    // Keeps pointers to the items, so the vector must outlive the index and must not grow or
    // shrink meanwhile.
    explicit FirstById(const std::vector<T>& items) {
        by_id_.reserve(items.size());
        for (const T& item : items) by_id_.try_emplace(item.id.value, &item);
    }
    const T* find(NodeId id) const {
        const auto it = by_id_.find(id.value);
        return it == by_id_.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<std::uint32_t, const T*> by_id_;
};

using RackIndex = FirstById<Rack>;
using NodeIndex = FirstById<Node>;

// A null rack and a rack without an output give the same diagnostic, so callers can pass a failed
// lookup straight in.
std::expected<NodeId, GraphDiagnostic> body_output_of(const Rack* rack, NodeId id) {
    if (rack && rack->body.output) return *rack->body.output;
    return std::unexpected(GraphDiagnostic::rack_output_missing(id));
}

// A source naming a rack stands for that rack's body output.
std::expected<Source, GraphDiagnostic> through_rack(const RackIndex& racks, const Source& s) {
    // The graph input and plain nodes come back unchanged. One step is enough when racks are not
    // nested.
    if (!s.node) return s;
    const Rack* rack = racks.find(*s.node);
    if (!rack) return s;
    auto out = body_output_of(rack, *s.node);
    if (!out) return std::unexpected(out.error());
    return Source::from(*out);
}

// Gives one entry per audio edge in edge order, so a source wired twice appears twice. The first
// rack without an output ends the search with an error.
std::expected<std::vector<Source>, GraphDiagnostic> audio_sources_through(const NodeGraph& graph,
                                                                          const RackIndex& racks, NodeId node) {
    std::vector<Source> out;
    for (const Edge& e : graph.edges) {
        if (e.to != node || !e.inlet.is_audio()) continue;
        auto s = through_rack(racks, e.from);
        if (!s) return std::unexpected(s.error());
        out.push_back(*s);
    }
    return out;
}

}  // namespace

std::expected<NodeId, GraphDiagnostic> rack_body_output(const std::vector<Rack>& racks, NodeId rack) {
    const auto it = std::find_if(racks.begin(), racks.end(), [&](const Rack& r) { return r.id == rack; });
    return body_output_of(it == racks.end() ? nullptr : &*it, rack);
}

// Keeps going after each problem, so one call can report several faults of the same rack.
std::vector<GraphDiagnostic> check_racks(const NodeGraph& graph) {
    std::vector<GraphDiagnostic> out;
    for (const Rack& r : graph.racks) {
        if (!r.body.racks.empty()) out.push_back(GraphDiagnostic::rack_nested(r.id));
        const NodeIndex body(r.body.nodes);
        std::set<std::string_view> names;
        for (const ControlPort& port : r.ports) {
            // The name views point into the rack's ports, which stay unchanged here. Three ports
            // with one name give two diagnostics, one for each repeat.
            if (!names.insert(port.name.value).second)
                out.push_back(GraphDiagnostic::rack_duplicate_port(r.id, port.name.value));
            for (const PortTarget& t : port.targets) {
                const Node* n = body.find(t.node);
                if (!n || !n->op->arg(t.arg.value))
                    out.push_back(
                        GraphDiagnostic::rack_port_target_missing(r.id, port.name.value, t.node, t.arg.value));
            }
        }
    }
    const RackIndex racks(graph.racks);
    const NodeIndex nodes(graph.nodes);
    for (const Edge& e : graph.edges) {
        if (e.from.node && !nodes.find(*e.from.node) && !racks.find(*e.from.node))
            out.push_back(GraphDiagnostic::edge_from_missing(*e.from.node, e.to));
        // Parameters of plain nodes are not checked here; parameters on a rack must name one of
        // its ports. Audio into a rack needs no port.
        if (nodes.find(e.to)) continue;
        if (const Rack* r = racks.find(e.to)) {
            if (e.inlet.param && !r->port(*e.inlet.param))
                out.push_back(GraphDiagnostic::rack_port_unknown(r->id, *e.inlet.param));
        } else {
            out.push_back(GraphDiagnostic::edge_to_missing(e.to));
        }
    }
    // A rack may lack a body output as long as nothing listens to it. Collecting the ids in a set
    // reports each rack once, however many edges read it.
    std::set<NodeId> used_as_source;
    for (const Edge& e : graph.edges)
        if (e.from.node && racks.find(*e.from.node)) used_as_source.insert(*e.from.node);
    if (graph.output && racks.find(*graph.output)) used_as_source.insert(*graph.output);
    for (const Rack& r : graph.racks)
        if (used_as_source.contains(r.id) && !r.body.output)
            out.push_back(GraphDiagnostic::rack_output_missing(r.id));
    return out;
}

std::expected<std::vector<Source>, GraphDiagnostic> audio_sources_through_racks(const NodeGraph& graph,
                                                                                NodeId node) {
    return audio_sources_through(graph, RackIndex(graph.racks), node);
}

std::expected<NodeGraph, GraphDiagnostic> flatten_racks(const NodeGraph& graph) {
    // Also ends the second call made for bypassed racks when none were enabled.
    if (graph.racks.empty()) return graph;

    const RackIndex racks(graph.racks);
    const bool any_bypassed = std::any_of(graph.racks.begin(), graph.racks.end(), [](const Rack& r) { return !r.enabled; });
    if (any_bypassed) {
        // A bypassed rack becomes a pass-through under its own id.
        const auto pass = Op::from_name("pass");
        if (!pass) return std::unexpected(GraphDiagnostic::net_assembly_error("`pass` is a catalog op"));
        // The racks index points into the original graph, so it can still be asked about bypassed
        // racks after they are erased from the copy.
        NodeGraph copy = graph;
        std::erase_if(copy.racks, [](const Rack& r) { return !r.enabled; });
        // Modulation into a bypassed rack is dropped, as the node that replaces it has none of its
        // ports. Audio edges stay and reach that node.
        std::erase_if(copy.edges, [&](const Edge& e) {
            const Rack* r = racks.find(e.to);
            return e.inlet.param && r && !r->enabled;
        });
        // Taking the rack's id lets edges and a graph output that named the rack find the new node
        // without being rewritten.
        for (const Rack& r : graph.racks)
            if (!r.enabled) copy.nodes.push_back(Node{r.id, *pass, {}, {}, r.name, true});
        // The copy holds enabled racks only, so this recursion goes one level deep.
        return flatten_racks(copy);
    }

    for (const Rack& r : graph.racks)
        if (!r.body.racks.empty()) return std::unexpected(GraphDiagnostic::rack_nested(r.id));

    NodeGraph flat;
    flat.nodes = graph.nodes;
    for (const Rack& r : graph.racks) flat.nodes.insert(flat.nodes.end(), r.body.nodes.begin(), r.body.nodes.end());

    // Ports with at least one incoming edge, by rack and port name; their defaults must not be
    // written below.
    std::set<std::pair<NodeId, std::string>> driven;
    for (const Edge& e : graph.edges)
        if (e.inlet.param && racks.find(e.to)) driven.emplace(e.to, *e.inlet.param);

    // Audio edges into each rack, gathered once for the body edges below.
    std::unordered_map<std::uint32_t, std::vector<Source>> rack_feeds;
    for (const Edge& e : graph.edges) {
        auto from = through_rack(racks, e.from);
        if (!from) return std::unexpected(from.error());
        const Rack* target = racks.find(e.to);
        if (!target) {
            Edge copy = e;
            copy.from = *from;
            flat.edges.push_back(std::move(copy));
        } else if (e.inlet.param) {
            // A modulation edge is repeated for each target with its own amount. If port "tone" of
            // rack 10 drives "cutoff" on nodes 5 and 6, the edge 3 -> 10 "tone" becomes 3 -> 5 and
            // 3 -> 6.
            if (const ControlPort* port = target->port(*e.inlet.param))
                for (const PortTarget& t : port->targets)
                    flat.edges.push_back(Edge{*from, t.node, Inlet::named(t.arg.value), e.amount});
        } else {
            rack_feeds[e.to.value].push_back(*from);
        }
    }

    for (const Rack& r : graph.racks) {
        const auto it = rack_feeds.find(r.id.value);
        const bool fed = it != rack_feeds.end() && !it->second.empty();
        for (const Edge& e : r.body.edges) {
            // Edges between body nodes are copied as they are. In a rack without audio feeds,
            // edges from the body's input stay on the graph input.
            if (e.from.node || !fed) {
                flat.edges.push_back(e);
                continue;
            }
            // Two feeds and two body edges from the input give four edges, each keeping the inlet
            // and amount of the body edge.
            for (const Source& s : it->second) {
                Edge copy = e;
                copy.from = s;
                flat.edges.push_back(std::move(copy));
            }
        }
    }

    std::unordered_map<std::uint32_t, std::size_t> node_at;
    node_at.reserve(flat.nodes.size());
    // Positions are into flat.nodes, because defaults must land on the copies and not on the
    // caller's nodes. No nodes are added after this.
    for (std::size_t i = 0; i < flat.nodes.size(); ++i) node_at.try_emplace(flat.nodes[i].id.value, i);
    for (const Rack& r : graph.racks) {
        for (const ControlPort& port : r.ports) {
            if (driven.contains({r.id, port.name.value})) continue;
            for (const PortTarget& t : port.targets) {
                const auto at = node_at.find(t.node.value);
                if (at == node_at.end()) continue;
                Node& node = flat.nodes[at->second];
                const ArgSpec* spec = node.op->arg(t.arg.value);
                if (!spec) continue;
                auto& args = node.args;
                auto existing = args.find(ArgKey{spec});
                // An argument with a wire is kept, since the write below would replace its whole
                // state.
                if (existing != args.end() && existing->second.wire) continue;
                // The port default wins over the value stored on the node: a stored 200 under an
                // undriven port with default 800 plays 800. If two undriven ports share a target,
                // the later one decides.
                args.insert_or_assign(ArgKey{spec}, ArgState{port.default_value, std::nullopt});
            }
        }
    }

    // A graph output that names a rack has to be moved to a node, since no racks are left in the
    // flat graph.
    if (graph.output && racks.find(*graph.output)) {
        auto out = body_output_of(racks.find(*graph.output), *graph.output);
        if (!out) return std::unexpected(out.error());
        flat.output = *out;
    } else {
        flat.output = graph.output;
    }
    return flat;
}

}  // namespace kivel::node_graph
