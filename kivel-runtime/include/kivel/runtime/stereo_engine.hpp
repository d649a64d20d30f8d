#pragma once
// The two effect engines:
//   StereoEngine         the outer graph compiled twice, a left and a right chain side by side
//   StereoNetworkEngine  a spec's one dsp_graph node whose network has two or more outputs, run
//                        once for both channels
// Both tick their networks once per frame in the ticked forms, so every frame hears freshly
// smoothed controls; the plain forms (offline renders) refresh controls once per call and run
// the networks in library blocks of up to 64 frames, which give the same samples faster.
//
// Threads: built on the applying thread; processed on the audio thread inside the engine slot's
// lock, or on an offline render's thread. Processing allocates nothing.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kivel/runtime/engine.hpp"
#include "kivel/runtime/graph_compiler.hpp"
#include "kivel/runtime/nodes.hpp"

namespace kivel::runtime {

class StereoEngine final : public Engine {
 public:
  StereoEngine(RuntimeChain left, RuntimeChain right);

  void process_mono(const float* input, float* output, std::size_t frames) override;
  void process_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                      std::size_t frames) override;
  void process_mono_ticked(const float* input, float* output, std::size_t frames, TickFn tick) override;
  void process_stereo_ticked(const float* left_in, const float* right_in, float* left_out, float* right_out,
                             std::size_t frames, TickFn tick) override;
  std::uint32_t latency_samples() const override { return left_.latency; }
  std::shared_ptr<EngineTaps> taps() const override { return left_.taps; }
  void reset() override {
    left_.reset();
    right_.reset();
  }

  const RuntimeChain& left() const { return left_; }
  const RuntimeChain& right() const { return right_; }

 private:
  RuntimeChain left_;
  RuntimeChain right_;
};

class StereoNetworkEngine final : public Engine {
 public:
  // Sets the network's rate, allocates and resets it (unless its compile already readied it at
  // this rate: `prepared_rate`), and stores every control's constant.
  StereoNetworkEngine(UnitPtr net, std::vector<ArgControl> controls, std::shared_ptr<ControlBridge> bridge,
                      std::shared_ptr<EngineShared> transport, HostValues host, float sample_rate,
                      std::uint32_t latency, std::shared_ptr<EngineTaps> taps,
                      std::optional<float> prepared_rate = std::nullopt);

  void process_mono(const float* input, float* output, std::size_t frames) override;
  void process_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                      std::size_t frames) override;
  void process_mono_ticked(const float* input, float* output, std::size_t frames, TickFn tick) override;
  void process_stereo_ticked(const float* left_in, const float* right_in, float* left_out, float* right_out,
                             std::size_t frames, TickFn tick) override;
  std::uint32_t latency_samples() const override { return latency_; }
  std::shared_ptr<EngineTaps> taps() const override { return taps_; }
  void reset() override { net_->reset(); }

  std::size_t inputs() const { return inputs_; }
  const LiveInputs& live() const { return live_; }

 private:
  // One frame: the network's first two outputs for inputs (a, b); inputs past the second hear
  // silence.
  void tick_frame(float a, float b, float& y0, float& y1);
  // A block of at most 64 frames through the library's block path.
  void run_block(const float* a, const float* b, std::size_t n);

  UnitPtr net_;
  LiveInputs live_;
  std::size_t inputs_;
  std::uint32_t latency_;
  std::shared_ptr<EngineTaps> taps_;
  std::vector<float> in_frame_, out_frame_;
  audio_node::AudioBuffer in_block_, out_block_;
};

// The two-chain engine: the left chain with new, empty taps, then the right chain with the left
// chain's taps, both with the given bridge and transport. The first error ends the build.
RuntimeCompiled<std::unique_ptr<StereoEngine>> compile_stereo_chains(const spec::KivelSpec& spec,
                                                                     const EngineContext& context,
                                                                     std::shared_ptr<ControlBridge> bridge,
                                                                     std::shared_ptr<EngineShared> transport);

// One stereo network for the spec, or nothing when the spec is not a one-node effect whose
// network has two or more outputs (everything built on the way is dropped). A dsp graph that
// fails to compile ends the effect build with its DspIr error.
RuntimeCompiled<std::optional<std::unique_ptr<StereoNetworkEngine>>> compile_stereo_network(
    const spec::KivelSpec& spec, const EngineContext& context, std::shared_ptr<ControlBridge> bridge,
    std::shared_ptr<EngineShared> transport, std::shared_ptr<EngineTaps> taps);

// An effect's engine: the stereo network where compile_stereo_network gives one, else the two
// chains with the same bridge. The left chain takes over the graph that the network attempt
// compiled, so a one-node mono effect is compiled once per chain rather than three times.
RuntimeCompiled<EnginePtr> compile_stereo_effect(const spec::KivelSpec& spec, const EngineContext& context,
                                                 std::shared_ptr<ControlBridge> bridge,
                                                 std::shared_ptr<EngineShared> transport);

}  // namespace kivel::runtime
