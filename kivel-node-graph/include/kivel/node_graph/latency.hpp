#pragma once
// How many samples a graph delays its signal on the way to its output: the
// longest path of fixed latencies (catalogue latencies such as the spectral
// FFT window, constant delay times, a look-ahead limiter's constant attack),
// with every feedback loop counted once.

#include <cstdint>

#include "kivel/dsp_ir/expr.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::node_graph {

// Never fails: a graph without output, or whose racks fail to flatten, gives
// 0. A rate below 1 counts as 1; the sum saturates at the largest u32.
std::uint32_t latency_samples(const NodeGraph& graph, float sample_rate);

// The fixed latency of one node in samples: 0 for a disabled node (it runs as
// a pass-through) and for times that are bound or modulated.
std::uint32_t node_latency(const NodeGraph& graph, const Node& node, float sample_rate);

// The fixed latency of an expression: a chain adds its stages, parallel,
// bus and branch take their longest branch, a feedback its body; a leaf
// counts its catalogue latency or its constant delay (or limiter look-ahead).
std::uint32_t expr_latency(const dsp_ir::DspExpr& expr, float sample_rate);

}  // namespace kivel::node_graph
