#pragma once
// Small specs for the surface tests: one dsp_graph node "fx" holding a graph
// written in its JSON text form, and bindings built in place.

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "kivel/control_surface/surface.hpp"
#include "kivel/node_graph/graph_json.hpp"
#include "kivel/spec/starting.hpp"

namespace kivel::control_surface::testing {

inline node_graph::NodeGraph graph_of(std::string_view text) {
    auto graph = node_graph::graph_from_json_text(text);
    EXPECT_TRUE(graph.has_value()) << (graph ? "" : graph.error().message()) << "\n" << text;
    return graph ? std::move(*graph) : node_graph::NodeGraph{};
}

inline spec::KivelSpec effect_of(std::string_view graph_text) {
    return spec::spec_from_dsp_graph("test", spec::KivelFamily::unknown, graph_of(graph_text));
}

inline wire::HostSlot slot_named(std::string_view name) { return *wire::HostSlot::from_exact_name(name); }

inline spec::ParamTarget target(std::string_view wire_name, double min, double max, std::string arg = {},
                                spec::TargetCurve curve = spec::TargetCurve::linear()) {
    spec::ParamTarget t;
    t.node_id = spec::SpecNodeId("fx");
    t.param = *wire::SlotWire::parse(wire_name);
    t.min = min;
    t.max = max;
    t.curve = std::move(curve);
    t.arg = std::move(arg);
    return t;
}

inline spec::ControlBinding binding(std::string_view slot, std::string label, std::vector<spec::ParamTarget> targets = {}) {
    spec::ControlBinding b;
    b.slot = slot_named(slot);
    b.label = std::move(label);
    b.targets = std::move(targets);
    return b;
}

// The controls of one DSP node, in surface order.
inline std::vector<SurfaceControl> controls_of(const ControlSurface& surface, std::uint32_t dsp_node) {
    std::vector<SurfaceControl> out;
    for (const SurfaceControl& c : surface.controls)
        if (c.dsp_node == dsp_node) out.push_back(c);
    return out;
}

// The labels of the controls, in order.
inline std::vector<std::string> labels_of(const std::vector<SurfaceControl>& controls) {
    std::vector<std::string> out;
    for (const SurfaceControl& c : controls) out.push_back(c.label);
    return out;
}

// The first control of the node with that label, or null.
inline const SurfaceControl* find_control(const ControlSurface& surface, std::uint32_t dsp_node, std::string_view label) {
    for (const SurfaceControl& c : surface.controls)
        if (c.dsp_node == dsp_node && c.label == label) return &c;
    return nullptr;
}

}  // namespace kivel::control_surface::testing
