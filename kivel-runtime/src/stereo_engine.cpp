/*
 * Runs a stereo effect in one of two ways: as two mono chains, one per channel, or as a single
 * network that takes in both channels and yields both. compile_stereo_effect tries the network
 * first and falls back to the chains, handing the left one the dsp graph if it is already
 * compiled. The network's block calls refresh the live inputs once and then work through pieces of
 * at most kMaxBlock frames, while the ticked calls run the caller's step before each frame.
 */
#include "kivel/runtime/stereo_engine.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace kivel::runtime {

StereoEngine::StereoEngine(RuntimeChain left, RuntimeChain right) : left_(std::move(left)), right_(std::move(right)) {}

// right_ is not run here, so its state stays where the last stereo call left it while left_ moves
// on.
void StereoEngine::process_mono(const float* input, float* output, std::size_t frames) {
  left_.process(input, output, frames);
}

void StereoEngine::process_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                                  std::size_t frames) {
  // The left channel is finished before the right one is read, so left_out must not overlap
  // right_in.
  left_.process(left_in, left_out, frames);
  right_.process(right_in, right_out, frames);
}

void StereoEngine::process_mono_ticked(const float* input, float* output, std::size_t frames, TickFn tick) {
  for (std::size_t i = 0; i < frames; ++i) {
    tick();
    left_.process_frame(input + i, output + i);
  }
}

void StereoEngine::process_stereo_ticked(const float* left_in, const float* right_in, float* left_out,
                                         float* right_out, std::size_t frames, TickFn tick) {
  for (std::size_t i = 0; i < frames; ++i) {
    // One step serves both channels. Running the channels as two separate ticked passes would call
    // it twice per frame.
    tick();
    left_.process_frame(left_in + i, left_out + i);
    right_.process_frame(right_in + i, right_out + i);
  }
}

// The buffers are sized from net_, not from the parameter, which has been moved from by then, so
// net_ must not be null and must be declared before them in the class. The output buffers get at
// least two channels, which lets the code below read channels 0 and 1 even when a network has one
// output.
StereoNetworkEngine::StereoNetworkEngine(UnitPtr net, std::vector<ArgControl> controls,
                                         std::shared_ptr<ControlBridge> bridge,
                                         std::shared_ptr<EngineShared> transport, HostValues host, float sample_rate,
                                         std::uint32_t latency, std::shared_ptr<EngineTaps> taps,
                                         std::optional<float> prepared_rate)
    : net_(std::move(net)),
      inputs_(net_->inputs()),
      latency_(latency),
      taps_(taps ? std::move(taps) : EngineTaps::create()),
      in_frame_(net_->inputs(), 0.0f),
      out_frame_(std::max<std::size_t>(net_->outputs(), 2), 0.0f),
      in_block_(net_->inputs()),
      out_block_(std::max<std::size_t>(net_->outputs(), 2)) {
  // An empty prepared_rate compares unequal to any rate, so a network with no recorded rate is
  // prepared here too. One already prepared at 48000 is left as it is when sample_rate is 48000.
  if (prepared_rate != sample_rate) net_->prepare(static_cast<double>(sample_rate));
  // Must come before the next line, which moves controls away.
  for (const ArgControl& c : controls) c.cell.set(c.constant);
  live_ = LiveInputs(std::move(controls), std::move(bridge), std::move(transport), std::move(host));
}

// a and b are copies, so y0 and y1 may refer to the same samples the inputs came from. Inputs past
// the second are not written here and start at 0.0f; a network with no inputs skips both branches.
void StereoNetworkEngine::tick_frame(float a, float b, float& y0, float& y1) {
  if (inputs_ == 1) {
    // A single input gets the mean of the channels: 0.8 and 0.4 give 0.6.
    in_frame_[0] = (a + b) * 0.5f;
  } else if (inputs_ >= 2) {
    in_frame_[0] = a;
    in_frame_[1] = b;
  }
  net_->tick(in_frame_, out_frame_);
  y0 = out_frame_[0];
  y1 = out_frame_[1];
}

// n must not exceed kMaxBlock, which both callers see to. The result stays in out_block_ until the
// next call overwrites it, so a caller copies it out before the next piece.
void StereoNetworkEngine::run_block(const float* a, const float* b, std::size_t n) {
  if (inputs_ == 1) {
    float* in = in_block_.channel(0);
    for (std::size_t i = 0; i < n; ++i) in[i] = (a[i] + b[i]) * 0.5f;
  } else if (inputs_ >= 2) {
    std::memcpy(in_block_.channel(0), a, n * sizeof(float));
    std::memcpy(in_block_.channel(1), b, n * sizeof(float));
  }
  net_->process(n, in_block_.ref(), out_block_.mut());
}

void StereoNetworkEngine::process_mono(const float* input, float* output, std::size_t frames) {
  live_.refresh();
  for (std::size_t done = 0; done < frames;) {
    // A call for two and a half times kMaxBlock runs as two full pieces and one half piece; zero
    // frames run none.
    const std::size_t n = std::min(audio_node::kMaxBlock, frames - done);
    // A mono source feeds a one-input network unchanged: (x + x) / 2 is x.
    run_block(input + done, input + done, n);
    const float* y0 = out_block_.channel(0);
    const float* y1 = out_block_.channel(1);
    for (std::size_t i = 0; i < n; ++i) output[done + i] = (y0[i] + y1[i]) * 0.5f;
    done += n;
  }
}

void StereoNetworkEngine::process_stereo(const float* left_in, const float* right_in, float* left_out,
                                         float* right_out, std::size_t frames) {
  live_.refresh();
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(audio_node::kMaxBlock, frames - done);
    // Both inputs of a piece are copied in before either output is written, so the output buffers
    // may be the input buffers.
    run_block(left_in + done, right_in + done, n);
    std::memcpy(left_out + done, out_block_.channel(0), n * sizeof(float));
    std::memcpy(right_out + done, out_block_.channel(1), n * sizeof(float));
    done += n;
  }
}

