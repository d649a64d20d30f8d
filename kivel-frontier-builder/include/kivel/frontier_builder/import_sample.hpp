#pragma once
// The edit step of `import_sample`: load a WAV (a client's absolute path to a .wav file, read by
// the checked reader, or base64 text) into a top-level `sample`, `granular` or `convolve` node's
// sample argument, with a detected or given root pitch and sustain loop for sample players.
// The frame count in the WAV header is held against the embed cap before any sample is
// decoded, so an oversized clip costs a header read, not a decode.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/node_graph/graph.hpp"

namespace kivel::frontier_builder {

// What the step needs of the tool's input.
struct ImportSampleRequest {
  node_graph::NodeId node_id;
  std::optional<std::string> path;
  std::optional<std::string> wav_base64;
  bool no_loop = false;
  std::optional<std::uint64_t> loop_start;
  std::optional<std::uint64_t> loop_end;
  std::optional<double> root_hz;
};

// {node, arg, samples, rate, embedded_kb[, loop_start, loop_end][, root_hz]}, or the refusal.
// `file_refused`, when given, is set when the refusal is the file's (it cannot be read, decoded
// or embedded) rather than the graph's.
[[nodiscard]] EditResult import_sample_step(node_graph::NodeGraph& graph, const ImportSampleRequest& request,
                                            bool* file_refused = nullptr);

// The tool: reads its ImportSampleInput (null refused), then runs the step on the graph its
// `target` names through edit_spec. A refused file is a tool error, as load_reference answers
// it; a refusal of the graph's keeps the edit tools' {"errors":[...]} answer.
[[nodiscard]] std::unique_ptr<Tool> make_import_sample_tool(SharedSpecStore store);

}  // namespace kivel::frontier_builder
