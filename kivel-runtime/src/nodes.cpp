/*
 * Compiles one dsp_graph spec node into a runnable net and defines the chain nodes that run it or
 * copy audio in and out. bind_node_controls makes a value cell for each live argument; the
 * compiled net reads the cells, and LiveInputs writes them from the control bridge and the
 * transport. DspGraphNode::process refreshes them first and then runs the net on its source
 * buffer, so control changes take effect from one process call to the next.
 */
#include "kivel/runtime/nodes.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

#include "kivel/node_graph/compile.hpp"

namespace kivel::runtime {

NodeControls bind_node_controls(const node_graph::LiveSlotWires& wires, std::string_view outer_id,
                                const ControlBridge* bridge) {
  std::vector<std::pair<SlotWire, double>> ordered(wires.begin(), wires.end());
  // Makes the order of the controls depend on the wires themselves and not on how the container
  // iterates.
  std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  NodeControls out;
  out.controls.reserve(ordered.size());
  for (const auto& [wire, number] : ordered) {
    const auto constant = static_cast<float>(number);
    SharedValue cell(constant);
    std::optional<std::size_t> source;
    if (bridge != nullptr) source = bridge->index_of(outer_id, wire);
    // The argument reads the cell within what its bindings reach (the compile narrows that to the
    // catalogue range), a non-finite value as the bridge's own fallback.
    if (source) {
      const auto [lo, hi] = bridge->range(*source);
      out.env.insert_slot(wire.to_wire_string(), cell.bounded(lo, hi, bridge->fallback(*source)));
    } else {
      out.env.insert_slot(wire.to_wire_string(), cell);
    }
    // Without a source the control keeps its constant, the number given in the graph. The cell
    // stored here is the one LiveInputs::refresh sets.
    out.controls.push_back(ArgControl{source, std::move(cell), constant});
  }
  out.env.set_host_position(out.host.position);
  out.env.set_host_playing(out.host.playing);
  out.env.set_host_tempo(out.host.tempo);
  return out;
}

LiveInputs::LiveInputs(std::vector<ArgControl> controls, std::shared_ptr<ControlBridge> bridge,
                       std::shared_ptr<EngineShared> transport, HostValues host)
    : controls_(std::move(controls)),
      bridge_(std::move(bridge)),
      transport_(std::move(transport)),
      host_(std::move(host)) {}

// Writes every cell again on each call, the constant ones included. With no transport the host
// values come from a default TransportValues.
void LiveInputs::refresh() const {
  const ControlBridge* bridge = bridge_.get();
  for (const ArgControl& c : controls_) {
    c.cell.set(c.source && bridge != nullptr ? bridge->value(*c.source) : c.constant);
  }
  const TransportValues t = transport_ ? transport_->read() : TransportValues{};
  host_.position.set(t.position);
  host_.playing.set(t.playing);
  host_.tempo.set(t.tempo);
}

RuntimeCompiled<CompiledDspNode> compile_dsp_node(const spec::NodeSpec& node,
                                                  const std::shared_ptr<ControlBridge>& bridge,
                                                  const EngineContext& context, const DspNodeOptions& options) {
  if (!node.dsp) return std::unexpected(RuntimeCompileError::dsp_ir(node.id, "dsp_graph node missing required `dsp` graph"));
  const node_graph::NodeGraph& graph = *node.dsp;
  std::size_t count = graph.nodes.size();
  // Nodes inside racks count towards the bound: 10 nodes with racks of 4 and 6 make 20. A count
  // equal to the bound still passes.
  for (const node_graph::Rack& rack : graph.racks) count += rack.body.nodes.size();
  if (count > kMaxDspGraphNodes) {
    return std::unexpected(RuntimeCompileError::too_many_dsp_nodes(node.id, count, kMaxDspGraphNodes));
  }
  NodeControls bound = bind_node_controls(node_graph::live_slot_wires(graph), node.id.value, bridge.get());
  if (options.voice) bound.env.set_voice_values(options.voice->freq, options.voice->gate, options.voice->velocity);
  if (!context.external_buses.empty()) bound.env.replace_external_buses(context.external_buses);
  node_graph::CompileScope scope;
  scope.meter.emplace(context.meter_bank, node.id.value);
  scope.live.emplace(context.mod_bank, node.id.value);
  scope.oversample = options.oversample;
  // A voice is hashed again per voice before it is readied; any other net is readied here, in
  // the walk that hashes it.
  if (!options.voice) scope.prepare_rate = static_cast<double>(context.sample_rate);
  auto net = node_graph::compile_graph(graph, bound.env, std::move(scope));
  if (!net) return std::unexpected(RuntimeCompileError::dsp_ir(node.id, net.error().message()));
  // A null net is always refused, one without outputs only when the caller requires output.
  if (!*net || (options.require_output && (*net)->outputs() == 0)) {
    return std::unexpected(RuntimeCompileError::dsp_ir(node.id, "the compiled graph has no audio output"));
  }
  std::optional<float> prepared;
  // Records the rate the net was readied at, for DspGraphNode::mark_prepared. It stays empty for a
  // voice, which is not readied here.
  if (!options.voice) prepared = context.sample_rate;
  return CompiledDspNode{std::move(bound.controls), std::move(*net), std::move(bound.host), prepared};
}

namespace {

// The ticked forms move one sample per call: no library call for that.
void copy_frames(float* dst, const float* src, std::size_t frames) {
  if (frames == 1) {
    dst[0] = src[0];
  } else {
    std::memcpy(dst, src, frames * sizeof(float));
  }
}

}  // namespace

void GraphInputNode::process(ChainBuffers buffers, const float* input, float*, std::size_t frames) {
  copy_frames(buffers[buffer_], input, frames);
}

void GraphOutputNode::process(ChainBuffers buffers, const float*, float* output, std::size_t frames) {
  copy_frames(output, buffers[buffer_], frames);
}

// net must not be null. The later members ask net_ for its channel counts, since the parameter has
// been moved from. A net with two or more outputs gives the one chosen by channel, 0 or 1; any
// other gives output 0, so both sides of a stereo pair can use a mono net.
DspGraphNode::DspGraphNode(UnitPtr net, std::vector<ArgControl> controls, std::size_t source_buffer,
                           std::size_t own_buffer, std::shared_ptr<ControlBridge> bridge,
                           std::shared_ptr<EngineShared> transport, HostValues host, std::size_t channel)
    : net_(std::move(net)),
      live_(std::move(controls), std::move(bridge), std::move(transport), std::move(host)),
      inputs_(net_->inputs()),
      output_index_(net_->outputs() >= 2 ? std::min<std::size_t>(channel, 1) : 0),
      source_(source_buffer),
      own_(own_buffer),
      in_frame_(inputs_, 0.0f),
      out_frame_(std::max<std::size_t>(net_->outputs(), 1), 0.0f),
      in_block_(inputs_),
      out_block_(net_->outputs()) {}

void DspGraphNode::set_sample_rate(float sample_rate, std::size_t) {
  // An empty prepared_rate_ equals no rate, so an unmarked net is prepared.
  const bool readied = prepared_rate_ == sample_rate;
  // The mark serves one call: a second call prepares the net again, even at the same rate.
  prepared_rate_.reset();
  if (readied) return;
  net_->prepare(static_cast<double>(sample_rate));
}

void DspGraphNode::process(ChainBuffers buffers, const float*, float*, std::size_t frames) {
  live_.refresh();
  const float* src = buffers[source_];
  float* dst = buffers[own_];
  if (frames == 1) {
    if (inputs_ == 1) {
      in_frame_[0] = src[0];
    } else {
      // The one mono source goes to every input of the net.
      std::fill(in_frame_.begin(), in_frame_.end(), src[0]);
    }
    net_->tick(in_frame_, out_frame_);
    dst[0] = out_frame_[output_index_];
    return;
  }
  // Library blocks give the same samples as ticking frame by frame, at a fraction of the cost.
  for (std::size_t done = 0; done < frames;) {
    // A net takes at most kMaxBlock frames at a time: 2 * kMaxBlock + 1 frames run as two full
    // blocks and one of a single frame.
    const std::size_t n = std::min(audio_node::kMaxBlock, frames - done);
    for (std::size_t c = 0; c < inputs_; ++c) std::memcpy(in_block_.channel(c), src + done, n * sizeof(float));
    net_->process(n, in_block_.ref(), out_block_.mut());
    std::memcpy(dst + done, out_block_.channel(output_index_), n * sizeof(float));
    done += n;
  }
}

}  // namespace kivel::runtime
