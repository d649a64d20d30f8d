/*
 * Builds the inputs that the runtime tests feed to the compiler and engines, and a signal and a
 * level measure to go with them. GraphBuilder makes an inner dsp graph, dsp_node wraps it in an
 * outer node, and conn joins nodes by id; one_node_spec does all of this for the common case.
 * Control wiring needs the same SlotWire in two places: on the graph's argument and in the target
 * of a binding.
 */
#pragma once
// Small spec builders for the runtime tests: outer graphs written node by node, dsp graphs
// through the node graph's editing calls.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/tempo.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/spec.hpp"
#include "kivel/wire/host_slot.hpp"

namespace kivel::runtime::testing {

using node_graph::Inlet;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::Source;
using spec::ConnectionSpec;
using spec::KivelSpec;
using spec::NodeSpec;
using spec::NodeType;
using spec::SpecNodeId;
using wire::HostSlot;
using wire::SlotWire;

// An unknown name fails the test but doesn't stop it; the slot at index 0 stands in so the caller
// still gets a value. That fallback is evaluated on every call, so index 0 has to exist.
inline HostSlot slot(std::string_view name) {
  const auto s = HostSlot::from_exact_name(name);
  EXPECT_TRUE(s.has_value()) << name;
  return s.value_or(*HostSlot::from_index(0));
}
inline SlotWire wire_of(std::string_view name, std::uint8_t target = 0) { return SlotWire{slot(name), target}; }

inline NodeSpec io_node(std::string id, NodeType type) {
  NodeSpec n;
  n.id = SpecNodeId(std::move(id));
  n.type = type;
  return n;
}
inline NodeSpec input_node(std::string id = "in") { return io_node(std::move(id), NodeType::graph_input); }
inline NodeSpec output_node(std::string id = "out") { return io_node(std::move(id), NodeType::graph_output); }
// Passing nullopt gives a dsp_graph node without a graph, which the tests use for the missing
// graph error and for nodes without latency.
inline NodeSpec dsp_node(std::string id, std::optional<NodeGraph> graph) {
  NodeSpec n = io_node(std::move(id), NodeType::dsp_graph);
  n.dsp = std::move(graph);
  return n;
}
inline ConnectionSpec conn(std::string from, std::string to, std::uint32_t from_output = 0) {
  return ConnectionSpec{SpecNodeId(std::move(from)), from_output, SpecNodeId(std::move(to)), 0};
}

// Node ids come from add and are then passed to the chaining calls, so a node must be added before
// it is connected. The graph is public, so a test can copy it out or edit it directly.
struct GraphBuilder {
  NodeGraph g;
  NodeId add(std::string_view op, std::map<std::string, double> args = {}) {
    auto id = g.add_node(op, args, {});
    EXPECT_TRUE(id.has_value()) << op;
    // A refused op is recorded as a test failure and a default id is returned, so the building
    // goes on.
    return id.value_or(NodeId{});
  }
  NodeId add_with(std::string_view op, std::map<std::string, double> args,
                  std::map<std::string, json::Value> structs) {
    auto id = g.add_node(op, args, structs);
    EXPECT_TRUE(id.has_value()) << op;
    return id.value_or(NodeId{});
  }
  // A spectral processor with its default mode: a fixed FFT latency.
  NodeId spectral() { return add_with("spectral", {}, {{"mode", dsp_ir::spectral_mode_to_json(dsp_ir::SpectralMode{})}}); }
  GraphBuilder& from_input(NodeId to) {
    g.connect(Source::graph_input(), to, Inlet::audio());
    return *this;
  }
  GraphBuilder& audio(NodeId from, NodeId to) {
    g.connect(Source::from(from), to, Inlet::audio());
    return *this;
  }
  GraphBuilder& out(NodeId id) {
    // Only one output is kept; a later call replaces the earlier one.
    g.output = id;
    return *this;
  }
};

// input -> lowpass_hz -> output, its cutoff optionally wired.
inline NodeGraph lowpass_graph(double cutoff_hz, std::optional<SlotWire> cutoff_wire = std::nullopt) {
  GraphBuilder b;
  const NodeId lp = b.add("lowpass_hz", {{"cutoff_hz", cutoff_hz}, {"q", 0.7071}});
  b.from_input(lp).out(lp);
  // The argument keeps its constant from add, and the wire is attached to the same argument by
  // name.
  if (cutoff_wire) b.g.wire_arg(lp, "cutoff_hz", cutoff_wire->slot, cutoff_wire->target);
  return b.g;
}

// A constant delay of `samples` at 48 kHz: the latency that graph reports.
inline NodeGraph delay_graph(double samples) {
  GraphBuilder b;
  // The time is fixed in seconds: 64 samples become 1.333 ms, which is 64 samples again only at 48
  // kHz.
  const NodeId d = b.add("delay", {{"time_s", samples / 48000.0}});
  b.from_input(d).out(d);
  return b.g;
}

// graph_input -> fx (the graph) -> graph_output.
inline KivelSpec one_node_spec(NodeGraph graph, std::string id = "fx") {
  KivelSpec s;
  // Tests edit these lists by index, so the order in, id, out and the order of the two connections
  // must stay. The id is copied because the connections need it again.
  s.graph.nodes = {input_node(), dsp_node(id, std::move(graph)), output_node()};
  s.graph.connections = {conn("in", id), conn(id, "out")};
  return s;
}

inline spec::ControlBinding binding(std::string_view slot_name, std::vector<spec::ParamTarget> targets) {
  spec::ControlBinding b;
  b.slot = slot(slot_name);
  b.targets = std::move(targets);
  return b;
}
inline spec::ParamTarget target(std::string node, SlotWire param) {
  spec::ParamTarget t;
  t.node_id = SpecNodeId(std::move(node));
  t.param = param;
  t.max = 1.0;
  return t;
}
// A target spanning [min, max]: the engine reads its argument within that span.
inline spec::ParamTarget target(std::string node, SlotWire param, double min, double max) {
  // Starts from the two-argument form and replaces its range, so the upper bound of 1.0 set there
  // does not survive.
  spec::ParamTarget t = target(std::move(node), param);
  t.min = min;
  t.max = max;
  return t;
}

inline std::vector<float> sine(double hz, std::size_t frames, double rate = 48000.0) {
  std::vector<float> v(frames);
  // The phase is computed from the index in double rather than summed, so rounding doesn't build
  // up over long signals.
  for (std::size_t i = 0; i < frames; ++i) v[i] = static_cast<float>(std::sin(2.0 * M_PI * hz * double(i) / rate));
  return v;
}

inline double rms(const float* v, std::size_t n) {
  double s = 0.0;
  for (std::size_t i = 0; i < n; ++i) s += double(v[i]) * v[i];
  // Zero frames give 0.0 instead of a division by zero, and v is not read then.
  return n ? std::sqrt(s / double(n)) : 0.0;
}

}  // namespace kivel::runtime::testing
