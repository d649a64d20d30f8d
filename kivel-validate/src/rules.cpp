/*
 * Finds structural faults in a spec's outer graph and describes each as a text for the client. The
 * rules are independent passes over the node and connection lists, and they tolerate each other's
 * faults: duplicate ids, unknown endpoints and missing nodes don't stop a later rule.
 * check_structure runs them in a fixed order and cuts the joined list at kMaxTexts. Lookups hold
 * string views into the spec, so the spec must stay alive and unchanged while a rule runs.
 */
#include "kivel/validate/rules.hpp"

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "kivel/json/error.hpp"
#include "kivel/node_graph/validate.hpp"
#include "kivel/validate/validate.hpp"

namespace kivel::validate {

using spec::ConnectionSpec;
using spec::NodeSpec;
using spec::NodeType;

namespace {

std::string wrapped(const spec::SpecNodeId& id) { return json::debug_quote(id.value); }

// The views borrow the nodes' id strings, so the set must not outlive them. Duplicate ids collapse
// into one entry.
std::unordered_set<std::string_view> id_set(std::span<const NodeSpec> nodes) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(nodes.size());
    for (const NodeSpec& n : nodes) ids.insert(n.id.value);
    return ids;
}

}  // namespace

// The two counts are judged separately, so an empty graph returns two texts, each with "found 0".
Texts check_io_node_counts(std::span<const NodeSpec> nodes) {
    std::size_t inputs = 0;
    std::size_t outputs = 0;
    for (const NodeSpec& n : nodes) {
        inputs += n.type == NodeType::graph_input;
        outputs += n.type == NodeType::graph_output;
    }
    Texts out;
    if (inputs != 1) out.push_back(fmt::format("graph must have exactly one graph_input node (found {})", inputs));
    if (outputs != 1) out.push_back(fmt::format("graph must have exactly one graph_output node (found {})", outputs));
    return out;
}

Texts check_has_effect_node(std::span<const NodeSpec> nodes) {
    for (const NodeSpec& n : nodes) {
        if (n.type == NodeType::dsp_graph) return {};
    }
    return {"graph must include at least one effect node besides graph_input and graph_output (pass-through shells "
            "are not valid kivels)"};
}

// An id used three times gives two duplicate texts, one per repeat. A connection with both ends
// unknown also gives two, from_node first.
Texts check_ids_and_endpoints(std::span<const NodeSpec> nodes, std::span<const ConnectionSpec> connections) {
    const auto ids = id_set(nodes);
    Texts out;
    std::unordered_set<std::string_view> seen;
    seen.reserve(nodes.size());
    for (const NodeSpec& n : nodes) {
        if (!seen.insert(n.id.value).second) out.push_back("duplicate node id " + wrapped(n.id));
    }
    for (const ConnectionSpec& c : connections) {
        if (!ids.contains(c.from_node.value)) out.push_back("connection from_node " + wrapped(c.from_node) + " does not exist");
        if (!ids.contains(c.to_node.value)) out.push_back("connection to_node " + wrapped(c.to_node) + " does not exist");
    }
    return out;
}

// Without a graph_output node this stays silent, because check_io_node_counts already reports
// that. Connections are matched by id, and two from the same source count as two.
Texts check_output_inputs(std::span<const NodeSpec> nodes, std::span<const ConnectionSpec> connections) {
    const NodeSpec* output = nullptr;
    for (const NodeSpec& n : nodes) {
        if (n.type == NodeType::graph_output) {
            output = &n;
            break;
        }
    }
    if (output == nullptr) return {};
    std::size_t incoming = 0;
    for (const ConnectionSpec& c : connections) incoming += c.to_node == output->id;
    const std::string quoted = json::debug_quote(output->id.value);
    if (incoming == 0) return {fmt::format("graph_output node {} has no incoming audio connection", quoted)};
    if (incoming > 1) {
        return {fmt::format("graph_output node {} has {} incoming audio connections (only one supported)", quoted, incoming)};
    }
    return {};
}

