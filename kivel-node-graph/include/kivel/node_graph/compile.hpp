#pragma once
// Graph compilation: a NodeGraph becomes one owned audio unit (an execution plan whose input is
// the graph input and whose output is the output node's), or one GraphCompileError whose text
// tells an AI model what to change.
//
//   compile_graph      validate, flatten racks, repair a copy when needed, compile loops, assemble
//   compile_subgraph   the loop-free assembly of one node and its audio ancestry
//   build_node_unit    one leaf node: its modulation parameter networks, then the leaf factory
//
// Everything here runs on the thread that applies a spec. The units it returns run on the audio
// thread and allocate nothing there.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/dsp_exec/plan.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "kivel/node_graph/diagnostic.hpp"
#include "kivel/node_graph/feedback.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

using audio_node::UnitPtr;
using dsp_compile::DspCompileError;
using dsp_compile::LeafResolver;

// Per compile: where node meters and live modulation values go, the oversample factor (0 counts
// as 1), and the sample rate to ready the result at (set_sample_rate, allocate, reset), if the
// caller wants it readied: hashing and readying then share one walk over the units.
struct CompileScope {
  std::optional<dsp_exec::MeterScope> meter;
  std::optional<dsp_exec::ModScope> live;
  std::uint32_t oversample = 1;
  std::optional<double> prepare_rate;
};

struct GraphCompileError {
  enum class Kind : std::uint8_t {
    Invalid,
    Leaf,
    Modulator,
    UnsupportedFeedback,
    FeedbackBodyArity,
    UnresolvedCycle,
    CompositionOp,
  };
  Kind kind = Kind::UnresolvedCycle;
  std::vector<std::string> texts;  // Invalid
  std::optional<DspCompileError> leaf;  // Leaf
  std::string text;  // Modulator, UnsupportedFeedback
  std::uint32_t inputs = 0, outputs = 0;  // FeedbackBodyArity
  NodeId node;  // CompositionOp

  static GraphCompileError invalid(std::vector<std::string> texts);
  static GraphCompileError of_leaf(DspCompileError error);
  static GraphCompileError modulator(std::string text);
  static GraphCompileError unsupported_feedback(std::string text);
  static GraphCompileError feedback_body_arity(std::uint32_t inputs, std::uint32_t outputs);
  static GraphCompileError unresolved_cycle();
  static GraphCompileError composition_op(NodeId node);

  std::string message() const;
  friend bool operator==(const GraphCompileError&, const GraphCompileError&) = default;
};

template <class T>
using GraphCompiled = std::expected<T, GraphCompileError>;

GraphCompiled<UnitPtr> compile_graph(const NodeGraph& graph, const LeafResolver& resolver, CompileScope scope);
std::expected<UnitPtr, std::vector<GraphDiagnostic>> synthesize_graph(const NodeGraph& graph,
                                                                     const LeafResolver& resolver,
                                                                     const CompileScope& scope);
// The target node and its audio ancestry of a flat graph, assembled into one plan.
GraphCompiled<UnitPtr> compile_subgraph(const NodeGraph& graph, const LeafResolver& resolver, NodeId target,
                                        const CompileScope& scope);

// One built node: its audio sources in edge order and its unit. A loop unit stands for the
// loop's tail.
struct NodeStep {
  NodeId id;
  std::vector<Source> sources;
  UnitPtr unit;
};

GraphCompiled<UnitPtr> build_node_unit(const NodeGraph& graph, NodeId id, const LeafResolver& resolver,
                                       bool amplitude_switch, const CompileScope& scope);
bool needs_am_oversampling(const NodeGraph& graph, NodeId id);

// Channel counts per node (0, 1 or 2) and the channels taken from the graph input.
struct ChannelPlan {
  std::unordered_map<NodeId, std::uint32_t, NodeIdHash> channels;
  std::uint32_t input_channels = 0;
};
ChannelPlan channel_plan(const std::vector<NodeStep>& steps);
// Two outputs where a mono generator or processor can make them; anything else unchanged.
UnitPtr to_stereo(UnitPtr unit);
// One output: the sum of output 0 of every unit (non-empty list).
GraphCompiled<UnitPtr> sum_units(std::vector<UnitPtr> units);
// One plan tap per source, in order, for input `input_index` of a unit with `consumer_inputs`
// inputs: a one-input consumer reads output 0 (or graph input 0) whatever the index; a wider
// one reads channel `input_index` capped at the source's width (0 counts as 1), so a mono
// source feeds both inputs and a stereo source feeds input c from output c. Every node source
// must already have a step.
GraphCompiled<std::vector<dsp_exec::Tap>> source_taps(
    const std::vector<Source>& sources, std::size_t input_index, std::size_t consumer_inputs,
    std::uint32_t input_width, const ChannelPlan& widths,
    const std::unordered_map<NodeId, std::size_t, NodeIdHash>& step_of);
// The steps as one execution plan whose output is `output`'s.
GraphCompiled<UnitPtr> assemble_plan(std::vector<NodeStep> steps, NodeId output);
// The steps as one library network (the body of a loop without a delay).
GraphCompiled<UnitPtr> assemble_net(std::vector<NodeStep> steps, NodeId output);

// Longest modulation nesting compiled (a source feeding a parameter of a source ...): deep
// enough for any sound, and it keeps the compile's stack bounded.
inline constexpr std::size_t kMaxModulationDepth = 64;

}  // namespace kivel::node_graph
