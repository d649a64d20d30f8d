/*
 * Builds one large, fully determined spec in memory, so separate benchmarks can measure the same
 * document. big_spec lays out the outer nodes and calls inner_graph for the DSP of each effect
 * node, then adds bindings that address those nodes by id. The two halves meet in the slot
 * numbers: graph k wires slot 5 + k, the slot that binding k carries.
 */
#pragma once
// The spec of the spec benchmarks: 32 dsp_graph nodes of 48 inner nodes each
// and 128 bindings.

#include <map>
#include <optional>
#include <string>

#include "kivel/spec/spec.hpp"

namespace kivel::spec::bench {

inline NodeGraph inner_graph(std::uint8_t slot_base) {
    static const char* const ops[] = {"lowpass_hz", "highpass_hz", "saturate", "bell_hz", "vca", "notch_hz"};
    NodeGraph g;
    std::optional<node_graph::NodeId> prev;
    for (int i = 0; i < 48; ++i) {
        const std::string_view op = ops[i % std::size(ops)];
        std::map<std::string, double> args;
        // Values differ from node to node: node 0 holds 0.25 and node 47 holds 47.25.
        for (const auto& a : dsp_ir::Op::from_name(op)->spec().args) args[std::string(a.name)] = 0.25 + i;
        const node_graph::NodeId id = *g.add_node(op, args, {});
        g.connect(prev ? node_graph::Source::from(*prev) : node_graph::Source::graph_input(), id,
                  node_graph::Inlet::audio());
        // Holds at i = 0, 12, 24 and 36, giving target indices 0 to 3. All four are multiples of
        // 6, so the wired op is lowpass_hz each time.
        if (i % 12 == 0) {
            const auto& first = dsp_ir::Op::from_name(op)->spec().args.front();
            g.wire_arg(id, first.name, *HostSlot::from_index(static_cast<std::uint8_t>(5 + slot_base)),
                       static_cast<std::uint8_t>(i / 12));
        }
        prev = id;
    }
    g.output = prev;
    return g;
}

inline KivelSpec big_spec() {
    KivelSpec s;
    s.identity = {"Bench", "32 graphs of 48 nodes", KivelFamily::utility};
    s.graph.nodes.push_back(NodeSpec{SpecNodeId("in"), NodeType::graph_input, SynthRole::voice, {}, std::nullopt});
    for (int k = 0; k < 32; ++k) {
        NodeSpec n{SpecNodeId("fx" + std::to_string(k)), NodeType::dsp_graph, SynthRole::voice, {}, std::nullopt};
        n.params.insert("label", json::Value("stage " + std::to_string(k)));
        n.dsp = inner_graph(static_cast<std::uint8_t>(k % 128));
        // Must run before the push below: back() is still the previous node, and n.id is read
        // before n is moved from.
        s.graph.connections.push_back(
            ConnectionSpec{k == 0 ? SpecNodeId("in") : s.graph.nodes.back().id, 0, n.id, 0});
        s.graph.nodes.push_back(std::move(n));
    }
    s.graph.nodes.push_back(NodeSpec{SpecNodeId("out"), NodeType::graph_output, SynthRole::voice, {}, std::nullopt});
    for (int b = 0; b < 128; ++b) {
        ControlBinding binding;
        binding.slot = *HostSlot::from_index(static_cast<std::uint8_t>(5 + b));
        binding.label = "Macro " + std::to_string(b);
        if (b % 4 == 0) binding.surface = ControlMeta{"tone", "first_target", "g", b};
        for (int t = 0; t < 2; ++t) {
            ParamTarget target;
            target.node_id = SpecNodeId("fx" + std::to_string(b % 32));
            // The same index inner_graph gives its wires, so binding 3 target 1 is slot 8, index
            // 1: node 12 of fx3.
            target.param = SlotWire{binding.slot, static_cast<std::uint8_t>(t)};
            target.min = 20.0;
            target.max = 20000.0;
            // The log curve needs a positive min; its midpoint here is 20 * sqrt(1000), about 632.
            target.curve = t == 0 ? TargetCurve::log() : TargetCurve::stages({{0, 0, 0}, {0.5, 0.2, 0.3}, {1, 1, 0}});
            target.arg = "cutoff_hz";
            binding.targets.push_back(std::move(target));
        }
        s.controls.bindings.push_back(std::move(binding));
    }
    s.visual = VisualSpec{};
    return s;
}

}  // namespace kivel::spec::bench
