#pragma once
// Edge index of one graph, built once per call: every id that a node or an
// edge names gets a dense slot, and each slot lists its incoming and outgoing
// edges in edge order. Walks over it are iterative and O(nodes + edges).

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/node_graph/routes.hpp"

namespace kivel::node_graph::detail {

inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Slots of node ids: a direct table when the ids are compact (they count up from 1 in graphs the
// editor and the tools make), a hash map otherwise, so a far-off id costs no memory.
class IdSlots {
public:
    // `max_id` bounds every id that will be added; `count` is about how many there will be.
    void prepare(std::uint32_t max_id, std::size_t count);
    // The slot of id, given `next` when it has none yet; true when it was new.
    std::pair<std::uint32_t, bool> add(std::uint32_t id, std::uint32_t next);
    std::uint32_t find(std::uint32_t id) const {
        if (dense_) return id < direct_.size() ? direct_[id] : kNone;
        const auto it = hashed_.find(id);
        return it == hashed_.end() ? kNone : it->second;
    }

private:
    bool dense_ = false;
    std::vector<std::uint32_t> direct_;
    std::unordered_map<std::uint32_t, std::uint32_t> hashed_;
};

class GraphIndex {
public:
    explicit GraphIndex(const NodeGraph& graph);

    const NodeGraph& graph() const { return *graph_; }
    std::size_t size() const { return ids_.size(); }
    // Dense slot of an id, kNone when neither a node nor an edge names it.
    std::uint32_t slot(NodeId id) const;
    NodeId id(std::uint32_t slot) const { return ids_[slot]; }
    // First node with that id in node order, or nullptr.
    const Node* node(std::uint32_t slot) const { return nodes_[slot]; }
    const Node* node(NodeId id) const;
    // Slot of an edge's source node, kNone for the graph input.
    std::uint32_t from_slot(std::size_t edge) const { return from_[edge]; }
    std::uint32_t to_slot(std::size_t edge) const { return to_[edge]; }
    const Edge& edge(std::size_t edge) const { return graph_->edges[edge]; }
    // Edge indices into / out of a slot, in edge order.
    std::span<const std::uint32_t> in_edges(std::uint32_t slot) const {
        return {in_list_.data() + in_off_[slot], in_off_[slot + 1] - in_off_[slot]};
    }
    std::span<const std::uint32_t> out_edges(std::uint32_t slot) const {
        return {out_list_.data() + out_off_[slot], out_off_[slot + 1] - out_off_[slot]};
    }
    // Slots of the graph's nodes, in node order (one per distinct id).
    const std::vector<std::uint32_t>& node_slots() const { return node_slots_; }

private:
    const NodeGraph* graph_;
    IdSlots slot_of_;
    std::vector<NodeId> ids_;
    std::vector<const Node*> nodes_;
    std::vector<std::uint32_t> node_slots_;
    std::vector<std::uint32_t> from_, to_;
    std::vector<std::uint32_t> in_off_, in_list_, out_off_, out_list_;
};

// Slot membership flags, the dense form of a NodeSet.
using SlotMask = std::vector<char>;
SlotMask mask_of(const GraphIndex& index, const NodeSet& set);
SlotMask node_mask(const GraphIndex& index);
NodeSet set_of(const GraphIndex& index, const SlotMask& mask);

// Upstream / downstream over audio edges from node sources, through allowed
// slots only; the result is the visited mask.
SlotMask upstream_audio(const GraphIndex& index, std::uint32_t start, const SlotMask& allowed);
SlotMask downstream_audio(const GraphIndex& index, std::uint32_t start, const SlotMask& allowed);
// Upstream over every edge (audio and modulation) from node sources.
SlotMask upstream_all(const GraphIndex& index, std::uint32_t start, const SlotMask& allowed);

// Strongly connected components over audio edges inside `allowed` that hold a
// cycle, each as its slots, ordered by smallest member id. `component` gets,
// per slot, the position of its loop in the result or kNone.
std::vector<std::vector<std::uint32_t>> audio_loops(const GraphIndex& index, const SlotMask& allowed,
                                                    std::vector<std::uint32_t>& component);

// Component number of every slot over all edges (audio and modulation) from
// node sources.
std::vector<std::uint32_t> all_edge_components(const GraphIndex& index);

// The anatomy of one loop.
struct LoopShape {
    std::size_t members = 0;
    std::size_t internal_edges = 0;
    std::vector<std::uint32_t> entries;  // slots, ascending by id
    std::optional<std::uint32_t> head;   // none with two or more entries
    std::size_t tail_count = 0;          // distinct members closing into the head
    std::optional<std::uint32_t> tail;   // exactly one
    std::optional<std::size_t> closing_edge;
};
LoopShape loop_shape(const GraphIndex& index, const std::vector<std::uint32_t>& loop,
                     const std::vector<std::uint32_t>& component, std::uint32_t number);

// Runs a pass that appends up to `count` nodes. With the counter unset every
// fresh id rescans the graph for its largest id; the pass instead counts on
// from it once and unsets the counter again, which hands out the same ids.
template <typename Pass>
void with_pass_counter(NodeGraph& graph, std::size_t count, Pass pass) {
    bool counted = false;
    if (!graph.next_id) {
        const auto max = graph.max_id();
        const std::uint64_t first = max ? std::uint64_t{max->value} + 1 : 0;
        // Near the top of the id space the two ways differ at the last id;
        // keep the plain way there.
        if (first + count < 0xFFFFFFFFull) {
            graph.next_id = static_cast<std::uint32_t>(first);
            counted = true;
        }
    }
    pass();
    if (counted) graph.next_id.reset();
}

// Inserts a dcblock_hz after `v`, moving v's consumers and the output to it;
// none when the id space is used up. Edges listed in `from_v` are the ones
// that came from v before the pass started.
std::optional<NodeId> insert_blocker_after(NodeGraph& graph, NodeId v, std::span<const std::uint32_t> from_v);

// Source of the first audio edge into `id`, in edge order; none without one.
std::optional<Source> first_audio_source(const NodeGraph& graph, NodeId id);
std::optional<Source> first_audio_source(const GraphIndex& index, NodeId id);

// Follows a passthrough chain from `source` to the first node that emits a
// domain of its own, with an explicit path so a long chain costs no stack;
// every node of the chain takes the chain's answer. `answer_of` maps an
// emitted domain to the answer (the graph input emits audio); `unknown` is the
// answer for a missing node, a passthrough without an audio edge, or a chain
// that comes back on itself (ids already in `path` count as on the chain).
template <typename Graph, typename Memo, typename AnswerOf>
typename Memo::mapped_type follow_passthrough(const Graph& graph, const Source& source, Memo& memo,
                                              std::vector<NodeId>& path, AnswerOf answer_of,
                                              typename Memo::mapped_type unknown) {
    using Answer = typename Memo::mapped_type;
    if (source.is_graph_input()) return answer_of(dsp_ir::SignalDomain::audio);
    const std::size_t base = path.size();
    NodeSet on_path(path.begin(), path.end());
    Source at = source;
    Answer answer = unknown;
    while (true) {
        if (at.is_graph_input()) {
            answer = answer_of(dsp_ir::SignalDomain::audio);
            break;
        }
        const NodeId id = *at.node;
        if (const auto it = memo.find(id); it != memo.end()) {
            answer = it->second;
            break;
        }
        const Node* n = graph.node(id);
        if (!n) {
            answer = unknown;
            break;
        }
        if (n->op->emits != dsp_ir::SignalDomain::passthrough) {
            answer = answer_of(n->op->emits);
            memo[id] = answer;
            break;
        }
        if (on_path.contains(id)) {
            answer = unknown;
            break;
        }
        path.push_back(id);
        on_path.insert(id);
        const auto next = first_audio_source(graph, id);
        if (!next) {
            answer = unknown;
            break;
        }
        at = *next;
    }
    for (std::size_t i = base; i < path.size(); ++i) memo[path[i]] = answer;
    path.resize(base);
    return answer;
}

// The routes and source classes over an index (see routes.hpp).
std::vector<ModRoute> indexed_routes(const GraphIndex& index);
std::uint8_t indexed_source_class(const GraphIndex& index, const Source& source);

// is_terminus_gain_wire with the graph's terminus already looked up, so a
// check over many routes walks up from the output once.
bool gain_wire_into(const NodeGraph& graph, NodeId envelope, NodeId node, std::string_view arg,
                    std::optional<NodeId> terminus);

}  // namespace kivel::node_graph::detail
