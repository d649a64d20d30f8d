#pragma once
// The session's engine over an instance's EngineSwap: each build compiles the spec (an effect
// engine, or a voice bank for an instrument) with the swap's current context and transport on
// the calling thread, wavetables and all, and an install hands the engine and its bridge to the
// swap. stop_builds ends a build still running (its table frames stop at the next one) when the
// instance goes away.

#include <memory>

#include "kivel/daw_shell_state/session.hpp"
#include "kivel/runtime/engine_swap.hpp"

namespace kivel::dsp_compile {
class TableBuildStop;
}

namespace kivel::daw_shell_state {

class SwapEngine final : public InstanceEngine {
public:
    explicit SwapEngine(std::shared_ptr<runtime::EngineSwap> swap);

    runtime::RuntimeCompiled<BuiltEngine> build(const spec::KivelSpec& spec) override;
    void install(BuiltEngine built) override;
    void stop_builds() override;
    [[nodiscard]] std::shared_ptr<runtime::ControlBridge> control_bridge() const override;
    [[nodiscard]] const std::shared_ptr<runtime::EngineSwap>& swap() const { return swap_; }

private:
    std::shared_ptr<runtime::EngineSwap> swap_;
    std::shared_ptr<dsp_compile::TableBuildStop> stop_;
};

}  // namespace kivel::daw_shell_state
