#pragma once
// The engine builds of an instance: an effect spec becomes a stereo effect engine, an instrument
// spec a voice bank, each with the control bridge built for it; `new_engine_swap` and
// `apply_spec` compile on the calling thread and hand the result to the instance's EngineSwap.
//
// Threads: everything here runs on the thread that applies a spec (never the audio thread); no
// lock is held while compiling.

#include <expected>
#include <memory>

#include "kivel/runtime/engine_swap.hpp"
#include "kivel/runtime/error.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::runtime_synth {

using runtime::EngineBuild;
using runtime::EngineSwap;

// Clears the context's meter and modulation banks first (kept cleared when the compile fails),
// then tries the one-network stereo engine and otherwise the two-chain engine, each with a
// fresh bridge.
runtime::RuntimeCompiled<EngineBuild> compile_effect_engine(const spec::KivelSpec& spec,
                                                            const runtime::EngineContext& context,
                                                            std::shared_ptr<runtime::EngineShared> transport);

runtime::RuntimeCompiled<EngineBuild> build_voice_bank_engine(const spec::KivelSpec& spec,
                                                              const runtime::EngineContext& context,
                                                              std::shared_ptr<runtime::EngineShared> transport);

// An effect build without a synth configuration, a voice bank with one.
runtime::RuntimeCompiled<EngineBuild> build_engine(const spec::KivelSpec& spec, const runtime::EngineContext& context,
                                                   std::shared_ptr<runtime::EngineShared> transport);

// The instance engine of `spec`, or the build's error (nothing is made then).
runtime::RuntimeCompiled<std::unique_ptr<EngineSwap>> new_engine_swap(const spec::KivelSpec& spec,
                                                                      runtime::EngineContext context,
                                                                      std::shared_ptr<runtime::EngineShared> transport);

// Builds on a copy of the swap's context, then installs. On failure the playing engine, its
// crossfade and its bridge are untouched.
std::expected<void, runtime::RuntimeCompileError> apply_spec(EngineSwap& swap, const spec::KivelSpec& spec);

}  // namespace kivel::runtime_synth