// Counts incoming connections per id, so nodes sharing an id share one count. A graph_output with
// nothing wired in is named both here and by check_output_inputs.
Texts check_unfed_nodes(std::span<const NodeSpec> nodes, std::span<const ConnectionSpec> connections) {
    std::unordered_map<std::string_view, std::size_t> incoming;
    incoming.reserve(nodes.size());
    for (const NodeSpec& n : nodes) incoming.emplace(n.id.value, 0);
    for (const ConnectionSpec& c : connections) {
        // A target that is no node is skipped; check_ids_and_endpoints reports it.
        if (auto it = incoming.find(c.to_node.value); it != incoming.end()) ++it->second;
    }
    Texts out;
    for (const NodeSpec& n : nodes) {
        // Every node's id was put in the map above, so the subscript never inserts.
        if (n.type == NodeType::graph_input || incoming[n.id.value] != 0) continue;
        out.push_back(fmt::format(
            "node {} ({}) has 0 incoming audio connections — wire graph_input or another node's output into it",
            wrapped(n.id), n.type.into_string()));
    }
    return out;
}

// Depth-first search that stops at the first cycle, so at most one text comes back. For a→b, b→c,
// c→b the ids get numbers 0, 1, 2; the path grows to 0, 1, 2, then c's successor b is found at
// position 1, giving "b → c → b". A self-connection gives "a → a". Node types play no part, and
// ids that name no node are searched like the rest.
Texts check_feedback_cycles(std::span<const ConnectionSpec> connections) {
    // Ids numbered in order of first appearance; that order is also the start order. The table is
    // open addressing over 64-bit slots (high half: part of the hash; low half: number + 1, 0
    // empty). Hashes are computed first, so each probe's slot can be fetched ahead of its use:
    // a chain of 10^5 connections then costs per connection what a short one does.
    const std::size_t ends = connections.size() * 2;
    // Ends are indexed flat: connection j / 2, with even j its from_node and odd j its to_node.
    std::vector<std::size_t> hashes(ends);
    const std::hash<std::string_view> hasher;
    for (std::size_t j = 0; j < ends; ++j) {
        const ConnectionSpec& c = connections[j / 2];
        hashes[j] = hasher(j % 2 == 0 ? c.from_node.value : c.to_node.value);
    }
    // Capacity stays a power of two so that `hash & mask` picks a slot. With 16 ends it grows to
    // 32, since equality isn't enough to guarantee an empty slot.
    std::size_t capacity = 16;
    // More slots than ends, so a probe always meets an empty one; chains fill it to about 40 %.
    while (capacity <= ends) capacity *= 2;
    const std::size_t mask = capacity - 1;
    std::vector<std::uint64_t> slots(capacity, 0);
    std::vector<std::string_view> names;
    names.reserve(ends);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> edges(connections.size());
    constexpr std::size_t kAhead = 16;
    for (std::size_t j = 0; j < ends; ++j) {
        if (j + kAhead < ends) __builtin_prefetch(&slots[hashes[j + kAhead] & mask]);
        const ConnectionSpec& c = connections[j / 2];
        const std::string_view id = j % 2 == 0 ? c.from_node.value : c.to_node.value;
        const std::size_t h = hashes[j];
        // Takes the upper half of the hash, which needs a 64-bit size_t, because the lower bits
        // already choose the slot. Different ids can share a tag, so the names are compared as
        // well.
        const std::uint64_t tag = (static_cast<std::uint64_t>(h >> 32) | 1) << 32;
        std::uint32_t number = 0;
        for (std::size_t i = h & mask;; i = (i + 1) & mask) {
            const std::uint64_t slot = slots[i];
            if (slot == 0) {
                names.push_back(id);
                // The size is read after the push, so it is the number plus one: the first id
                // stores 1 and gets number 0, and no used slot looks empty.
                slots[i] = tag | names.size();
                number = static_cast<std::uint32_t>(names.size() - 1);
                break;
            }
            if ((slot & 0xFFFFFFFF00000000ull) == tag && names[(slot & 0xFFFFFFFFull) - 1] == id) {
                number = static_cast<std::uint32_t>((slot & 0xFFFFFFFFull) - 1);
                break;
            }
        }
        if (j % 2 == 0) {
            edges[j / 2].first = number;
        } else {
            edges[j / 2].second = number;
        }
    }
    // Successor lists in one array (each node's in connection order), found through offsets.
    const std::size_t count = names.size();
    // Counts per node are shifted one place up, then summed into offsets. Edges 0→1, 0→2, 1→2 give
    // counts 0, 2, 1, 0 and offsets 0, 2, 3, 3, so node 0 owns successors[0..2) and node 2 owns
    // none.
    std::vector<std::uint32_t> first(count + 1, 0);
    for (const auto& [from, to] : edges) ++first[from + 1];
    for (std::size_t i = 0; i < count; ++i) first[i + 1] += first[i];
    std::vector<std::uint32_t> successors(edges.size());
    {
        // Write positions advance in a copy, because the search still needs the offsets intact.
        std::vector<std::uint32_t> fill(first.begin(), first.end() - 1);
        for (const auto& [from, to] : edges) successors[fill[from]++] = to;
    }
    constexpr std::uint32_t kOff = static_cast<std::uint32_t>(-1);
    // Stays set once a node is reached, while on_path is cleared when the node is left. A node
    // visited but off the path has been searched to the end without a cycle, so it needs no second
    // walk.
    std::vector<bool> visited(count, false);
    // Position of a node on the current path, or kOff.
    std::vector<std::uint32_t> on_path(count, kOff);
    std::vector<std::uint32_t> path;
    // Per path entry: the next successor to look at.
    std::vector<std::uint32_t> next;
    for (std::uint32_t start = 0; start < count; ++start) {
        if (visited[start]) continue;
        visited[start] = true;
        on_path[start] = 0;
        path.push_back(start);
        next.push_back(first[start]);
        while (!path.empty()) {
            const std::uint32_t node = path.back();
            // A reference into `next`, valid only until the push or pop below; it must be advanced
            // before either.
            std::uint32_t& at = next.back();
            if (at == first[node + 1]) {
                on_path[node] = kOff;
                path.pop_back();
                next.pop_back();
                continue;
            }
            const std::uint32_t s = successors[at++];
            // Must come before the visited test: nodes on the path are visited too, so the other
            // order would skip every cycle.
            if (on_path[s] != kOff) {
                std::string cycle;
                // Starts at the repeated node, leaving out the nodes that merely lead into the
                // cycle.
                for (std::size_t i = on_path[s]; i < path.size(); ++i) {
                    if (!cycle.empty()) cycle += " → ";
                    cycle += names[path[i]];
                }
                return {fmt::format("feedback cycle detected (forbidden at top level): {} → {}", cycle, names[s])};
            }
            if (visited[s]) continue;
            visited[s] = true;
            on_path[s] = static_cast<std::uint32_t>(path.size());
            path.push_back(s);
            next.push_back(first[s]);
        }
    }
    return {};
}

