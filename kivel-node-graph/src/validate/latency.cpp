#include "kivel/node_graph/latency.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "kivel/audio_node/delays.hpp"
#include "kivel/dsp_compile/level_kernels.hpp"
#include "kivel/node_graph/rack.hpp"
#include "validate/graph_index.hpp"

namespace kivel::node_graph {

namespace {
constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

float usable_rate(float sample_rate) { return std::isnan(sample_rate) ? 1.0f : std::max(sample_rate, 1.0f); }

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) { return b > kMax - a ? kMax : a + b; }

// rate x time in 32-bit floats, rounded half away from zero; NaN and negative
// give 0, anything past the last float below 2^32 saturates.
std::uint32_t samples_of(float rate, double time_s) {
    const float product = rate * static_cast<float>(time_s);
    if (std::isnan(product)) return 0;
    const float rounded = std::round(product);
    if (rounded <= 0.0f) return 0;
    if (rounded > 4294967040.0f) return kMax;
    return static_cast<std::uint32_t>(rounded);
}

// The argument whose time is the op's latency: a delay's time.
std::optional<std::string_view> latency_time_arg(std::string_view op) {
    if (op == "delay") return "time_s";
    return std::nullopt;
}

// The latency of an op with a latency time: the samples of a constant time, else 0. A time
// beyond the line is held at the line's length, as the line holds it.
std::uint32_t timed_latency(std::string_view, std::optional<double> time_s, float rate) {
    return time_s ? samples_of(rate, std::min(*time_s, audio_node::kMaxDelaySeconds)) : 0;
}

// The fixed limiter (both times plain numbers) holds the signal back by its look-ahead, counted
// as the unit counts it; with a bound or modulated time it is the live limiter, which has none.
std::uint32_t limiter_latency(std::optional<double> attack_s, std::optional<double> release_s, float rate) {
    if (!attack_s || !release_s) return 0;
    return static_cast<std::uint32_t>(
        dsp_compile::LookaheadLimiter::lookahead_of(static_cast<float>(*attack_s), static_cast<double>(rate)));
}

// The stored plain number of an argument that nothing modulates or binds;
// `modulated` tells whether a param edge feeds the argument.
template <typename Modulated>
std::optional<double> constant_arg(const Node& node, std::string_view arg, Modulated modulated) {
    if (modulated(arg)) return std::nullopt;
    const ArgState* stored = node.find_arg(arg);
    if (!stored || stored->wire) return std::nullopt;
    return stored->value;
}

template <typename Modulated>
std::uint32_t latency_of(const Node& node, float sample_rate, Modulated modulated) {
    if (!node.enabled) return 0;
    const float rate = usable_rate(sample_rate);
    if (node.op.name() == "limiter") {
        return limiter_latency(constant_arg(node, "attack_s", modulated), constant_arg(node, "release_s", modulated),
                               rate);
    }
    // Only a constant time counts.
    if (const auto arg = latency_time_arg(node.op.name())) {
        return timed_latency(node.op.name(), constant_arg(node, *arg, modulated), rate);
    }
    return node.op->latency_samples.value_or(0);
}

// A node's own latency, looking only at the edges into it.
std::uint32_t own_latency(const detail::GraphIndex& index, std::uint32_t slot, float rate) {
    const Node* node = index.node(slot);
    if (!node) return 0;
    return latency_of(*node, rate, [&](std::string_view arg) {
        for (auto e : index.in_edges(slot))
            if (index.edge(e).inlet.is_param(arg)) return true;
        return false;
    });
}

std::uint32_t flat_latency(const NodeGraph& graph, float rate) {
    if (!graph.output) return 0;
    const detail::GraphIndex index(graph);
    const auto out = index.slot(*graph.output);
    if (out == detail::kNone || !index.node(out)) return 0;
    const std::size_t n = index.size();

    // Consumers along audio edges into nodes, and where the search starts.
    std::vector<std::vector<std::uint32_t>> consumers(n);
    std::vector<char> input_fed(n, 0), node_fed(n, 0);
    for (auto s : index.node_slots())
        for (auto e : index.in_edges(s)) {
            if (!index.edge(e).inlet.is_audio()) continue;
            const auto from = index.from_slot(e);
            if (from == detail::kNone) {
                input_fed[s] = 1;
            } else {
                consumers[from].push_back(s);
                node_fed[s] = 1;
            }
        }
    std::vector<std::uint32_t> starts;
    for (auto s : index.node_slots())
        if (input_fed[s]) starts.push_back(s);
    for (auto s : index.node_slots())
        if (!input_fed[s] && !node_fed[s]) starts.push_back(s);
    starts.insert(starts.end(), index.node_slots().begin(), index.node_slots().end());

    // Depth-first colouring; an edge onto a node still on the path closes a
    // loop and is not followed when latencies are summed.
    enum : char { uncoloured, on_path, finished };
    std::vector<char> colour(n, uncoloured);
    std::set<std::pair<std::uint32_t, std::uint32_t>> back_edges;
    std::vector<std::pair<std::uint32_t, std::size_t>> stack;
    for (auto start : starts) {
        if (colour[start] != uncoloured) continue;
        colour[start] = on_path;
        stack.emplace_back(start, 0);
        while (!stack.empty()) {
            auto& [top, next] = stack.back();
            if (next < consumers[top].size()) {
                const auto c = consumers[top][next++];
                if (colour[c] == on_path)
                    back_edges.emplace(top, c);
                else if (colour[c] == uncoloured) {
                    colour[c] = on_path;
                    stack.emplace_back(c, 0);
                }
                continue;
            }
            colour[top] = finished;
            stack.pop_back();
        }
    }

    // Longest path upstream of the output without back edges, post-order on
    // an explicit stack. A node met again while still open (only possible
    // through ids that name no node) counts 0 there.
    constexpr std::uint32_t kUnset = kMax;
    std::vector<std::uint32_t> memo(n, kUnset);
    std::vector<char> open(n, 0);
    std::vector<std::pair<std::uint32_t, std::size_t>> work{{out, 0}};
    open[out] = 1;
    std::vector<std::uint32_t> best_input(n, 0);
    while (!work.empty()) {
        auto& [s, pos] = work.back();
        const auto in = index.in_edges(s);
        if (index.node(s) && pos < in.size()) {
            const auto e = in[pos++];
            if (!index.edge(e).inlet.is_audio()) continue;
            const auto from = index.from_slot(e);
            if (from == detail::kNone || back_edges.contains({from, s})) continue;
            if (memo[from] != kUnset) {
                best_input[s] = std::max(best_input[s], memo[from]);
            } else if (!open[from]) {
                open[from] = 1;
                work.emplace_back(from, 0);
            }
            continue;
        }
        const auto done = s;
        memo[done] = saturating_add(own_latency(index, done, rate), best_input[done]);
        open[done] = 0;
        work.pop_back();
        if (!work.empty()) {
            const auto parent = work.back().first;
            best_input[parent] = std::max(best_input[parent], memo[done]);
        }
    }
    return memo[out];
}
}  // namespace

