#include "kivel/validate/rules.hpp"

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

std::string wrapped(const spec::SpecNodeId& id) { return id.debug(); }

std::unordered_set<std::string_view> id_set(std::span<const NodeSpec> nodes) {
    std::unordered_set<std::string_view> ids;
    ids.reserve(nodes.size());
    for (const NodeSpec& n : nodes) ids.insert(n.id.value);
    return ids;
}

}  // namespace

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

Texts check_unfed_nodes(std::span<const NodeSpec> nodes, std::span<const ConnectionSpec> connections) {
    std::unordered_map<std::string_view, std::size_t> incoming;
    incoming.reserve(nodes.size());
    for (const NodeSpec& n : nodes) incoming.emplace(n.id.value, 0);
    for (const ConnectionSpec& c : connections) {
        if (auto it = incoming.find(c.to_node.value); it != incoming.end()) ++it->second;
    }
    Texts out;
    for (const NodeSpec& n : nodes) {
        if (n.type == NodeType::graph_input || incoming[n.id.value] != 0) continue;
        out.push_back(fmt::format(
            "node {} ({}) has 0 incoming audio connections — wire graph_input or another node's output into it",
            wrapped(n.id), n.type.into_string()));
    }
    return out;
}

Texts check_feedback_cycles(std::span<const ConnectionSpec> connections) {
    // Ids numbered in order of first appearance; that order is also the start order.
    std::unordered_map<std::string_view, std::size_t> index;
    std::vector<std::string_view> names;
    auto number = [&](const spec::SpecNodeId& id) {
        auto [it, fresh] = index.emplace(id.value, names.size());
        if (fresh) names.push_back(id.value);
        return it->second;
    };
    std::vector<std::vector<std::size_t>> successors;
    for (const ConnectionSpec& c : connections) {
        const std::size_t from = number(c.from_node);
        const std::size_t to = number(c.to_node);
        successors.resize(names.size());
        successors[from].push_back(to);
    }
    const std::size_t count = names.size();
    std::vector<bool> visited(count, false);
    // Position of a node on the current path, or npos.
    constexpr std::size_t kOff = static_cast<std::size_t>(-1);
    std::vector<std::size_t> on_path(count, kOff);
    std::vector<std::size_t> path;
    struct Frame {
        std::size_t node;
        std::size_t next;
    };
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < count; ++start) {
        if (visited[start]) continue;
        visited[start] = true;
        on_path[start] = path.size();
        path.push_back(start);
        stack.push_back({start, 0});
        while (!stack.empty()) {
            Frame& f = stack.back();
            if (f.next == successors[f.node].size()) {
                on_path[f.node] = kOff;
                path.pop_back();
                stack.pop_back();
                continue;
            }
            const std::size_t s = successors[f.node][f.next++];
            if (on_path[s] != kOff) {
                std::string cycle;
                for (std::size_t i = on_path[s]; i < path.size(); ++i) {
                    if (!cycle.empty()) cycle += " → ";
                    cycle += names[path[i]];
                }
                return {fmt::format("feedback cycle detected (forbidden at top level): {} → {}", cycle, names[s])};
            }
            if (visited[s]) continue;
            visited[s] = true;
            on_path[s] = path.size();
            path.push_back(s);
            stack.push_back({s, 0});
        }
    }
    return {};
}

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
    if (count > spec.safety.max_nodes) {
        out.push_back(fmt::format("graph has {} nodes but safety.max_nodes is {}", count, spec.safety.max_nodes));
    }
    if (spec.safety.estimated_cpu_relative < 0.0f) out.push_back("safety.estimated_cpu_relative must be non-negative");
    return out;
}

Texts check_structure(const spec::KivelSpec& spec) {
    const auto& nodes = spec.graph.nodes;
    const auto& connections = spec.graph.connections;
    Texts all;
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
