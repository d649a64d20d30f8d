#include "kivel/daw_shell_state/swap_engine.hpp"

#include "kivel/runtime_synth/instance.hpp"

namespace kivel::daw_shell_state {

runtime::RuntimeCompiled<BuiltEngine> SwapEngine::build(const spec::KivelSpec& spec) {
    return runtime_synth::build_engine(spec, swap_->context(), swap_->transport());
}

void SwapEngine::install(BuiltEngine built) { swap_->install(std::move(built)); }

std::shared_ptr<runtime::ControlBridge> SwapEngine::control_bridge() const { return swap_->control_bridge(); }

}  // namespace kivel::daw_shell_state