std::uint32_t node_latency(const NodeGraph& graph, const Node& node, float sample_rate) {
    return latency_of(node, sample_rate, [&](std::string_view arg) {
        for (const Edge& e : graph.edges)
            if (e.to == node.id && e.inlet.is_param(arg)) return true;
        return false;
    });
}

namespace {

std::uint32_t leaf_latency(const dsp_ir::LeafExpr& leaf, float rate) {
    const std::string_view op = leaf.op_name();
    auto number_of = [&](std::string_view name) -> std::optional<double> {
        const dsp_ir::LeafArg* arg = leaf.arg(name);
        const double* number = arg ? arg->number() : nullptr;
        return number ? std::optional<double>(*number) : std::nullopt;
    };
    if (op == "limiter") return limiter_latency(number_of("attack_s"), number_of("release_s"), rate);
    if (const auto arg = latency_time_arg(op)) {
        const dsp_ir::LeafArg* time = leaf.arg(*arg);
        const double* number = time ? time->number() : nullptr;
        return timed_latency(op, number ? std::optional<double>(*number) : std::nullopt, rate);
    }
    const auto spec = Op::from_name(op);
    return spec ? (*spec)->latency_samples.value_or(0) : 0;
}
}  // namespace

std::uint32_t expr_latency(const dsp_ir::DspExpr& expr, float sample_rate) {
    const float rate = usable_rate(sample_rate);
    // Post-order on an explicit stack: expressions nest as deep as they like.
    struct Frame {
        const dsp_ir::DspExpr* expr;
        std::size_t next = 0;
        std::uint32_t value = 0;
    };
    std::vector<Frame> stack{{&expr}};
    std::uint32_t result = 0;
    while (!stack.empty()) {
        Frame& top = stack.back();
        const auto& node = top.expr->node();
        const dsp_ir::DspExpr* child = nullptr;
        if (const auto* leaf = std::get_if<dsp_ir::LeafExpr>(&node)) {
            top.value = leaf_latency(*leaf, rate);
        } else if (const auto* fb = std::get_if<dsp_ir::Feedback>(&node)) {
            if (top.next++ == 0) child = fb->body.get();
        } else {
            const std::vector<dsp_ir::DspExpr>* parts = nullptr;
            if (const auto* c = std::get_if<dsp_ir::Chain>(&node)) parts = &c->stages;
            if (const auto* p = std::get_if<dsp_ir::Parallel>(&node)) parts = &p->branches;
            if (const auto* b = std::get_if<dsp_ir::Bus>(&node)) parts = &b->branches;
            if (const auto* b = std::get_if<dsp_ir::Branch>(&node)) parts = &b->branches;
            if (parts && top.next < parts->size()) child = &(*parts)[top.next++];
        }
        if (child) {
            stack.push_back(Frame{child});
            continue;
        }
        const std::uint32_t value = top.value;
        stack.pop_back();
        if (stack.empty()) {
            result = value;
            break;
        }
        Frame& parent = stack.back();
        if (std::holds_alternative<dsp_ir::Chain>(parent.expr->node()))
            parent.value = saturating_add(parent.value, value);
        else
            parent.value = std::max(parent.value, value);
    }
    return result;
}

std::uint32_t latency_samples(const NodeGraph& graph, float sample_rate) {
    if (graph.racks.empty()) return flat_latency(graph, sample_rate);
    const auto flat = flatten_racks(graph);
    if (!flat) return 0;
    return flat_latency(*flat, sample_rate);
}

}  // namespace kivel::node_graph