// Inner graph texts are prefixed with the outer node's id, since alone they wouldn't tell which
// node they concern. A node without a graph gets one text and is skipped before the dereference.
Texts check_dsp_graphs(const spec::KivelSpec& spec) {
    Texts out;
    for (const NodeSpec& n : spec.graph.nodes) {
        if (n.type != NodeType::dsp_graph) continue;
        if (!n.dsp) {
            out.push_back("dsp_graph node " + wrapped(n.id) + " missing required `dsp` graph");
            continue;
        }
        for (const std::string& text : node_graph::error_texts(*n.dsp)) {
            out.push_back("dsp_graph node " + wrapped(n.id) + ": " + text);
        }
    }
    return out;
}

Texts check_safety(const spec::KivelSpec& spec) {
    Texts out;
    const std::size_t count = spec.graph.nodes.size();
    // A count equal to the limit passes.
    if (count > spec.safety.max_nodes) {
        out.push_back(fmt::format("graph has {} nodes but safety.max_nodes is {}", count, spec.safety.max_nodes));
    }
    if (spec.safety.estimated_cpu_relative < 0.0f) out.push_back("safety.estimated_cpu_relative must be non-negative");
    return out;
}

// Every rule runs even when earlier ones found faults, so one call reports them all. The order of
// the calls is the order of the texts.
Texts check_structure(const spec::KivelSpec& spec) {
    const auto& nodes = spec.graph.nodes;
    const auto& connections = spec.graph.connections;
    Texts all;
    // Texts past the cap are counted, not kept: 300 texts become the first 256 plus one that gives
    // 44 as left out.
    std::size_t left_out = 0;
    auto add = [&](Texts texts) {
        for (std::string& t : texts) {
            if (all.size() < kMaxTexts) {
                all.push_back(std::move(t));
            } else {
                ++left_out;
            }
        }
    };
    add(check_io_node_counts(nodes));
    add(check_has_effect_node(nodes));
    add(check_ids_and_endpoints(nodes, connections));
    add(check_output_inputs(nodes, connections));
    add(check_unfed_nodes(nodes, connections));
    add(check_feedback_cycles(connections));
    add(check_dsp_graphs(spec));
    add(check_safety(spec));
    if (left_out > 0) all.push_back(left_out_text(left_out));
    return all;
}

}  // namespace kivel::validate
