#pragma once
// Runtime nodes: the steps of a chain that runs one audio channel of an effect spec's outer
// graph, passing samples through the chain's numbered buffers.
//   GraphInputNode   block input -> its buffer
//   GraphOutputNode  its source buffer -> block output
//   DspGraphNode     the compiled network of one dsp_graph node, its host-slot arguments tied to
//                    the control bridge and its host clock inputs to the transport snapshot
//
// Threads: compile_dsp_node and bind_node_controls run on the applying thread; process runs on
// the audio thread (or an offline render's) and allocates nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/live_wires.hpp"
#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime/error.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::runtime {

using audio_node::SharedValue;
using audio_node::UnitPtr;

// One live host-slot wire of a compiled network: the cell its bound arguments read, refreshed
// from the bridge entry `source`, or held at `constant` when the bridge has no entry.
struct ArgControl {
  std::optional<std::size_t> source;
  SharedValue cell;
  float constant = 0.0f;
};

// The host clock inputs of one network: position 0, playing 1, tempo 120 until refreshed.
struct HostValues {
  SharedValue position{0.0f};
  SharedValue playing{1.0f};
  SharedValue tempo{120.0f};
};

struct NodeControls {
  std::vector<ArgControl> controls;
  dsp_compile::BindingEnv env;
  HostValues host;
};

// One shared value per live wire, registered in a new environment under its wire text, tied to
// the bridge entry of (outer node id, wire); the host clock values installed in the environment.
// Controls come in wire order.
NodeControls bind_node_controls(const node_graph::LiveSlotWires& wires, std::string_view outer_id,
                                const ControlBridge* bridge);

// What the network's live inputs read on each call: controls in list order, then the transport
// (flags read once; tempo 120, position 0, playing 0 where the host gave nothing).
class LiveInputs {
 public:
  LiveInputs() = default;
  LiveInputs(std::vector<ArgControl> controls, std::shared_ptr<ControlBridge> bridge,
             std::shared_ptr<EngineShared> transport, HostValues host);
  void refresh() const;
  const std::vector<ArgControl>& controls() const { return controls_; }
  const HostValues& host() const { return host_; }
  const std::shared_ptr<ControlBridge>& bridge() const { return bridge_; }

 private:
  std::vector<ArgControl> controls_;
  std::shared_ptr<ControlBridge> bridge_;
  std::shared_ptr<EngineShared> transport_;
  HostValues host_;
};

struct CompiledDspNode {
  std::vector<ArgControl> controls;
  UnitPtr net;
  HostValues host;
  // The rate the compile readied the net at (set_sample_rate, allocate, reset), if it did.
  std::optional<float> prepared_rate;
};

// The note inputs of one instrument voice: frequency in Hz, gate 0/1, velocity 0..1.
struct VoiceCells {
  SharedValue freq{440.0f};
  SharedValue gate{0.0f};
  SharedValue velocity{1.0f};
};

// How a dsp graph is compiled beyond the effect's defaults: an instrument voice reads its note
// cells and may oversample; a master insert may end in a network without outputs.
struct DspNodeOptions {
  std::optional<VoiceCells> voice;
  std::uint32_t oversample = 1;
  bool require_output = true;
};

// Compiles the `dsp` graph of a dsp_graph node against live values: meters and modulation values
// registered under the node id in the context's banks, the context's input buses, oversampling 1
// unless the options say otherwise. Fails with DspIr (no graph, a graph that does not compile, a
// network without output where one is required) or TooManyNodes.
RuntimeCompiled<CompiledDspNode> compile_dsp_node(const spec::NodeSpec& node,
                                                  const std::shared_ptr<ControlBridge>& bridge,
                                                  const EngineContext& context, const DspNodeOptions& options = {});

// Buffers of a chain, by index; each holds at least the frames of one call.
using ChainBuffers = float* const*;

class RuntimeNode {
 public:
  virtual ~RuntimeNode() = default;
  virtual void set_sample_rate(float sample_rate, std::size_t max_block) = 0;
  virtual void process(ChainBuffers buffers, const float* input, float* output, std::size_t frames) = 0;
  virtual std::optional<std::size_t> source_buffer() const { return std::nullopt; }
  virtual std::optional<std::size_t> own_buffer() const { return std::nullopt; }
  // Back to the state after the build (see Engine::reset).
  virtual void reset() {}
};

class GraphInputNode final : public RuntimeNode {
 public:
  explicit GraphInputNode(std::size_t buffer) : buffer_(buffer) {}
  void set_sample_rate(float, std::size_t) override {}
  void process(ChainBuffers buffers, const float* input, float* output, std::size_t frames) override;
  std::optional<std::size_t> own_buffer() const override { return buffer_; }

 private:
  std::size_t buffer_;
};

class GraphOutputNode final : public RuntimeNode {
 public:
  explicit GraphOutputNode(std::size_t buffer) : buffer_(buffer) {}
  void set_sample_rate(float, std::size_t) override {}
  void process(ChainBuffers buffers, const float* input, float* output, std::size_t frames) override;
  std::optional<std::size_t> source_buffer() const override { return buffer_; }

 private:
  std::size_t buffer_;
};

// Per call: refresh controls and transport once, then run the network over the frames. A
// network with inputs hears the source sample on each of them; `channel` picks the output it
// writes (the right chain of a stereo pair reads output 1 of a two-output network).
class DspGraphNode final : public RuntimeNode {
 public:
  DspGraphNode(UnitPtr net, std::vector<ArgControl> controls, std::size_t source_buffer, std::size_t own_buffer,
               std::shared_ptr<ControlBridge> bridge, std::shared_ptr<EngineShared> transport, HostValues host,
               std::size_t channel = 0);
  // The net arrived readied at this rate by its compile: the first set_sample_rate at the same
  // rate has nothing left to do.
  void mark_prepared(std::optional<float> sample_rate) { prepared_rate_ = sample_rate; }
  void set_sample_rate(float sample_rate, std::size_t max_block) override;
  void process(ChainBuffers buffers, const float* input, float* output, std::size_t frames) override;
  std::optional<std::size_t> source_buffer() const override { return source_; }
  std::optional<std::size_t> own_buffer() const override { return own_; }
  void reset() override { net_->reset(); }
  std::size_t inputs() const { return inputs_; }
  const LiveInputs& live() const { return live_; }

 private:
  UnitPtr net_;
  LiveInputs live_;
  std::size_t inputs_;
  std::size_t output_index_;
  std::size_t source_;
  std::size_t own_;
  std::optional<float> prepared_rate_;
  std::vector<float> in_frame_, out_frame_;
  audio_node::AudioBuffer in_block_, out_block_;
};

}  // namespace kivel::runtime
