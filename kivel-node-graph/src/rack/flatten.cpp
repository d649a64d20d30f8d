#include <algorithm>
#include <set>

#include "kivel/node_graph/rack.hpp"

namespace kivel::node_graph {

std::expected<NodeId, GraphDiagnostic> rack_body_output(const std::vector<Rack>& racks, NodeId rack) {
    for (const Rack& r : racks) {
        if (r.id != rack) continue;
        if (r.body.output) return *r.body.output;
        break;
    }
    return std::unexpected(GraphDiagnostic::rack_output_missing(rack));
}

std::vector<GraphDiagnostic> check_racks(const NodeGraph& graph) {
    std::vector<GraphDiagnostic> out;
    for (const Rack& r : graph.racks) {
        if (!r.body.racks.empty()) out.push_back(GraphDiagnostic::rack_nested(r.id));
        for (std::size_t i = 0; i < r.ports.size(); ++i) {
            const ControlPort& port = r.ports[i];
            const bool repeated = std::any_of(r.ports.begin(), r.ports.begin() + static_cast<std::ptrdiff_t>(i),
                                              [&](const ControlPort& p) { return p.name == port.name; });
            if (repeated) out.push_back(GraphDiagnostic::rack_duplicate_port(r.id, port.name.value));
            for (const PortTarget& t : port.targets) {
                const Node* n = r.body.node(t.node);
                if (!n || !n->op->arg(t.arg.value))
                    out.push_back(
                        GraphDiagnostic::rack_port_target_missing(r.id, port.name.value, t.node, t.arg.value));
            }
        }
    }
    for (const Edge& e : graph.edges) {
        if (e.from.node && !graph.has_id(*e.from.node))
            out.push_back(GraphDiagnostic::edge_from_missing(*e.from.node, e.to));
        if (graph.has_node(e.to)) continue;
        if (const Rack* r = graph.rack(e.to)) {
            if (e.inlet.param && !r->port(*e.inlet.param))
                out.push_back(GraphDiagnostic::rack_port_unknown(r->id, *e.inlet.param));
        } else {
            out.push_back(GraphDiagnostic::edge_to_missing(e.to));
        }
    }
    std::set<NodeId> used_as_source;
    for (const Edge& e : graph.edges)
        if (e.from.node && graph.rack(*e.from.node)) used_as_source.insert(*e.from.node);
    if (graph.output && graph.rack(*graph.output)) used_as_source.insert(*graph.output);
    for (const Rack& r : graph.racks)
        if (used_as_source.contains(r.id) && !r.body.output)
            out.push_back(GraphDiagnostic::rack_output_missing(r.id));
    return out;
}

namespace {

// A source naming a rack stands for that rack's body output.
std::expected<Source, GraphDiagnostic> through_rack(const NodeGraph& graph, const Source& s) {
    if (!s.node || !graph.rack(*s.node)) return s;
    auto out = rack_body_output(graph.racks, *s.node);
    if (!out) return std::unexpected(out.error());
    return Source::from(*out);
}

}  // namespace

std::expected<std::vector<Source>, GraphDiagnostic> audio_sources_through_racks(const NodeGraph& graph,
                                                                                NodeId node) {
    std::vector<Source> out;
    for (const Edge& e : graph.edges) {
        if (e.to != node || !e.inlet.is_audio()) continue;
        auto s = through_rack(graph, e.from);
        if (!s) return std::unexpected(s.error());
        out.push_back(*s);
    }
    return out;
}

std::expected<NodeGraph, GraphDiagnostic> flatten_racks(const NodeGraph& graph) {
    if (graph.racks.empty()) return graph;

    const bool any_bypassed = std::any_of(graph.racks.begin(), graph.racks.end(), [](const Rack& r) { return !r.enabled; });
    if (any_bypassed) {
        // A bypassed rack becomes a pass-through under its own id.
        const auto pass = Op::from_name("pass");
        if (!pass) return std::unexpected(GraphDiagnostic::net_assembly_error("`pass` is a catalog op"));
        NodeGraph copy = graph;
        std::erase_if(copy.racks, [](const Rack& r) { return !r.enabled; });
        std::erase_if(copy.edges, [&](const Edge& e) {
            const Rack* r = graph.rack(e.to);
            return e.inlet.param && r && !r->enabled;
        });
        for (const Rack& r : graph.racks)
            if (!r.enabled) copy.nodes.push_back(Node{r.id, *pass, {}, {}, r.name, true});
        return flatten_racks(copy);
    }

    for (const Rack& r : graph.racks)
        if (!r.body.racks.empty()) return std::unexpected(GraphDiagnostic::rack_nested(r.id));

    NodeGraph flat;
    flat.nodes = graph.nodes;
    for (const Rack& r : graph.racks) flat.nodes.insert(flat.nodes.end(), r.body.nodes.begin(), r.body.nodes.end());

    std::set<std::pair<NodeId, std::string>> driven;
    for (const Edge& e : graph.edges)
        if (e.inlet.param && graph.rack(e.to)) driven.emplace(e.to, *e.inlet.param);

    for (const Edge& e : graph.edges) {
        auto from = through_rack(graph, e.from);
        if (!from) return std::unexpected(from.error());
        const Rack* target = graph.rack(e.to);
        if (!target) {
            Edge copy = e;
            copy.from = *from;
            flat.edges.push_back(std::move(copy));
        } else if (e.inlet.param) {
            if (const ControlPort* port = target->port(*e.inlet.param))
                for (const PortTarget& t : port->targets)
                    flat.edges.push_back(Edge{*from, t.node, Inlet::named(t.arg.value), e.amount});
        }
    }

    for (const Rack& r : graph.racks) {
        const auto external = audio_sources_through_racks(graph, r.id);
        if (!external) return std::unexpected(external.error());
        for (const Edge& e : r.body.edges) {
            if (e.from.node || external->empty()) {
                flat.edges.push_back(e);
                continue;
            }
            for (const Source& s : *external) {
                Edge copy = e;
                copy.from = s;
                flat.edges.push_back(std::move(copy));
            }
        }
    }

    for (const Rack& r : graph.racks) {
        for (const ControlPort& port : r.ports) {
            if (driven.contains({r.id, port.name.value})) continue;
            for (const PortTarget& t : port.targets) {
                auto it = std::find_if(flat.nodes.begin(), flat.nodes.end(), [&](const Node& n) { return n.id == t.node; });
                if (it == flat.nodes.end()) continue;
                const ArgSpec* spec = it->op->arg(t.arg.value);
                if (!spec) continue;
                auto& args = it->args;
                auto existing = args.find(ArgKey{spec});
                if (existing != args.end() && existing->second.wire) continue;
                args.insert_or_assign(ArgKey{spec}, ArgState{port.default_value, std::nullopt});
            }
        }
    }

    if (graph.output && graph.rack(*graph.output)) {
        auto out = rack_body_output(graph.racks, *graph.output);
        if (!out) return std::unexpected(out.error());
        flat.output = *out;
    } else {
        flat.output = graph.output;
    }
    return flat;
}

}  // namespace kivel::node_graph