void StereoNetworkEngine::process_mono_ticked(const float* input, float* output, std::size_t frames, TickFn tick) {
  for (std::size_t i = 0; i < frames; ++i) {
    tick();
    // Refreshing after the step lets a change made by the step count for this same frame; the
    // other way round it would come one frame late.
    live_.refresh();
    float y0 = 0.0f;
    float y1 = 0.0f;
    tick_frame(input[i], input[i], y0, y1);
    output[i] = (y0 + y1) * 0.5f;
  }
}

void StereoNetworkEngine::process_stereo_ticked(const float* left_in, const float* right_in, float* left_out,
                                                float* right_out, std::size_t frames, TickFn tick) {
  for (std::size_t i = 0; i < frames; ++i) {
    tick();
    live_.refresh();
    tick_frame(left_in[i], right_in[i], left_out[i], right_out[i]);
  }
}

namespace {

RuntimeCompiled<std::unique_ptr<StereoEngine>> stereo_chains(const spec::KivelSpec& spec, const EngineContext& context,
                                                             std::shared_ptr<ControlBridge> bridge,
                                                             std::shared_ptr<EngineShared> transport,
                                                             std::optional<CompiledDspNode>* left_compiled) {
  auto left = compile_graph_spec(spec, context, bridge, transport, nullptr, ChainChannel::left, left_compiled);
  if (!left) return std::unexpected(left.error());
  // The right chain shares the left one's taps, so the left must be compiled first and moved only
  // after this call. It compiles its own graph from the spec, as the ready one can go to one chain
  // only.
  auto right = compile_graph_spec(spec, context, std::move(bridge), std::move(transport), left->taps,
                                  ChainChannel::right);
  if (!right) return std::unexpected(right.error());
  return std::make_unique<StereoEngine>(std::move(*left), std::move(*right));
}

// The network attempt: the engine when the spec's one dsp graph has two or more outputs; when it
// has fewer, the compiled graph is left in `mono` for a chain to take over.
RuntimeCompiled<std::optional<std::unique_ptr<StereoNetworkEngine>>> stereo_network(
    const spec::KivelSpec& spec, const EngineContext& context, std::shared_ptr<ControlBridge> bridge,
    std::shared_ptr<EngineShared> transport, std::shared_ptr<EngineTaps> taps, std::optional<CompiledDspNode>& mono) {
  using Result = std::optional<std::unique_ptr<StereoNetworkEngine>>;
  const spec::NodeSpec* only = nullptr;
  std::size_t count = 0;
  for (const spec::NodeSpec& n : spec.graph.nodes) {
    if (n.type == spec::NodeType::dsp_graph) {
      ++count;
      only = &n;
    }
  }
  // Not an error: the empty result tells the caller that no single graph can drive both channels.
  // A graph that fails to compile below does return an error.
  if (count != 1) return Result{};
  auto compiled = compile_dsp_node(*only, bridge, context);
  if (!compiled) return std::unexpected(compiled.error());
  if (compiled->net->outputs() < 2) {
    mono = std::move(*compiled);
    return Result{};
  }
  // Taken over all nodes and connections of the spec, not just the one dsp graph.
  const std::uint32_t latency =
      spec_latency_samples(spec.graph.nodes, spec.graph.connections, context.sample_rate);
  return Result{std::make_unique<StereoNetworkEngine>(std::move(compiled->net), std::move(compiled->controls),
                                                      std::move(bridge), std::move(transport),
                                                      std::move(compiled->host), context.sample_rate, latency,
                                                      std::move(taps), compiled->prepared_rate)};
}

}  // namespace

RuntimeCompiled<std::unique_ptr<StereoEngine>> compile_stereo_chains(const spec::KivelSpec& spec,
                                                                     const EngineContext& context,
                                                                     std::shared_ptr<ControlBridge> bridge,
                                                                     std::shared_ptr<EngineShared> transport) {
  return stereo_chains(spec, context, std::move(bridge), std::move(transport), nullptr);
}

RuntimeCompiled<std::optional<std::unique_ptr<StereoNetworkEngine>>> compile_stereo_network(
    const spec::KivelSpec& spec, const EngineContext& context, std::shared_ptr<ControlBridge> bridge,
    std::shared_ptr<EngineShared> transport, std::shared_ptr<EngineTaps> taps) {
  // Receives a graph with fewer than two outputs, which this caller has no use for and lets go on
  // return.
  std::optional<CompiledDspNode> dropped;
  return stereo_network(spec, context, std::move(bridge), std::move(transport), std::move(taps), dropped);
}

RuntimeCompiled<EnginePtr> compile_stereo_effect(const spec::KivelSpec& spec, const EngineContext& context,
                                                 std::shared_ptr<ControlBridge> bridge,
                                                 std::shared_ptr<EngineShared> transport) {
  std::optional<CompiledDspNode> mono;
  // bridge and transport are copied here because the chains may still need them below. A compile
  // error ends the whole attempt; only an empty result leads on to the chains.
  auto network = stereo_network(spec, context, bridge, transport, EngineTaps::create(), mono);
  if (!network) return std::unexpected(network.error());
  if (*network) return EnginePtr(std::move(**network));
  // mono holds a graph only if the spec had exactly one and it had fewer than two outputs;
  // otherwise it is empty here.
  auto chains = stereo_chains(spec, context, std::move(bridge), std::move(transport), &mono);
  if (!chains) return std::unexpected(chains.error());
  return EnginePtr(std::move(*chains));
}

}  // namespace kivel::runtime
