// Plucked string and exciter. The string is a tuned tap, a damping lowpass and a loop gain inside
// a one-sample feedback unit: y = g * lowpass(tap(x + y of the previous sample, 1 / max(f, 20))).
// The exciter adds tanh(3 * highpass(x)), scaled by the amount, onto its input.
#include <cmath>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/map_kernels.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "effects.hpp"

namespace kivel::dsp_compile::effects {

namespace an = audio_node;

namespace {
// The period of 20 Hz, the lowest string the tap line holds.
constexpr double kLongestPeriod = 0.05;

float clamp_or_low(float v, float lo, float hi) { return v > hi ? hi : (v >= lo ? v : lo); }  // NaN -> lo
}  // namespace

float string_period(float freq_hz) { return 1.0f / std::fmax(freq_hz, 20.0f); }

float string_loop_gain(float decay) { return clamp_or_low(decay, 0.0f, 0.995f); }

float string_cutoff(float damping) { return (1.0f - clamp_or_low(damping, 0.0f, 1.0f)) * 8000.0f + 200.0f; }

float exciter_cutoff(float freq_hz) {
  const auto range = dsp_ir::arg_range("exciter", "freq_hz");
  const float lo = range ? static_cast<float>(range->first) : 1000.0f;
  const float hi = range ? static_cast<float>(range->second) : 12000.0f;
  return clamp_or_low(freq_hz, lo, hi);
}

Compiled<NetPtr> build_pluck(const ParamSource& freq, const ParamSource& decay, const ParamSource& damping) {
  auto delayed = an::series(an::stack(std::make_unique<an::Pass>(1), an::series(freq.to_net(), an::map_node(string_period))),
                            std::make_unique<an::Tap>(0.0, kLongestPeriod));
  auto cutoff = an::series(damping.to_net(), an::map_node(string_cutoff));
  auto lowpass = an::series(an::stack(std::make_unique<an::Pass>(1), an::stack(std::move(cutoff), std::make_unique<an::Constant>(0.7f))),
                            std::make_unique<an::SvfInputs<float>>(an::SvfMode::Lowpass));
  auto gain = net_ok(an::series(decay.to_net(), an::map_node(string_loop_gain)));
  if (!gain) return gain;
  auto scaled = scale_by_net(std::move(*gain));
  if (!scaled) return scaled;
  auto body = net_ok(an::series(an::series(std::move(delayed), std::move(lowpass)), std::move(*scaled)));
  if (!body) return body;
  return net_ok(an::Net::wrap(std::make_unique<an::Feedback>(UnitPtr(std::move(*body)))));
}

Compiled<NetPtr> build_exciter(const ParamSource& amount, float freq_hz) {
  auto band = an::series(std::make_unique<an::Svf<float>>(an::SvfMode::Highpass, exciter_cutoff(freq_hz), 0.7f),
                         tanh3_kernel());
  auto excitation = an::series(an::stack(std::move(band), amount.to_net()),
                               an::map2_node([](float shaped, float a) { return clamp_or_low(a, 0.0f, 1.0f) * shaped; }));
  return net_ok(an::bus(std::make_unique<an::Pass>(1), std::move(excitation)));
}

}  // namespace kivel::dsp_compile::effects
