#pragma once
// The runtime graph compiler: the outer graph of an effect spec (graph_input, dsp_graph nodes,
// graph_output and their connections) becomes a RuntimeChain, an ordered list of runtime nodes
// that pass one audio channel through numbered buffers, with the chain's latency. Each node but
// the graph input takes exactly one incoming connection; the order is breadth-first from the
// graph input in connection order.
//
// Threads: compiles run on the applying thread; a chain runs on the audio thread (or an offline
// render's) and allocates nothing there.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime/error.hpp"
#include "kivel/runtime/nodes.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::runtime {

// Which channel of a stereo pair a chain runs: the right chain reads output 1 of dsp graphs
// with two or more outputs.
enum class ChainChannel : std::uint8_t { left, right };

class RuntimeChain {
 public:
  std::vector<std::unique_ptr<RuntimeNode>> nodes;
  std::vector<std::string> order;  // node ids, in chain order
  std::vector<std::vector<float>> buffers;
  std::shared_ptr<ControlBridge> bridge;
  std::shared_ptr<EngineTaps> taps;
  std::size_t max_block = 512;
  float sample_rate = 48000.0f;
  std::uint32_t latency = 0;

  // Runs every node in order over the block, in pieces of at most max_block frames.
  void process(const float* input, float* output, std::size_t frames);
  // The same over one frame.
  void process_frame(const float* input, float* output);
  // Every node back to the state after the build.
  void reset() {
    for (const auto& node : nodes) node->reset();
  }

  // Called by the compiler once the buffers exist.
  void bind_buffers();

 private:
  std::vector<float*> buffer_ptrs_;
};

using BufferMap = std::map<std::string, std::size_t, std::less<>>;

// Kahn's algorithm with a first-in first-out queue; UnknownEndpoint "<from> -> <to>" for a
// connection whose end names no node, Cycle when some node is never reached.
RuntimeCompiled<std::vector<std::string>> topo_order(const std::vector<spec::NodeSpec>& nodes,
                                                      const std::vector<spec::ConnectionSpec>& connections);

// Buffers are registered under the bare node id (output 0); any other output has none.
RuntimeCompiled<std::size_t> resolve_source_buffer(const BufferMap& buffers, const spec::SpecNodeId& from_node,
                                                   std::uint32_t from_output);

// The largest sum of dsp graph latencies along any path into the graph output; 0 without a
// graph input or output. Walks with an explicit stack, so deep graphs are safe.
std::uint32_t spec_latency_samples(const std::vector<spec::NodeSpec>& nodes,
                                   const std::vector<spec::ConnectionSpec>& connections, float sample_rate);

// One chain of the spec's graph. Without taps the compile makes new, empty ones. The context's
// banks are not cleared here. A `compiled` that holds a node is the spec's only dsp graph node,
// already compiled with this bridge and context: the chain takes it over (and empties it) rather
// than compiling the graph again.
RuntimeCompiled<RuntimeChain> compile_graph_spec(const spec::KivelSpec& spec, const EngineContext& context,
                                                 std::shared_ptr<ControlBridge> bridge,
                                                 std::shared_ptr<EngineShared> transport,
                                                 std::shared_ptr<EngineTaps> taps = nullptr,
                                                 ChainChannel channel = ChainChannel::left,
                                                 std::optional<CompiledDspNode>* compiled = nullptr);

// The single chain of an offline render: a zero transport snapshot and the spec's own bridge.
RuntimeCompiled<RuntimeChain> compile_graph_chain(const spec::KivelSpec& spec, const EngineContext& context);

}  // namespace kivel::runtime
