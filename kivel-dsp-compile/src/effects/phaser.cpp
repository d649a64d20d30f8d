// Phaser: four swept state-variable allpass stages in series inside a one-sample feedback loop.
// Per sample: w = g * chain(x + w of the previous sample); y = x + w.
#include <cmath>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

float phaser_cutoff(float lfo, std::uint32_t stage) {
  const float centre = std::exp2(static_cast<float>(stage)) * 300.0f;
  return (0.5f * lfo + 1.0f) * centre;
}

Compiled<NetPtr> phaser_stage(std::span<NetPtr> rates, std::uint32_t stage) {
  if (stage >= rates.size() || !rates[stage]) {
    return std::unexpected(DspCompileError::internal("a phaser stage has its own rate network"));
  }
  auto lfo = an::series(std::move(rates[stage]), std::make_unique<an::Sine>());
  auto cutoff = an::series(std::move(lfo), an::map_node([stage](float v) { return phaser_cutoff(v, stage); }));
  auto controls = an::stack(std::make_unique<an::Pass>(1), an::stack(std::move(cutoff), std::make_unique<an::Constant>(0.7f)));
  return net_ok(an::series(std::move(controls), std::make_unique<an::SvfInputs<float>>(an::SvfMode::Allpass)));
}

Compiled<NetPtr> build_phaser(const ParamSource& rate, const ParamSource& feedback) {
  NetPtr rates[4] = {rate.to_net(), rate.to_net(), rate.to_net(), rate.to_net()};
  Compiled<NetPtr> chain = phaser_stage(rates, 0);
  for (std::uint32_t i = 1; i < 4 && chain; ++i) {
    auto next = phaser_stage(rates, i);
    if (!next) return next;
    chain = net_ok(an::series(std::move(*chain), std::move(*next)));
  }
  return feedback_loop(std::move(chain), feedback);
}

}  // namespace kivel::dsp_compile::effects
