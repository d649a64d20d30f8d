/*
 * Builds engines against a shared EngineSwap and installs them into that same swap, so context,
 * transport and control bridge all come from one place.
 */
#include "kivel/daw_shell_state/swap_engine.hpp"

#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/runtime_synth/instance.hpp"

namespace kivel::daw_shell_state {

SwapEngine::SwapEngine(std::shared_ptr<runtime::EngineSwap> swap)
    : swap_(std::move(swap)), stop_(std::make_shared<dsp_compile::TableBuildStop>()) {}

runtime::RuntimeCompiled<BuiltEngine> SwapEngine::build(const spec::KivelSpec& spec) {
    // Must outlive the build_engine call: it ties the build to stop_, which stop_builds() signals.
    const dsp_compile::TableBuildScope scope(stop_);
    return runtime_synth::build_engine(spec, swap_->context(), swap_->transport());
}

void SwapEngine::install(BuiltEngine built) { swap_->install(std::move(built)); }

void SwapEngine::stop_builds() { stop_->stop(); }

std::shared_ptr<runtime::ControlBridge> SwapEngine::control_bridge() const { return swap_->control_bridge(); }

}  // namespace kivel::daw_shell_state
