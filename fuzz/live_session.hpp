#pragma once
// An instance's session as the plug-in builds it, minus the plug-in: the host parameter bank, the
// live spec, the pending slot values, the history and a real engine swap that every commit
// compiles into. Shared by the targets that apply specs.

#include <memory>

#include "fuzz_check.hpp"
#include "kivel/daw_shell_state/session.hpp"
#include "kivel/daw_shell_state/swap_engine.hpp"
#include "kivel/runtime/engine_swap.hpp"

namespace kivel::fuzz {

struct LiveSession {
  std::shared_ptr<runtime::EngineSwap> swap;
  daw_shell_state::LiveSessionHandles handles;

  // The swap starts silent, on an empty live spec.
  explicit LiveSession(runtime::EngineContext context = {}) {
    const float rate = context.sample_rate;
    swap = std::make_shared<runtime::EngineSwap>(runtime::EngineBuild{}, std::move(context), runtime::EngineShared::create());
    auto params = std::make_shared<daw_shell_state::SynthParams>();
    params->set_sample_rate(rate);
    handles = {std::make_shared<daw_shell_state::SwapEngine>(swap),
               daw_shell_state::new_live_state(spec::KivelSpec{}, nullptr),
               std::make_shared<daw_shell_state::PendingSlotValues>(params), params,
               std::make_shared<daw_shell_state::SessionHistory>()};
  }
};

// Takes the host's side of the editor's gestures: the values a commit queued become the bank's,
// and each value sent lies in 0..1.
class CheckedGestures final : public daw_shell_state::ParamGestures {
public:
  void begin_gesture(wire::HostSlot) override {}
  void set_normalized(wire::HostSlot, float value) override {
    if (!(value >= 0.0f && value <= 1.0f)) property_failed("a gesture value outside 0..1", __FILE__, __LINE__);
  }
  void end_gesture(wire::HostSlot) override {}
};

}  // namespace kivel::fuzz
