/*
 * Numbers the ids of a node graph as dense slots and answers reachability, loop and source
 * questions with plain arrays indexed by slot. The GraphIndex constructor does the groundwork:
 * IdSlots hands out slot numbers, then a counting sort groups edge indices by target and by
 * source. The mask walks and the Tarjan search read only that index, and loop_shape also needs the
 * loops and component numbers that audio_loops produces. An index describes the graph as it was
 * when built, so edits such as insert_blocker_after call for a new one before slots are looked up
 * again.
 */
#include "validate/graph_index.hpp"

#include <algorithm>
#include <chrono>

namespace kivel::node_graph {

namespace {
// The splitmix64 step. Every operation in it can be inverted, so distinct inputs give distinct
// 64-bit results, and the addition at the start keeps zero from mapping to itself.
std::uint64_t mix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

std::uint64_t process_seed() {
    // Drawn once, on first use. A hash container needs the same hash for a key throughout its
    // life, so a seed that changed between calls would make stored ids unfindable. It depends on
    // the clock and an address, so hash order can differ from run to run.
    static const std::uint64_t seed = [] {
        static int anchor = 0;
        const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
        return mix(now ^ reinterpret_cast<std::uintptr_t>(&anchor));
    }();
    return seed;
}
}  // namespace

std::size_t NodeIdHash::operator()(NodeId id) const noexcept {
    return static_cast<std::size_t>(mix(process_seed() ^ id.value));
}

// Hash order depends on the process seed, so output that has to be repeatable goes through this
// ascending order instead of iterating the set.
std::vector<NodeId> sorted_ids(const NodeSet& set) {
    std::vector<NodeId> ids(set.begin(), set.end());
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace kivel::node_graph

namespace kivel::node_graph::detail {

void IdSlots::prepare(std::uint32_t max_id, std::size_t count) {
    // Four bytes a possible id, at most a few times what a hash map would take.
    dense_ = max_id <= 4 * count + 1024;
    // With a count of 10 the limit is 4 * 10 + 1024 = 1064: a largest id of 1064 gets a direct
    // table of 1065 entries, while 1065 goes to the hash map.
    if (dense_) {
        // The largest id is itself an index, hence the extra entry. Widening before the addition
        // keeps an id of 0xFFFFFFFF from wrapping to a size of zero.
        direct_.assign(std::size_t{max_id} + 1, kNone);
    } else {
        hashed_.reserve(count);
    }
}

std::pair<std::uint32_t, bool> IdSlots::add(std::uint32_t id, std::uint32_t next) {
    if (dense_) {
        // No bounds check here: the id must not exceed the max_id given to prepare.
        std::uint32_t& slot = direct_[id];
        if (slot != kNone) return {slot, false};
        slot = next;
        return {next, true};
    }
    const auto [it, fresh] = hashed_.try_emplace(id, next);
    return {it->second, fresh};
}

// The index keeps a pointer to the graph and pointers to its nodes, so the graph must outlive it
// and the nodes must stay where they are in memory.
GraphIndex::GraphIndex(const NodeGraph& graph) : graph_(&graph) {
    const auto& edges = graph.edges;
    std::uint32_t max_id = 0;
    for (const Node& n : graph.nodes) max_id = std::max(max_id, n.id.value);
    for (const Edge& e : edges) {
        if (e.from.node) max_id = std::max(max_id, e.from.node->value);
        max_id = std::max(max_id, e.to.value);
    }
    // An edge can name two ids, so this count is an estimate. It only steers the table choice and
    // the reservation, not correctness.
    slot_of_.prepare(max_id, graph.nodes.size() + edges.size());
    ids_.reserve(graph.nodes.size());
    nodes_.reserve(graph.nodes.size());
    node_slots_.reserve(graph.nodes.size());
    // A new slot number is the current length of ids_, so ids_ and nodes_ must grow together.
    auto intern = [this](NodeId id) {
        const auto [slot, fresh] = slot_of_.add(id.value, static_cast<std::uint32_t>(ids_.size()));
        if (fresh) {
            ids_.push_back(id);
            nodes_.push_back(nullptr);
        }
        return slot;
    };
    // Nodes are interned before edges, so their slots come first and follow node order. For a
    // repeated id the first node wins and later ones add no slot. Ids that only edges name come
    // afterwards and keep a null node.
    for (const Node& n : graph.nodes) {
        const auto s = intern(n.id);
        if (!nodes_[s]) {
            nodes_[s] = &n;
            node_slots_.push_back(s);
        }
    }
    from_.resize(edges.size());
    to_.resize(edges.size());
    for (std::size_t e = 0; e < edges.size(); ++e) {
        from_[e] = edges[e].from.node ? intern(*edges[e].from.node) : kNone;
        to_[e] = intern(edges[e].to);
    }
    const std::size_t n = ids_.size();
    // Counts are stored one place to the right so that the running sum turns them into start
    // offsets. Three edges into slots 0, 2 and 0 of three give counts 0,2,0,1 and offsets 0,2,2,3:
    // slot 0 owns positions 0 and 1, slot 1 none, slot 2 position 2.
    in_off_.assign(n + 1, 0);
    out_off_.assign(n + 1, 0);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        ++in_off_[to_[e] + 1];
        if (from_[e] != kNone) ++out_off_[from_[e] + 1];
    }
    for (std::size_t s = 0; s < n; ++s) {
        in_off_[s + 1] += in_off_[s];
        out_off_[s + 1] += out_off_[s];
    }
    in_list_.resize(in_off_[n]);
    out_list_.resize(out_off_[n]);
    // Separate write cursors leave the offsets intact. Filling in ascending edge index keeps each
    // slot's list in edge order; the example above ends as 0,2,1.
    std::vector<std::uint32_t> in_fill(in_off_.begin(), in_off_.end() - 1);
    std::vector<std::uint32_t> out_fill(out_off_.begin(), out_off_.end() - 1);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        in_list_[in_fill[to_[e]]++] = static_cast<std::uint32_t>(e);
        if (from_[e] != kNone) out_list_[out_fill[from_[e]]++] = static_cast<std::uint32_t>(e);
    }
}

std::uint32_t GraphIndex::slot(NodeId id) const { return slot_of_.find(id.value); }

// Null covers two cases: an id without a slot, and an id that only edges mention.
const Node* GraphIndex::node(NodeId id) const {
    const auto s = slot(id);
    return s == kNone ? nullptr : nodes_[s];
}

std::optional<Source> first_audio_source(const NodeGraph& graph, NodeId id) {
    for (const Edge& e : graph.edges)
        if (e.to == id && e.inlet.is_audio()) return e.from;
    return std::nullopt;
}

// Gives the same answer as the scan over all edges, because in_edges keeps edge order, but looks
// only at the edges into this id.
std::optional<Source> first_audio_source(const GraphIndex& index, NodeId id) {
    const auto s = index.slot(id);
    if (s == kNone) return std::nullopt;
    for (auto e : index.in_edges(s))
        if (index.edge(e).inlet.is_audio()) return index.edge(e).from;
    return std::nullopt;
}

// Ids in the set that the graph does not mention are dropped, so set_of on the result may return
// fewer ids.
SlotMask mask_of(const GraphIndex& index, const NodeSet& set) {
    SlotMask mask(index.size(), 0);
    for (NodeId id : set) {
        const auto s = index.slot(id);
        if (s != kNone) mask[s] = 1;
    }
    return mask;
}

SlotMask node_mask(const GraphIndex& index) {
    SlotMask mask(index.size(), 0);
    for (auto s : index.node_slots()) mask[s] = 1;
    return mask;
}

NodeSet set_of(const GraphIndex& index, const SlotMask& mask) {
    NodeSet set;
    for (std::uint32_t s = 0; s < mask.size(); ++s)
        if (mask[s]) set.insert(index.id(s));
    return set;
}

namespace {
template <bool Up, bool AudioOnly>
SlotMask walk(const GraphIndex& index, std::uint32_t start, const SlotMask& allowed) {
    SlotMask seen(index.size(), 0);
    if (start == kNone) return seen;
    std::vector<std::uint32_t> stack{start};
    while (!stack.empty()) {
        const auto s = stack.back();
        stack.pop_back();
        // Tested when popped, not only when pushed: a slot can be on the stack twice before its
        // first visit, and a start outside the mask must yield an empty result.
        if (!allowed[s] || seen[s]) continue;
        seen[s] = 1;
        const auto list = Up ? index.in_edges(s) : index.out_edges(s);
        for (auto e : list) {
            if (AudioOnly && !index.edge(e).inlet.is_audio()) continue;
            const auto next = Up ? index.from_slot(e) : index.to_slot(e);
            // Going up, kNone means the graph input, which has no slot to visit.
            if (next != kNone && !seen[next]) stack.push_back(next);
        }
    }
    return seen;
}
}  // namespace

SlotMask upstream_audio(const GraphIndex& index, std::uint32_t start, const SlotMask& allowed) {
    return walk<true, true>(index, start, allowed);
}
SlotMask downstream_audio(const GraphIndex& index, std::uint32_t start, const SlotMask& allowed) {
    return walk<false, true>(index, start, allowed);
}
SlotMask upstream_all(const GraphIndex& index, std::uint32_t start, const SlotMask& allowed) {
    return walk<true, false>(index, start, allowed);
}

namespace {
// Iterative Tarjan over the slots whose mask is set; `follow` tells whether an
// edge index counts. Calls `emit` with each component's slots.
template <typename Follow, typename Emit>
void tarjan(const GraphIndex& index, const SlotMask& allowed, Follow follow, Emit emit) {
    const std::size_t n = index.size();
    // kNone in order marks a slot not yet visited.
    std::vector<std::uint32_t> order(n, kNone), low(n, 0);
    std::vector<char> on_stack(n, 0);
    std::vector<std::uint32_t> stack;
    struct Frame {
        std::uint32_t slot;
        std::uint32_t next;  // position in out_edges
    };
    std::vector<Frame> frames;
    std::uint32_t counter = 0;
    for (std::uint32_t root = 0; root < n; ++root) {
        if (!allowed[root] || order[root] != kNone) continue;
        frames.push_back({root, 0});
        order[root] = low[root] = counter++;
        stack.push_back(root);
        on_stack[root] = 1;
        while (!frames.empty()) {
            // This reference dies when a frame is pushed below, so that push has to be the last
            // step before the loop continues.
            Frame& f = frames.back();
            const auto out = index.out_edges(f.slot);
            if (f.next < out.size()) {
                const auto e = out[f.next++];
                if (!follow(e)) continue;
                const auto t = index.to_slot(e);
                if (!allowed[t]) continue;
                if (order[t] == kNone) {
                    order[t] = low[t] = counter++;
                    stack.push_back(t);
                    on_stack[t] = 1;
                    frames.push_back({t, 0});
                } else if (on_stack[t]) {
                    // Only slots still on the stack can share a component with this one; an edge
                    // into a finished component must not lower the value.
                    low[f.slot] = std::min(low[f.slot], order[t]);
                }
                continue;
            }
            const auto s = f.slot;
            frames.pop_back();
            // Stands in for the return of a recursive call: the parent takes over the lowest order
            // its child could reach.
            if (!frames.empty()) low[frames.back().slot] = std::min(low[frames.back().slot], low[s]);
            if (low[s] == order[s]) {
                std::vector<std::uint32_t> comp;
                std::uint32_t m;
                do {
                    m = stack.back();
                    stack.pop_back();
                    on_stack[m] = 0;
                    comp.push_back(m);
                } while (m != s);
                // A component is emitted after all components it leads to. For a single edge from
                // a to b, b comes out first.
                emit(std::move(comp));
            }
        }
    }
}
}  // namespace

std::vector<std::vector<std::uint32_t>> audio_loops(const GraphIndex& index, const SlotMask& allowed,
                                                    std::vector<std::uint32_t>& component) {
    std::vector<std::vector<std::uint32_t>> loops;
    auto is_audio = [&index](std::uint32_t e) { return index.edge(e).inlet.is_audio(); };
    tarjan(index, allowed, is_audio, [&](std::vector<std::uint32_t> comp) {
        bool cyclic = comp.size() > 1;
        // A lone slot is a component too, but counts as a loop only when an audio edge runs from
        // it to itself.
        if (!cyclic) {
            const auto s = comp.front();
            for (auto e : index.out_edges(s))
                if (is_audio(e) && index.to_slot(e) == s) cyclic = true;
        }
        if (cyclic) loops.push_back(std::move(comp));
    });
    auto smallest = [&index](const std::vector<std::uint32_t>& loop) {
        NodeId best = index.id(loop.front());
        for (auto s : loop) best = std::min(best, index.id(s));
        return best;
    };
    // Components share no slots, so the smallest ids differ and the sort gives one definite order,
    // whatever order the search found them in.
    std::vector<std::pair<NodeId, std::size_t>> keys;
    keys.reserve(loops.size());
    for (std::size_t i = 0; i < loops.size(); ++i) keys.emplace_back(smallest(loops[i]), i);
    std::sort(keys.begin(), keys.end());
    std::vector<std::vector<std::uint32_t>> sorted;
    sorted.reserve(loops.size());
    for (const auto& k : keys) sorted.push_back(std::move(loops[k.second]));
    // Filled after sorting, so the numbers match positions in the returned list.
    component.assign(index.size(), kNone);
    for (std::uint32_t i = 0; i < sorted.size(); ++i)
        for (auto s : sorted[i]) component[s] = i;
    return sorted;
}

std::vector<std::uint32_t> all_edge_components(const GraphIndex& index) {
    std::vector<std::uint32_t> component(index.size(), kNone);
    const SlotMask all(index.size(), 1);
    std::uint32_t number = 0;
    // Every slot is allowed and every edge followed, so each slot ends up with a number, even one
    // without edges.
    tarjan(index, all, [](std::uint32_t) { return true; }, [&](std::vector<std::uint32_t> comp) {
        for (auto s : comp) component[s] = number;
        ++number;
    });
    return component;
}

LoopShape loop_shape(const GraphIndex& index, const std::vector<std::uint32_t>& loop,
                     const std::vector<std::uint32_t>& component, std::uint32_t number) {
    LoopShape shape;
    shape.members = loop.size();
    // The kNone test must come first, since the graph input has no entry in component.
    auto member = [&](std::uint32_t s) { return s != kNone && component[s] == number; };
    std::uint32_t smallest = loop.front();
    for (auto s : loop) {
        if (index.id(s) < index.id(smallest)) smallest = s;
        bool entry = false;
        for (auto e : index.in_edges(s)) {
            if (!index.edge(e).inlet.is_audio()) continue;
            if (member(index.from_slot(e)))
                ++shape.internal_edges;
            else
                entry = true;
        }
        if (entry) shape.entries.push_back(s);
    }
    std::sort(shape.entries.begin(), shape.entries.end(),
              [&index](std::uint32_t a, std::uint32_t b) { return index.id(a) < index.id(b); });
    // With several entries there is no single head, so head, tail and closing edge stay unset and
    // tail_count stays 0; the edge count and entries are complete.
    if (shape.entries.size() >= 2) return shape;
    // Take a loop 1 to 2 to 3 and back to 1, fed from outside at 2: the head is 2, the tail 1, and
    // the closing edge runs from 1 to 2. Without an entry the smallest id, 1, is the head.
    const auto head = shape.entries.empty() ? smallest : shape.entries.front();
    shape.head = head;
    std::vector<std::uint32_t> closers;
    for (auto e : index.in_edges(head)) {
        if (!index.edge(e).inlet.is_audio()) continue;
        const auto from = index.from_slot(e);
        if (!member(from)) continue;
        // Parallel edges from one member count as one tail, and closing_edge keeps the first of
        // them.
        if (std::find(closers.begin(), closers.end(), from) == closers.end()) closers.push_back(from);
        if (!shape.closing_edge) shape.closing_edge = e;
    }
    shape.tail_count = closers.size();
    if (closers.size() == 1)
        shape.tail = closers.front();
    else
        shape.closing_edge.reset();
    return shape;
}

std::optional<NodeId> insert_blocker_after(NodeGraph& graph, NodeId v, std::span<const std::uint32_t> from_v) {
    // The node is added before any rewiring, so a failure returns with edges and output not yet
    // redirected.
    const auto w = graph.add_node("dcblock_hz", {{"cutoff_hz", 5.0}}, {});
    if (!w) return std::nullopt;
    // Only the source changes; target, inlet and amount stay. Consumers a and b of v are then fed
    // by w, and the edge appended last links v to w. Appending leaves the indices in from_v valid.
    for (auto e : from_v) graph.edges[e].from = Source::from(*w);
    if (graph.output == v) graph.output = *w;
    // w is new, so no edge v -> w can exist yet.
    graph.edges.push_back(Edge{Source::from(v), *w, Inlet::audio(), ModAmount{}});
    return *w;
}

}  // namespace kivel::node_graph::detail
