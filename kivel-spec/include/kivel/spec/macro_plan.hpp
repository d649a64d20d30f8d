#pragma once
// A macro as a model asks for it (the `bind_macro` tool's plans): one knob,
// optionally on a named host slot, driving leaf arguments addressed by spec
// node, graph node and argument name. Read from JSON like the spec records
// (object or array form, unknown members skipped).

#include <optional>
#include <string>
#include <vector>

#include "kivel/json/read.hpp"
#include "kivel/node_graph/ids.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::spec {

struct MacroTarget {
    SpecNodeId node_id;
    // The node inside that spec node's `dsp` graph, at the top or in a rack body.
    node_graph::NodeId dsp_node;
    std::string arg;
    double min = 0.0;
    double max = 0.0;
    TargetCurve curve;
    friend bool operator==(const MacroTarget&, const MacroTarget&) = default;
};

struct MacroPlan {
    std::string label;
    // None: the binding chooses the next free macro slot.
    std::optional<HostSlot> slot;
    std::vector<MacroTarget> targets;
    friend bool operator==(const MacroPlan&, const MacroPlan&) = default;
};

}  // namespace kivel::spec

template <>
struct kivel::json::Decoder<kivel::spec::MacroTarget> {
    static kivel::json::Result<kivel::spec::MacroTarget> from_value(kivel::json::Value&& v);
};
template <>
struct kivel::json::Decoder<kivel::spec::MacroPlan> {
    static kivel::json::Result<kivel::spec::MacroPlan> from_value(kivel::json::Value&& v);
};
