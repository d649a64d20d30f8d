#include "kivel/node_graph/flow_levels.hpp"

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

namespace kivel::node_graph {

// Sweeps in layers: each sweep places the ids whose sources all had a level
// when it began, so only the ids a sweep completes are looked at in the next
// one. A graph of any length costs O((elements + edges) log elements).
std::map<NodeId, std::uint32_t> flow_levels(const NodeGraph& graph) {
    // Elements in ascending id order; a dense index per distinct id.
    std::vector<NodeId> ids;
    ids.reserve(graph.nodes.size() + graph.racks.size());
    for (const Node& n : graph.nodes) ids.push_back(n.id);
    for (const Rack& r : graph.racks) ids.push_back(r.id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    const auto index_of = [&ids](NodeId id) -> std::optional<std::size_t> {
        const auto it = std::lower_bound(ids.begin(), ids.end(), id);
        if (it == ids.end() || *it != id) return std::nullopt;
        return static_cast<std::size_t>(it - ids.begin());
    };

    // Counting edges: from another element, never from itself, the graph
    // input or a missing id. Each keeps its target waiting until its source
    // has a level.
    const std::size_t n = ids.size();
    std::vector<std::vector<std::size_t>> sources(n), consumers(n);
    std::vector<std::size_t> waiting(n, 0);
    for (const Edge& e : graph.edges) {
        if (!e.from.node || *e.from.node == e.to) continue;
        const auto from = index_of(*e.from.node);
        const auto to = index_of(e.to);
        if (!from || !to) continue;
        sources[*to].push_back(*from);
        consumers[*from].push_back(*to);
        ++waiting[*to];
    }

    std::vector<std::optional<std::uint32_t>> level(n);
    std::set<std::size_t> pending;
    for (std::size_t i = 0; i < n; ++i) pending.insert(i);
    std::vector<std::size_t> ready;
    for (std::size_t i = 0; i < n; ++i)
        if (waiting[i] == 0) ready.push_back(i);
    std::vector<std::size_t> next;
    // One sweep places every id whose sources all had a level when it began;
    // when none does (a cycle), the smallest pending id goes alone.
    while (!pending.empty()) {
        if (ready.empty()) ready.push_back(*pending.begin());
        for (const std::size_t b : ready) {
            std::optional<std::uint32_t> best;
            for (const std::size_t s : sources[b])
                if (level[s] && (!best || *level[s] > *best)) best = level[s];
            level[b] = best ? *best + 1 : 0;
        }
        next.clear();
        for (const std::size_t b : ready) {
            pending.erase(b);
            for (const std::size_t c : consumers[b])
                if (--waiting[c] == 0 && !level[c]) next.push_back(c);
        }
        std::sort(next.begin(), next.end());
        ready.swap(next);
    }

    std::map<NodeId, std::uint32_t> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_hint(out.end(), ids[i], *level[i]);
    return out;
}

}  // namespace kivel::node_graph
