#include "kivel/node_graph/flow_levels.hpp"

#include <algorithm>
#include <set>
#include <vector>

namespace kivel::node_graph {

std::map<NodeId, std::uint32_t> flow_levels(const NodeGraph& graph) {
    std::vector<NodeId> pending;
    for (const Node& n : graph.nodes) pending.push_back(n.id);
    for (const Rack& r : graph.racks) pending.push_back(r.id);
    std::sort(pending.begin(), pending.end());
    const std::set<NodeId> elements(pending.begin(), pending.end());

    // The sources of the edges that count for each element: from another
    // element, never from itself, the graph input or a missing id.
    std::map<NodeId, std::vector<NodeId>> feeds;
    for (const Edge& e : graph.edges)
        if (e.from.node && *e.from.node != e.to && elements.contains(*e.from.node) && elements.contains(e.to))
            feeds[e.to].push_back(*e.from.node);

    std::map<NodeId, std::uint32_t> levels;
    const auto sources_of = [&](NodeId id) -> const std::vector<NodeId>& {
        static const std::vector<NodeId> none;
        const auto it = feeds.find(id);
        return it == feeds.end() ? none : it->second;
    };
    while (!pending.empty()) {
        std::vector<NodeId> ready;
        for (const NodeId id : pending) {
            const auto& srcs = sources_of(id);
            if (std::all_of(srcs.begin(), srcs.end(), [&](NodeId s) { return levels.contains(s); })) ready.push_back(id);
        }
        // A cycle: nothing is ready, so the smallest pending id goes first.
        if (ready.empty()) ready.push_back(pending.front());
        std::vector<std::pair<NodeId, std::uint32_t>> placed;
        for (const NodeId id : ready) {
            std::optional<std::uint32_t> best;
            for (const NodeId s : sources_of(id)) {
                const auto it = levels.find(s);
                if (it != levels.end() && (!best || it->second > *best)) best = it->second;
            }
            placed.emplace_back(id, best ? *best + 1 : 0);
        }
        for (const auto& [id, level] : placed) levels.emplace(id, level);
        std::erase_if(pending, [&](NodeId id) { return levels.contains(id); });
    }
    return levels;
}

}  // namespace kivel::node_graph
