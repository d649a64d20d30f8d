/*
 * Carries out the rack edits a caller can ask for and refuses those that would break the boundary.
 * Creating and unwrapping change the graph directly, since their refusals come before any node or
 * edge is moved. Moving nodes in or out detaches the rack, changes its member set and regroups it
 * under the same id; that can fail after the detach, so it runs on a copy that replaces the graph
 * only on success. Port edits change only the rack's port list.
 */
#include <algorithm>
#include <set>
#include <string_view>
#include <unordered_map>

#include "kivel/node_graph/rack.hpp"

namespace kivel::node_graph {

namespace {

// The first top-level node with each id, so that checking a selection costs
// one lookup per id rather than a scan of the level.
class LevelNodes {
public:
    // Stores pointers into graph.nodes, so the index is valid only until that vector is changed or
    // destroyed.
    explicit LevelNodes(const NodeGraph& graph) {
        by_id_.reserve(graph.nodes.size());
        for (const Node& n : graph.nodes) by_id_.try_emplace(n.id.value, &n);
    }
    const Node* find(NodeId id) const {
        const auto it = by_id_.find(id.value);
        return it == by_id_.end() ? nullptr : it->second;
    }

private:
    std::unordered_map<std::uint32_t, const Node*> by_id_;
};

// The refusals shared by create_rack and move_into_rack, for one id.
std::expected<void, RackSelectionError> check_rackable(const LevelNodes& nodes, NodeId id) {
    // Nodes inside a rack and rack ids themselves are not in the index, so both are refused as
    // not_a_leaf.
    const Node* node = nodes.find(id);
    if (!node) return std::unexpected(RackSelectionError::not_a_leaf(id));
    const auto category = node->op->category;
    // The category is tested before the kind, so an operation matching both tests is reported as a
    // modulator.
    if (category == dsp_ir::OpCategory::envelope || category == dsp_ir::OpCategory::modulator)
        return std::unexpected(RackSelectionError::modulator(id));
    const auto kind = node->op->kind;
    if (kind == dsp_ir::OpKind::source || kind == dsp_ir::OpKind::constant)
        return std::unexpected(RackSelectionError::audio_source(id));
    return {};
}

}  // namespace

std::expected<NodeId, RackSelectionError> create_rack(NodeGraph& graph, std::optional<std::string> name,
                                                      std::span<const NodeId> ids) {
    // Runs before claim_id draws from the counter, and before the first refusal, so the counter
    // may change even when nothing is created.
    graph.fix_next_id();
    if (ids.empty()) return std::unexpected(RackSelectionError::empty_selection());
    // Repeated ids collapse here: {4, 4, 7} groups two nodes.
    const std::set<NodeId> members(ids.begin(), ids.end());
    const LevelNodes nodes(graph);
    for (const NodeId id : members)
        if (auto ok = check_rackable(nodes, id); !ok) return std::unexpected(ok.error());
    const auto rack_id = graph.claim_id();
    if (!rack_id) return std::unexpected(RackSelectionError::ids_exhausted());
    // A refusal leaves nodes, edges and racks as they were, though the rack id has already been
    // claimed.
    if (auto ok = group_into_rack(graph, *rack_id, std::move(name), {}, members); !ok)
        return std::unexpected(ok.error());
    return *rack_id;
}

// Nothing can be refused once detach_rack has succeeded, so no working copy is needed. The rack's
// name and enabled flag end with it.
std::expected<void, RackSelectionError> unwrap_rack(NodeGraph& graph, NodeId rack) {
    graph.fix_next_id();
    auto detached = detach_rack(graph, rack);
    if (!detached) return std::unexpected(detached.error());
    restore_ports(graph, detached->ports, detached->port_edges);
    return {};
}

// Ids already in the rack are refused, because only top-level nodes are indexed. Everything is
// checked against the caller's graph before the copy is made.
std::expected<void, RackSelectionError> move_into_rack(NodeGraph& graph, NodeId rack, std::span<const NodeId> ids) {
    if (ids.empty()) return std::unexpected(RackSelectionError::empty_selection());
    if (!graph.rack(rack)) return std::unexpected(RackSelectionError::no_rack(rack));
    const LevelNodes nodes(graph);
    for (const NodeId id : ids)
        if (auto ok = check_rackable(nodes, id); !ok) return std::unexpected(ok.error());

    // The rebuild can still fail at the boundary; work on a copy so a failure
    // leaves the caller's graph as it was, counter included.
    NodeGraph work = graph;
    work.fix_next_id();
    auto detached = detach_rack(work, rack);
    if (!detached) return std::unexpected(detached.error());
    detached->members.insert(ids.begin(), ids.end());
    // Port edges go back with the rack id as target, so they still find their ports by name after
    // regrouping. If one of them starts at a node now moving in, group_into_rack refuses it as a
    // parameter wire leaving the selection.
    work.edges.insert(work.edges.end(), detached->port_edges.begin(), detached->port_edges.end());
    if (auto ok = group_into_rack(work, rack, std::move(detached->name), std::move(detached->ports),
                                  detached->members, detached->enabled);
        !ok)
        return std::unexpected(ok.error());
    graph = std::move(work);
    return {};
}

// All ids must be in the rack's body; one that is not refuses the whole move. Repeated ids do no
// harm, as erasing a second time has no effect.
std::expected<void, RackSelectionError> move_out_of_rack(NodeGraph& graph, NodeId rack,
                                                         std::span<const NodeId> ids) {
    if (ids.empty()) return std::unexpected(RackSelectionError::empty_selection());
    const Rack* found = graph.rack(rack);
    if (!found) return std::unexpected(RackSelectionError::no_rack(rack));
    const LevelNodes body(found->body);
    for (const NodeId id : ids)
        if (!body.find(id)) return std::unexpected(RackSelectionError::not_in_rack(rack, id));

    NodeGraph work = graph;
    work.fix_next_id();
    auto detached = detach_rack(work, rack);
    if (!detached) return std::unexpected(detached.error());
    for (const NodeId id : ids) detached->members.erase(id);

    // Taking out the last member dissolves the rack as an unwrap does, since group_into_rack
    // refuses an empty selection.
    if (detached->members.empty()) {
        restore_ports(work, detached->ports, detached->port_edges);
        graph = std::move(work);
        return {};
    }

    // Runs after the erase so that it sees the remaining members. A port driving nodes 5 and 6 is
    // dropped when 6 moves out, even though 5 stays.
    auto [kept, dropped] = partition_ports(detached->ports, detached->members);
    std::vector<Edge> dropped_feeds;
    // Feeds of kept ports return to the level still addressed to the rack; the others are held
    // back to be wired straight to their targets.
    for (const Edge& e : detached->port_edges) {
        const bool feeds_kept = std::any_of(kept.begin(), kept.end(),
                                            [&](const ControlPort& p) { return e.inlet.is_param(p.name.value); });
        (feeds_kept ? work.edges : dropped_feeds).push_back(e);
    }
    // A port that loses a target comes apart as in an unwrap, so no modulation
    // is lost: its feeds go straight to its targets (the rebuild publishes the
    // ones still inside again) and an unfed port writes its default.
    restore_ports(work, dropped, dropped_feeds);
    // A port made again for a remaining target is named after the target's parameter and has no
    // label, so it may differ from the dropped port. Kept names are reserved first.
    if (auto ok = group_into_rack(work, rack, std::move(detached->name), std::move(kept), detached->members,
                                  detached->enabled);
        !ok)
        return std::unexpected(ok.error());
    graph = std::move(work);
    return {};
}

// Every target is resolved before the port is added, so a refusal leaves the rack unchanged.
std::expected<void, RackSelectionError> publish_port(NodeGraph& graph, NodeId rack, PortName name,
                                                     std::optional<std::string> label,
                                                     std::span<const std::pair<NodeId, std::string>> targets) {
    if (targets.empty()) return std::unexpected(RackSelectionError::port_without_targets());
    Rack* r = graph.rack_mut(rack);
    if (!r) return std::unexpected(RackSelectionError::no_rack(rack));
    if (r->port(name.value)) return std::unexpected(RackSelectionError::port_already_published(name.value));
    std::vector<PortTarget> resolved;
    // A port drives each target once: a target listed again adds nothing.
    std::set<std::pair<NodeId, std::string_view>> listed;
    for (const auto& [node, arg] : targets) {
        const Node* n = r->body.node(node);
        if (!n || !n->op->arg(arg)) return std::unexpected(RackSelectionError::port_target_unresolved(node, arg));
        // The set holds views into the caller's target strings, which outlive this call. Targets
        // (5, "cutoff"), (5, "cutoff"), (6, "cutoff") resolve to two entries.
        if (listed.emplace(node, arg).second) resolved.push_back(PortTarget{node, ArgName{arg}});
    }
    const Node* first = r->body.node(resolved.front().node);
    // The first target alone sets the default. If node 5 plays 0.2 and node 6 plays 0.8, the port
    // starts at 0.2, and while it is unfed flattening gives that value to both.
    const double default_value = first ? first->arg_played(resolved.front().arg.value).value_or(0.0) : 0.0;
    r->ports.push_back(ControlPort{std::move(name), std::move(label), std::move(resolved), default_value});
    return {};
}

// Changes the port list only: the targets keep the arguments stored on them, and level edges are
// left as they stand.
std::expected<void, RackSelectionError> unpublish_port(NodeGraph& graph, NodeId rack, std::string_view name) {
    Rack* r = graph.rack_mut(rack);
    if (!r) return std::unexpected(RackSelectionError::no_rack(rack));
    const auto removed = std::erase_if(r->ports, [&](const ControlPort& p) { return p.name.value == name; });
    if (removed == 0) return std::unexpected(RackSelectionError::no_published_port(std::string(name)));
    return {};
}

}  // namespace kivel::node_graph
