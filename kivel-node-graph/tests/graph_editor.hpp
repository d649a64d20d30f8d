/*
 * Draws random numbers to choose one of several graph edits per step and to fill in its arguments.
 * Ids, names and values come from small helpers that look at the current graph, so many edits hit
 * something real while others are refused. Results of the edits are dropped, since a refusal is an
 * ordinary outcome; a test that uses this has to check the graph itself after a step. All draws
 * share one generator, so adding or removing a draw changes everything that follows for a given
 * seed.
 */
#pragma once
// A random editor of node graphs: each step is one edit as a client could
// issue it (adds, wires, racks, ports, swaps, removals), with ids and names
// that sometimes miss. Shared by the tests that need random graphs.

#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "kivel/dsp_ir/op_catalog.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/node_graph/rack.hpp"

namespace kivel::node_graph::testing {

class Editor {
public:
    explicit Editor(std::uint32_t seed) : rng_(seed) {}

    void step(NodeGraph& g) {
        // The bound must match the number of case labels, 0 to 17. Two labels lead to adding a
        // node, which doubles its chance to 2 in 18 and helps the graph grow against the removals.
        switch (pick(18)) {
        case 0:
        case 1: {
            const auto ops = kivel::dsp_ir::op_catalog();
            const auto& spec = ops[pick(ops.size())];
            std::map<std::string, double> args;
            // Leaves out about half of the arguments, and the values ignore any range an argument
            // may have, so adding a node may be refused.
            for (const auto& a : spec.args)
                if (coin()) args[std::string(a.name)] = number();
            (void)g.add_node(spec.name, args, {});
            break;
        }
        case 2: g.connect(source(g), any_id(g), inlet(g)); break;
        case 3: g.connect_with_amount(source(g), any_id(g), param_name(g), amount()); break;
        case 4: g.set_mod_amount(source(g), any_id(g), param_name(g), amount()); break;
        case 5: g.disconnect(any_id(g), inlet(g)); break;
        case 6: g.remove_node(any_id(g)); break;
        case 7: g.set_enabled(any_id(g), coin()); break;
        case 8: g.rename_node(any_id(g), coin() ? std::optional<std::string>("  ") : std::optional<std::string>("Mod \"1\"")); break;
        case 9: g.set_arg(any_id(g), param_name(g), number()); break;
        // Dereferencing relies on each index from 0 to 212 naming a host slot. The second number
        // covers the full 8-bit range.
        case 10: g.wire_arg(any_id(g), param_name(g), *HostSlot::from_index(static_cast<std::uint8_t>(pick(213))),
                            static_cast<std::uint8_t>(pick(256)));
            break;
        case 11: g.unwire_arg(any_id(g), param_name(g)); break;
        case 12: {
            const NodeId id = any_id(g);
            const Node* n = g.node(id);
            // Leaves the switch, not the function, so the output may still be changed below.
            if (!n) break;
            const auto candidates = kivel::dsp_ir::swap_candidates(n->op.name());
            // The candidate list must not be empty when present, because pick needs at least one
            // choice.
            if (candidates) (void)g.swap_op(id, (*candidates)[pick(candidates->size())]);
            break;
        }
        case 13: {
            std::vector<NodeId> selection;
            // One to three ids, drawn independently, so the selection can hold duplicates, racks,
            // body nodes or unknown ids.
            for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) selection.push_back(any_id(g));
            (void)create_rack(g, coin() ? std::optional<std::string>("rack") : std::nullopt, selection);
            break;
        }
        case 14: (void)unwrap_rack(g, any_id(g)); break;
        case 15: {
            const std::vector<NodeId> selection{any_id(g)};
            (void)(coin() ? move_into_rack(g, any_id(g), selection) : move_out_of_rack(g, any_id(g), selection));
            break;
        }
        case 16: {
            const NodeId rack = any_id(g);
            const std::vector<std::pair<NodeId, std::string>> targets{{any_id(g), param_name(g)}};
            (void)publish_port(g, rack, PortName{param_name(g)}, std::nullopt, targets);
            break;
        }
        case 17: (void)unpublish_port(g, any_id(g), param_name(g)); break;
        }
        // Runs after any kind of edit, about once in ten steps. It writes the field directly, so
        // the output can name an id that doesn't exist.
        if (pick(10) == 0) g.output = coin() ? std::optional<NodeId>(any_id(g)) : std::nullopt;
    }

private:
    // Returns 0 to n - 1. n must be at least 1, since n - 1 wraps around to the largest size for
    // 0.
    std::size_t pick(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }
    double number() { return std::uniform_real_distribution<double>(-100.0, 100.0)(rng_); }

    // Ids in use (at any depth) and a few that are not.
    NodeId any_id(const NodeGraph& g) {
        std::vector<NodeId> ids;
        for (const Node& n : g.nodes) ids.push_back(n.id);
        for (const Rack& r : g.racks) {
            ids.push_back(r.id);
            for (const Node& n : r.body.nodes) ids.push_back(n.id);
        }
        // An empty graph always takes this path, which keeps the pick below from getting a size of
        // 0. The random id, 0 to 39, can still happen to be one in use.
        if (ids.empty() || pick(8) == 0) return NodeId{static_cast<std::uint32_t>(pick(40))};
        return ids[pick(ids.size())];
    }
    Source source(const NodeGraph& g) { return pick(5) == 0 ? Source::graph_input() : Source::from(any_id(g)); }
    std::string param_name(const NodeGraph& g) {
        static const char* const names[] = {"cutoff_hz", "q", "gain", "drive", "rate_hz", "mix", "freq_hz", "nope"};
        const Node* n = g.nodes.empty() ? nullptr : &g.nodes[pick(g.nodes.size())];
        // The name comes from a randomly chosen top-level node, not from the node the edit is
        // aimed at, so even a real argument name may not fit there.
        if (n && !n->op->args.empty() && coin()) return std::string(n->op->args[pick(n->op->args.size())].name);
        return names[pick(std::size(names))];
    }
    Inlet inlet(const NodeGraph& g) { return coin() ? Inlet::audio() : Inlet::named(param_name(g)); }
    ModAmount amount() {
        // The number reaches from -100 to 100, far past the depth range of -1 to 1, so both
        // branches exercise the clamping.
        if (coin()) return ModAmount::new_clamped(number());
        return ModAmount::new_bound(*HostSlot::from_index(static_cast<std::uint8_t>(pick(213))),
                                    static_cast<std::uint8_t>(pick(256)), number());
    }

    std::mt19937 rng_;
};

}  // namespace kivel::node_graph::testing
