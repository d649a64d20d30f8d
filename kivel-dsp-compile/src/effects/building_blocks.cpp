#include "kivel/audio_node/nodes.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

Compiled<NetPtr> scale_by_net(NetPtr gain) {
  if (!gain || gain->inputs() != 0 || gain->outputs() != 1) {
    return std::unexpected(DspCompileError::internal("a gain network has no input and one output"));
  }
  return net_ok(an::series(an::stack(std::make_unique<an::Pass>(1), std::move(gain)), std::make_unique<an::Product>()));
}

}  // namespace kivel::dsp_compile::effects
