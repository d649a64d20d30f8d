/*
 * Moves a set of top-level nodes into a rack body and back out, rewriting the edges that cross the
 * border. Grouping turns crossing modulation into ports and squeezes audio through one entering
 * source and one leaving node. Detaching lifts the body back to the level but hands the port edges
 * to the caller, who must either pass them to restore_ports or append them to the graph again
 * before regrouping under the same id. Both directions move nodes and edges out of the graph as
 * they go, so refusals have to come before the first move.
 */
#include <algorithm>
#include <map>
#include <unordered_map>

#include "kivel/node_graph/rack.hpp"
#include "kivel/node_graph/routes.hpp"

namespace kivel::node_graph {

// Does not record its result, so a caller that needs several names must insert each one into taken
// before asking again. With taken holding "cutoff" and "cutoff_2", the base "cutoff" gives
// "cutoff_3".
std::string unique_name(std::string_view base, const std::set<std::string, std::less<>>& taken) {
    if (!taken.contains(base)) return std::string(base);
    // At most taken.size() + 1 candidates can be tried before one is free.
    for (std::size_t counter = 2;; ++counter) {
        std::string candidate = fmt::format("{}_{}", base, counter);
        if (!taken.contains(candidate)) return candidate;
    }
}

// The first list holds ports whose targets are all in nodes, the second those with at least one
// target outside. A port without targets lands in the first list, since all_of is true for an
// empty range.
std::pair<std::vector<ControlPort>, std::vector<ControlPort>> partition_ports(const std::vector<ControlPort>& ports,
                                                                             const std::set<NodeId>& nodes) {
    std::pair<std::vector<ControlPort>, std::vector<ControlPort>> out;
    for (const ControlPort& p : ports) {
        const bool inside = std::all_of(p.targets.begin(), p.targets.end(),
                                        [&](const PortTarget& t) { return nodes.contains(t.node); });
        (inside ? out.first : out.second).push_back(p);
    }
    return out;
}

namespace {

// A source without a node is the graph input and counts as outside any selection.
bool is_member(const std::set<NodeId>& members, const Source& s) { return s.node && members.contains(*s.node); }

}  // namespace

// The rack id comes from the caller and is not checked against ids in use. Edges already addressed
// to rack_id, as when a detached rack is regrouped, count as going outside because rack_id is not
// a member: they stay on the level unchanged when their source is outside too.
std::expected<void, RackSelectionError> group_into_rack(NodeGraph& graph, NodeId rack_id,
                                                        std::optional<std::string> name,
                                                        std::vector<ControlPort> ports,
                                                        const std::set<NodeId>& members, bool enabled) {
    // The checks and refusals below only look; the graph changes only once
    // none of them has refused.
    if (members.empty()) return std::unexpected(RackSelectionError::empty_selection());
    // First top-level node per id: one lookup per member instead of a scan.
    std::unordered_map<std::uint32_t, const Node*> level;
    level.reserve(graph.nodes.size());
    for (const Node& n : graph.nodes) level.try_emplace(n.id.value, &n);
    const auto node_of = [&level](NodeId id) -> const Node* {
        const auto it = level.find(id.value);
        return it == level.end() ? nullptr : it->second;
    };
    for (const NodeId id : members)
        if (!node_of(id)) return std::unexpected(RackSelectionError::not_a_leaf(id));

    std::set<std::string, std::less<>> taken;
    // Seeding with the incoming names keeps ports made below from clashing with those the rack
    // already has.
    for (const ControlPort& p : ports) taken.insert(p.name.value);

    // Ports made here for crossing-in modulation, by (member, parameter).
    std::map<std::pair<NodeId, std::string>, std::string> made;
    // Modulators that share a member and parameter share one port. Two edges into node 7 "cutoff"
    // make one port "cutoff", and an edge into node 8 "cutoff" then makes "cutoff_2".
    for (const Edge& e : graph.edges) {
        if (!e.inlet.param) continue;
        const bool from_inside = is_member(members, e.from);
        const bool to_inside = members.contains(e.to);
        if (!from_inside && to_inside) {
            auto key = std::make_pair(e.to, *e.inlet.param);
            if (made.contains(key)) continue;
            std::string port_name = unique_name(*e.inlet.param, taken);
            taken.insert(port_name);
            const Node* member = node_of(e.to);
            // The port starts from the value the member plays now, or 0.0 if it has none, because
            // an unfed port later writes its default over the target's argument.
            const double default_value = member ? member->arg_played(*e.inlet.param).value_or(0.0) : 0.0;
            ports.push_back(ControlPort{PortName{port_name}, std::nullopt,
                                        {PortTarget{e.to, ArgName{*e.inlet.param}}}, default_value});
            made.emplace(std::move(key), std::move(port_name));
        } else if (from_inside && !to_inside) {
            // Ports lead inward, so a member that modulates a node outside has no way through the
            // border.
            return std::unexpected(RackSelectionError::param_wire_crosses(e.to));
        }
    }

    // Distinct outside sources are counted, not edges: one source feeding three members is one
    // entry. The graph input counts as a source too, so it and an outside node together make two.
    std::vector<Source> entering;
    for (const Edge& e : graph.edges) {
        if (!e.inlet.is_audio() || is_member(members, e.from) || !members.contains(e.to)) continue;
        if (std::find(entering.begin(), entering.end(), e.from) == entering.end()) entering.push_back(e.from);
    }
    // The body has a single graph input, so two different sources could not be told apart inside
    // it.
    if (entering.size() >= 2) return std::unexpected(RackSelectionError::ambiguous_boundary(false));

    std::vector<NodeId> leaving;
    for (const Edge& e : graph.edges) {
        if (!e.inlet.is_audio() || !is_member(members, e.from) || members.contains(e.to)) continue;
        if (std::find(leaving.begin(), leaving.end(), *e.from.node) == leaving.end()) leaving.push_back(*e.from.node);
    }
    // The graph output is heard from outside even without an edge. If member 5 feeds an outside
    // node while member 6 is the output, two nodes leave and the selection is refused.
    if (graph.output && members.contains(*graph.output) &&
        std::find(leaving.begin(), leaving.end(), *graph.output) == leaving.end())
        leaving.push_back(*graph.output);
    if (leaving.size() >= 2) return std::unexpected(RackSelectionError::ambiguous_boundary(true));

    // This matters for ports passed in by the caller; those made above already target members.
    for (const ControlPort& p : ports)
        for (const PortTarget& t : p.targets)
            if (!members.contains(t.node))
                return std::unexpected(RackSelectionError::port_target_unresolved(t.node, t.arg.value));

    // No refusal may be added below this point, because the edges and nodes of the graph are moved
    // out from here on.
    NodeGraph body;
    if (!leaving.empty()) body.output = leaving.front();
    std::vector<Edge> level_edges;
    for (Edge& e : graph.edges) {
        const bool from_inside = is_member(members, e.from);
        const bool to_inside = members.contains(e.to);
        if (from_inside && to_inside) {
            body.edges.push_back(std::move(e));
        } else if (from_inside) {
            // At most one member leaves, so the rack id stands for it without ambiguity. Parameter
            // edges of this kind were refused above.
            e.from = Source::from(rack_id);
            level_edges.push_back(std::move(e));
        } else if (to_inside && e.inlet.param) {
            // The lookup needs the old target and parameter, so it must come before both are
            // overwritten. An edge 3 -> 8 "cutoff" becomes 3 -> rack_id "cutoff_2".
            const auto it = made.find({e.to, *e.inlet.param});
            if (it != made.end()) e.inlet = Inlet::named(it->second);
            e.to = rack_id;
            level_edges.push_back(std::move(e));
        } else if (to_inside) {
            // The body edge keeps its own amount and reads the graph input instead. The real
            // source is remembered in entering and joined to the rack once, after the loop, with
            // amount 1.0 so that the signal is not scaled twice.
            e.from = Source::graph_input();
            body.edges.push_back(std::move(e));
        } else {
            level_edges.push_back(std::move(e));
        }
    }
    if (entering.size() == 1)
        level_edges.push_back(Edge{entering.front(), rack_id, Inlet::audio(), ModAmount::new_clamped(1.0)});
    graph.edges = std::move(level_edges);

    std::vector<Node> level_nodes;
    // The pointers in level refer to the nodes being moved here and must not be used any more.
    for (Node& n : graph.nodes) (members.contains(n.id) ? body.nodes : level_nodes).push_back(std::move(n));
    graph.nodes = std::move(level_nodes);
    // body.output already names the old output node, since an output among the members is the one
    // entry in leaving.
    if (graph.output && members.contains(*graph.output)) graph.output = rack_id;

    graph.racks.push_back(Rack{rack_id, std::move(name), std::move(body), std::move(ports), enabled});
    return {};
}

// If the rack is not found the graph is unchanged. On success its nodes are back on the level and
// members lists their ids, ready for regrouping.
std::expected<DetachedRack, RackSelectionError> detach_rack(NodeGraph& graph, NodeId rack_id) {
    const auto it = std::find_if(graph.racks.begin(), graph.racks.end(), [&](const Rack& r) { return r.id == rack_id; });
    if (it == graph.racks.end()) return std::unexpected(RackSelectionError::no_rack(rack_id));
    Rack rack = std::move(*it);
    graph.racks.erase(it);

    // Must be read before the edge loop, which drops the audio edges into the rack.
    const std::vector<Source> feeding = graph.audio_sources(rack_id);

    DetachedRack out;
    std::vector<Edge> level_edges;
    for (Edge& e : graph.edges) {
        if (e.to == rack_id && e.inlet.param) {
            out.port_edges.push_back(std::move(e));
        } else if (e.to == rack_id) {
            continue;
        } else {
            // Listeners of the rack now read the body node that produced its output.
            if (e.from.node == rack_id && rack.body.output) e.from = Source::from(*rack.body.output);
            level_edges.push_back(std::move(e));
        }
    }
    graph.edges = std::move(level_edges);

    for (Node& n : rack.body.nodes) {
        out.members.insert(n.id);
        graph.nodes.push_back(std::move(n));
    }
    for (Edge& e : rack.body.edges) {
        // Each body edge that reads the graph input is repeated per feeding source: two such edges
        // and three sources give six. An unfed body keeps reading the graph input.
        if (e.from.is_graph_input() && !feeding.empty()) {
            for (const Source& s : feeding) {
                Edge copy = e;
                copy.from = s;
                graph.edges.push_back(std::move(copy));
            }
        } else {
            graph.edges.push_back(std::move(e));
        }
    }
    // The output becomes empty when the body had none.
    if (graph.output == rack_id) graph.output = rack.body.output;

    out.ports = std::move(rack.ports);
    out.name = std::move(rack.name);
    out.enabled = rack.enabled;
    return out;
}

// Expects the port targets to be top-level nodes again, so it runs after detach_rack. Two feeds on
// a port with three targets give six direct edges.
void restore_ports(NodeGraph& graph, const std::vector<ControlPort>& ports, const std::vector<Edge>& port_edges) {
    for (const ControlPort& port : ports) {
        bool fed = false;
        for (const Edge& feed : port_edges) {
            if (!feed.inlet.is_param(port.name.value)) continue;
            fed = true;
            for (const PortTarget& t : port.targets)
                graph.edges.push_back(Edge{feed.from, t.node, Inlet::named(t.arg.value), feed.amount});
        }
        // A fed port leaves the stored argument of its targets alone; an unfed one writes its
        // default there, so the value it was playing is kept.
        if (!fed)
            for (const PortTarget& t : port.targets) graph.set_arg(t.node, t.arg.value, port.default_value);
    }
    // Two feeds of one source into a target (two ports on it, a target listed twice, or a body
    // edge beside a port) now meet at the target: they become one route playing their sum.
    merge_parallel_routes(graph);
}

}  // namespace kivel::node_graph
