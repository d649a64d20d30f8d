/*
 * Helpers for oscillators that are phase modulated or detuned: they map shapes to kernel codes,
 * turn an octave setting into a pitch factor and build the filter behind the soft saw.
 */
#include "kivel/dsp_compile/phase_kernels.hpp"

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"

namespace kivel::dsp_compile {

// Pulse has no code of its own here and plays as a saw.
PmShape pm_shape_of(dsp_ir::BuiltinCycle shape) {
  switch (shape) {
    case dsp_ir::BuiltinCycle::Sine: return PmShape::Sine;
    case dsp_ir::BuiltinCycle::Square: return PmShape::Square;
    case dsp_ir::BuiltinCycle::Triangle: return PmShape::Triangle;
    case dsp_ir::BuiltinCycle::SoftSaw: return PmShape::SoftSaw;
    case dsp_ir::BuiltinCycle::Saw:
    case dsp_ir::BuiltinCycle::Pulse: return PmShape::Saw;
  }
  return PmShape::Saw;
}

// Leaves the hash alone when the ratio is within 1e-7 of one and otherwise adds a Scale step. This
// mirrors osc_pitch_net, which inserts no Scale for a fixed detune that close to one.
std::uint64_t LaneDetune::ping(bool, std::uint64_t hash) {
  if (std::fabs(ratio() - 1.0f) < 1e-7f) return hash;
  return audio_node::hash_step(hash, audio_node::Scale::kId);
}

// Snaps to whole octaves: 1.4 rounds to 1 and gives 2, -2 gives 0.25, and NaN counts as 0 and
// gives 1.
float octave_factor(float octave) {
  const float rounded = std::isnan(octave) ? 0.0f : std::round(octave);
  return std::exp2(rounded);
}

UnitPtr soft_saw_lowpass() {
  return std::make_unique<audio_node::Svf<double>>(audio_node::SvfMode::Lowpass, 6000.0f, 0.5f);
}

Compiled<UnitPtr> pm_shape_osc(dsp_ir::BuiltinCycle shape, float start_phase) {
  const PmShape code = pm_shape_of(shape);
  auto osc = std::make_unique<PmShapeOsc>(code, start_phase);
  // The soft saw alone needs the lowpass behind it; the other shapes are returned as bare
  // oscillators.
  if (code != PmShape::SoftSaw) return UnitPtr(std::move(osc));
  auto net = net_ok(audio_node::series(std::move(osc), soft_saw_lowpass()));
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

}  // namespace kivel::dsp_compile
