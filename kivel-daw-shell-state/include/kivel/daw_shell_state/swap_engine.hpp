#pragma once
// The session's engine over an instance's EngineSwap: each build compiles the spec (an effect
// engine, or a voice bank for an instrument) with the swap's current context and transport on
// the calling thread, and an install hands the engine and its bridge to the swap. A wavetable
// whose sets are not cached yet starts on the frames around its position and gets the others
// from a background thread (DeferTableBuilds).

#include <memory>

#include "kivel/daw_shell_state/session.hpp"
#include "kivel/runtime/engine_swap.hpp"

namespace kivel::daw_shell_state {

class SwapEngine final : public InstanceEngine {
public:
    explicit SwapEngine(std::shared_ptr<runtime::EngineSwap> swap) : swap_(std::move(swap)) {}

    runtime::RuntimeCompiled<BuiltEngine> build(const spec::KivelSpec& spec) override;
    void install(BuiltEngine built) override;
    [[nodiscard]] std::shared_ptr<runtime::ControlBridge> control_bridge() const override;
    [[nodiscard]] const std::shared_ptr<runtime::EngineSwap>& swap() const { return swap_; }

private:
    std::shared_ptr<runtime::EngineSwap> swap_;
};

}  // namespace kivel::daw_shell_state
