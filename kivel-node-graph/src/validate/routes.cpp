#include "kivel/node_graph/routes.hpp"

#include <algorithm>

#include "validate/graph_index.hpp"

namespace kivel::node_graph {

namespace {
std::uint8_t own_class(dsp_ir::SignalDomain emits) {
    switch (emits) {
        case dsp_ir::SignalDomain::audio: return kSourceAudio;
        case dsp_ir::SignalDomain::control: return kSourceControl;
        case dsp_ir::SignalDomain::pitch: return kSourcePitch;
        case dsp_ir::SignalDomain::gate: return kSourceGate;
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

std::vector<ModRoute> indexed_routes(const GraphIndex& index) {
    std::vector<ModRoute> routes;
    for (auto s : index.node_slots()) {
        const Node* target = index.node(s);
        for (auto e : index.in_edges(s)) {
            const Edge& edge = index.edge(e);
            if (edge.inlet.is_audio()) continue;
            const dsp_ir::ArgSpec* spec = target->op->arg(*edge.inlet.param);
            if (!spec || spec->role == dsp_ir::ArgRole::signal_inlet) continue;
            const auto range = spec->kind.range();
            if (!range || edge.from.is_graph_input()) continue;
            const auto cls = indexed_source_class(index, edge.from);
            if (cls != kSourceAudio && cls != kSourceControl) continue;
            ModRoute route;
            route.source = *edge.from.node;
            route.target = target->id;
            if (const Node* source = index.node(*edge.from.node)) route.source_op = std::string(source->op.name());
            route.target_op = std::string(target->op.name());
            route.param = *edge.inlet.param;
            route.amount = edge.amount;
            route.min = range->first;
            route.max = range->second;
            route.value = target->arg_played(spec->name).value_or(route.min);
            routes.push_back(std::move(route));
        }
    }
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

}  // namespace kivel::node_graph
