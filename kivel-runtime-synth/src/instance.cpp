/*
 * Turns a spec into an engine paired with the control bridge built for it, and puts that pair into
 * an EngineSwap. new_engine_swap makes the swap from a first build, and apply_spec installs a
 * later build into an existing one. Both go through build_engine and return its error before a
 * swap is made or changed.
 */
#include "kivel/runtime_synth/instance.hpp"

#include <utility>

#include "kivel/runtime/stereo_engine.hpp"
#include "kivel/runtime_synth/voice_bank.hpp"

namespace kivel::runtime_synth {

using runtime::EngineContext;
using runtime::EngineShared;
using runtime::RuntimeCompiled;

RuntimeCompiled<EngineBuild> compile_effect_engine(const spec::KivelSpec& spec, const EngineContext& context,
                                                   std::shared_ptr<EngineShared> transport) {
  if (context.meter_bank) context.meter_bank->clear();
  if (context.mod_bank) context.mod_bank->clear();
  auto bridge = runtime::build_control_bridge(spec, context.sample_rate);
  auto engine = runtime::compile_stereo_effect(spec, context, bridge, std::move(transport));
  if (!engine) return std::unexpected(engine.error());
  return EngineBuild{std::move(*engine), std::move(bridge)};
}

// Does not clear the meter and modulation banks itself: VoiceBank::compile does so once it has
// found a voice node with a graph, so an earlier failure leaves their contents alone.
RuntimeCompiled<EngineBuild> build_voice_bank_engine(const spec::KivelSpec& spec, const EngineContext& context,
                                                     std::shared_ptr<EngineShared> transport) {
  auto bridge = runtime::build_control_bridge(spec, context.sample_rate);
  auto bank = VoiceBank::compile(spec, context, bridge, std::move(transport));
  if (!bank) return std::unexpected(bank.error());
  return EngineBuild{std::move(*bank), std::move(bridge)};
}

RuntimeCompiled<EngineBuild> build_engine(const spec::KivelSpec& spec, const EngineContext& context,
                                          std::shared_ptr<EngineShared> transport) {
  if (spec.synth) return build_voice_bank_engine(spec, context, std::move(transport));
  return compile_effect_engine(spec, context, std::move(transport));
}

RuntimeCompiled<std::unique_ptr<EngineSwap>> new_engine_swap(const spec::KivelSpec& spec, EngineContext context,
                                                             std::shared_ptr<EngineShared> transport) {
  // Filled in before the build, because the engine and the swap must hold the same EngineShared;
  // the build therefore gets a copy and the swap takes the last handle.
  if (!transport) transport = EngineShared::create();
  auto built = build_engine(spec, context, transport);
  if (!built) return std::unexpected(built.error());
  return std::make_unique<EngineSwap>(std::move(*built), std::move(context), std::move(transport));
}

std::expected<void, runtime::RuntimeCompileError> apply_spec(EngineSwap& swap, const spec::KivelSpec& spec) {
  const EngineContext context = swap.context();
  // The new engine joins the transport the swap already has, not a fresh one.
  auto built = build_engine(spec, context, swap.transport());
  if (!built) return std::unexpected(built.error());
  swap.install(std::move(*built));
  return {};
}

}  // namespace kivel::runtime_synth
