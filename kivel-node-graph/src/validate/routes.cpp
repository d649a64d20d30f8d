/*
 * Finds the param edges that act as modulation routes and describes them with their source,
 * target, range and resting value. Whether an edge counts depends on the class of its source,
 * found by following pass-through nodes to the op that really emits the signal. The same selection
 * drives the merging of parallel routes, which rewrites the graph's edges, so both agree on what a
 * route is.
 */
#include "kivel/node_graph/routes.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <tuple>

#include "validate/graph_index.hpp"

namespace kivel::node_graph {

namespace {
std::uint8_t own_class(dsp_ir::SignalDomain emits) {
    switch (emits) {
        case dsp_ir::SignalDomain::audio: return kSourceAudio;
        case dsp_ir::SignalDomain::control: return kSourceControl;
        case dsp_ir::SignalDomain::pitch: return kSourcePitch;
        case dsp_ir::SignalDomain::gate: return kSourceGate;
        // Has no class of its own, so it falls through to the unknown class.
        case dsp_ir::SignalDomain::passthrough: break;
    }
    return kSourceUnknown;
}
}  // namespace

std::uint8_t source_class(const NodeGraph& graph, const Source& source, SourceClassMemo& memo,
                          std::vector<NodeId>& visiting) {
    return detail::follow_passthrough(graph, source, memo, visiting, own_class, kSourceUnknown);
}

namespace detail {
std::uint8_t indexed_source_class(const GraphIndex& index, const Source& source) {
    SourceClassMemo memo;
    std::vector<NodeId> visiting;
    return follow_passthrough(index, source, memo, visiting, own_class, kSourceUnknown);
}

namespace {
// Calls `fn`(edge index, target node, argument, range) for each edge that the assembly plays as a
// modulation route: grouped by target in node order, then in edge order.
template <typename Fn>
void for_each_route(const GraphIndex& index, Fn fn) {
    for (auto s : index.node_slots()) {
        const Node* target = index.node(s);
        for (auto e : index.in_edges(s)) {
            const Edge& edge = index.edge(e);
            // The order of the tests matters: ruling out audio inlets first makes it valid to read
            // the param name, and ruling out the graph input lets callbacks read `from.node`.
            // Arguments that take a signal or have no numeric range are no routes, nor are edges
            // whose source is of pitch, gate or unknown class.
            if (edge.inlet.is_audio()) continue;
            const dsp_ir::ArgSpec* spec = target->op->arg(*edge.inlet.param);
            if (!spec || spec->role == dsp_ir::ArgRole::signal_inlet) continue;
            const auto range = spec->kind.range();
            if (!range || edge.from.is_graph_input()) continue;
            const auto cls = indexed_source_class(index, edge.from);
            if (cls != kSourceAudio && cls != kSourceControl) continue;
            fn(e, *target, *spec, *range);
        }
    }
}
}  // namespace

std::vector<ModRoute> indexed_routes(const GraphIndex& index) {
    std::vector<ModRoute> routes;
    for_each_route(index, [&](std::size_t e, const Node& target, const dsp_ir::ArgSpec& spec,
                              std::pair<double, double> range) {
        const Edge& edge = index.edge(e);
        ModRoute route;
        route.source = *edge.from.node;
        route.target = target.id;
        if (const Node* source = index.node(*edge.from.node)) route.source_op = std::string(source->op.name());
        route.target_op = std::string(target.op.name());
        route.param = *edge.inlet.param;
        route.amount = edge.amount;
        route.min = range.first;
        route.max = range.second;
        // Where the target has no played value for the argument, the lower end of its range stands
        // in.
        route.value = target.arg_played(spec.name).value_or(route.min);
        routes.push_back(std::move(route));
    });
    return routes;
}
}  // namespace detail

bool is_scaled_source(const NodeGraph& graph, const Source& source) {
    SourceClassMemo memo;
    std::vector<NodeId> visiting;
    const auto cls = source_class(graph, source, memo, visiting);
    return cls == kSourceAudio || cls == kSourceControl;
}

std::vector<ModRoute> param_mod_routes(const NodeGraph& graph) {
    const detail::GraphIndex index(graph);
    return detail::indexed_routes(index);
}

// Folds fixed edges with the same source, target and param into the first of them. Depths 0.4 and
// 0.5 leave one edge at 0.9; 0.7 and 0.6 add up to 1.3, beyond a single depth, so both edges stay.
// Depths of opposite sign can cancel, and 0.5 with -0.5 leaves one edge at 0.
void merge_parallel_routes(NodeGraph& graph) {
    using Key = std::tuple<std::uint32_t, std::uint32_t, std::string_view>;
    // Most graphs have no two param edges of one source, target and param: then nothing is looked up.
    std::vector<Key> keys;
    for (const Edge& e : graph.edges)
        if (e.inlet.param && e.from.node) keys.emplace_back(e.from.node->value, e.to.value, *e.inlet.param);
    // Sorting brings equal keys together, so comparing neighbours is enough to find a duplicate.
    std::sort(keys.begin(), keys.end());
    if (std::adjacent_find(keys.begin(), keys.end()) == keys.end()) return;

    // The edges of each (source, target, param), in edge order.
    std::map<Key, std::vector<std::size_t>> routes;
    {
        // The index lives only in this block, so it is gone before the edges it was built from are
        // changed.
        const detail::GraphIndex index(graph);
        detail::for_each_route(index, [&](std::size_t e, const Node&, const dsp_ir::ArgSpec&, std::pair<double, double>) {
            const Edge& edge = graph.edges[e];
            routes[{edge.from.node->value, edge.to.value, *edge.inlet.param}].push_back(e);
        });
    }
    std::vector<char> dropped(graph.edges.size(), 0);
    std::vector<std::pair<std::size_t, double>> sums;
    for (const auto& [route, edges] : routes) {
        if (edges.size() < 2) continue;
        // Each edge plays its own depth (clamped, NaN as 0); one fixed edge plays their sum only
        // while that lies within a depth's range, and a slot's live depth is no fixed number.
        double sum = 0.0;
        bool bound = false;
        for (const std::size_t e : edges) {
            bound = bound || graph.edges[e].amount.is_bound();
            sum += graph.edges[e].amount.depth();
        }
        // One bound edge keeps the whole group as it is. The negated comparison also rejects a NaN
        // sum.
        if (bound || !(std::fabs(sum) <= 1.0)) continue;
        sums.emplace_back(edges.front(), sum);
        for (std::size_t i = 1; i < edges.size(); ++i) dropped[edges[i]] = 1;
    }
    if (sums.empty()) return;
    // Amounts are written before the edges are compacted, while the collected indices still point
    // at the right edges. The map's keys may view param names inside the edges, so it must not be
    // searched after the moves below.
    for (const auto& [e, sum] : sums) graph.edges[e].amount = ModAmount::new_clamped(sum);
    std::size_t kept = 0;
    for (std::size_t e = 0; e < graph.edges.size(); ++e) {
        if (dropped[e]) continue;
        // Closes the gaps in place and keeps the edges in order; the test avoids moving an edge
        // onto itself.
        if (kept != e) graph.edges[kept] = std::move(graph.edges[e]);
        ++kept;
    }
    graph.edges.resize(kept);
}

}  // namespace kivel::node_graph
