/*
 * Builds two shared pieces, a multiplier by a control network and a feedback loop that uses it;
 * each step that can fail returns its error before the next one runs.
 */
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

Compiled<NetPtr> feedback_loop(Compiled<NetPtr> body, const ParamSource& feedback) {
  if (!body) return body;
  // The clamp belongs to the gain network, so a live feedback value is limited before it reaches
  // the product.
  auto gain = net_ok(an::series(feedback.to_net(), an::map_node(loop_gain)));
  if (!gain) return gain;
  auto scaled = scale_by_net(std::move(*gain));
  if (!scaled) return scaled;
  auto inner = net_ok(an::series(std::move(*body), std::move(*scaled)));
  if (!inner) return inner;
  return net_ok(an::bus(std::make_unique<an::Pass>(1), std::make_unique<an::Feedback>(UnitPtr(std::move(*inner)))));
}

}  // namespace kivel::dsp_compile::effects
