#include "kivel/daw_shell_state/swap_engine.hpp"

#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/runtime_synth/instance.hpp"

namespace kivel::daw_shell_state {

runtime::RuntimeCompiled<BuiltEngine> SwapEngine::build(const spec::KivelSpec& spec) {
    // A live instance plays as soon as it can: a wavetable's far frames follow from the
    // background (the ones its position starts on are built here).
    const dsp_compile::DeferTableBuilds defer;
    return runtime_synth::build_engine(spec, swap_->context(), swap_->transport());
}

void SwapEngine::install(BuiltEngine built) { swap_->install(std::move(built)); }

std::shared_ptr<runtime::ControlBridge> SwapEngine::control_bridge() const { return swap_->control_bridge(); }

}  // namespace kivel::daw_shell_state
