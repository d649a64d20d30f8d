// The oscillator leaf: analog shapes, wavetables and loaded samples, as one phase-modulated voice
// or as a unison stack. The path is chosen once, when the leaf is built: any phase modulation
// but a constant zero gives the single voice.
#include <variant>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/oscillator.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/wavetable/recipe.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;
using dsp_ir::BuiltinCycle;
using dsp_ir::OscSource;
using dsp_ir::WavetableContent;

namespace {

// Points of a static content's cycle.
constexpr std::size_t kStaticCyclePoints = 256;
// Frames of a moving recipe or factory table.
constexpr std::size_t kMovingFrames = 32;

// Moves the networks out of a, so freq_hz, detune and both unison spreads must not be read
// afterwards. Position, phase_mod and width stay untouched, which lets table_args and analog_stack
// take them from the same a.
StackArgs stack_args(OscillatorArgs& a) {
  return {std::move(a.freq_hz),       a.octave,  std::move(a.detune), a.unison, std::move(a.unison_detune),
          std::move(a.unison_width), a.phase};
}

WavetableOscArgs table_args(OscillatorArgs& a) {
  return {stack_args(a), std::move(a.position), std::move(a.phase_mod)};
}

// The stack voice of an analog shape.
UnisonVoice::Shape stack_shape(BuiltinCycle shape) {
  switch (shape) {
    case BuiltinCycle::Sine: return UnisonVoice::Shape::Sine;
    case BuiltinCycle::Saw: return UnisonVoice::Shape::Saw;
    case BuiltinCycle::Square: return UnisonVoice::Shape::Square;
    case BuiltinCycle::Pulse: return UnisonVoice::Shape::Pulse;
    case BuiltinCycle::Triangle: return UnisonVoice::Shape::Triangle;
    case BuiltinCycle::SoftSaw: return UnisonVoice::Shape::SoftSaw;
  }
  // Reached only by a value outside the listed enumerators, which then sounds as a saw.
  return UnisonVoice::Shape::Saw;
}

// Unison and its two spreads are not read here, so an analog shape under phase modulation needs no
// override of them in build_oscillator.
LeafResult analog_pm(BuiltinCycle shape, OscillatorArgs& a) {
  const float s = start_phase_of_degrees(a.phase);
  auto pitch = osc_pitch_net(std::move(a.freq_hz), a.octave, std::move(a.detune));
  if (!pitch) return std::unexpected(std::move(pitch.error()));
  NetPtr pm = mono_fold(std::move(a.phase_mod).into_net());
  // The stacking order is the kernel's input order. A pulse reads pitch, width, phase modulation;
  // the other shapes read pitch, phase modulation.
  if (shape == BuiltinCycle::Pulse) {
    NetPtr width = mono_fold(std::move(a.width).into_net());
    return unit_of(net_ok(an::series(an::stack(an::stack(std::move(*pitch), std::move(width)), std::move(pm)),
                                     std::make_unique<PmPulseOsc>(s))));
  }
  auto kernel = pm_shape_osc(shape, s);
  if (!kernel) return std::unexpected(std::move(kernel.error()));
  return unit_of(net_ok(an::series(an::stack(std::move(*pitch), std::move(pm)), std::move(*kernel))));
}

// Only a pulse hands its width on; for the other shapes the optional stays empty and the bound
// width is ignored.
LeafResult analog_stack(BuiltinCycle shape, OscillatorArgs& a) {
  std::optional<BoundArg> width;
  if (shape == BuiltinCycle::Pulse) width = std::move(a.width);
  return unit_of(voice_stack(UnisonVoice(stack_shape(shape)), stack_args(a), std::move(width)));
}

// Static or moving wavetable content; on the phase-modulation path the caller has already set
// the unison to 1 and the spreads to constant zero.
LeafResult wavetable_source(const WavetableContent& content, OscillatorArgs& a, LeafPath path) {
  if (content.is_moving()) {
    // A formula is built directly. Other moving content needs a recipe, either its own or, failing
    // that, the one inside its factory table.
    if (const auto* f = std::get_if<WavetableContent::Formula>(&content.value)) {
      return unit_of(build_formula_wavetable_osc(f->formula, table_args(a)));
    }
    const dsp_ir::ContentParts parts = content.as_parts();
    const wavetable::Recipe* recipe = parts.recipe ? parts.recipe : parts.table ? &parts.table->recipe : nullptr;
    if (!recipe) return std::unexpected(DspCompileError::internal("a moving wavetable without a recipe"));
    auto tables = recipe_table_sets(*recipe, kMovingFrames);
    if (!tables) {
      // Only a recipe failure is reported against the leaf's path; the other kinds become internal
      // errors.
      if (tables.error().kind == TableBuildError::Kind::Recipe)
        return std::unexpected(wavetable_render_error(tables.error().recipe, "oscillator", path));
      return std::unexpected(DspCompileError::internal(tables.error().message()));
    }
    return unit_of(build_wavetable_osc(std::move(*tables), table_args(a)));
  }
  // Static content is rendered once, at position 0.0, into 256 points. The leaf's own position
  // argument has no effect on the sound from here on.
  auto cycle = WavetableContent::render_cycle(content.as_parts(), 0.0, kStaticCyclePoints);
  if (!cycle) return std::unexpected(wavetable_render_error(cycle.error(), "oscillator", path));
  // Levelled in place before the paths split, so the single voice and the unison stack start from
  // the same cycle. The stack's table set is therefore asked to take the level as given.
  wavetable::level_match_cycle(*cycle);
  if (is_phase_modulated(a.phase_mod)) {
    a.position = BoundArg::constant(0.0f);
    a.unison = 1.0f;
    // The frame and the one-element span around it are views of locals: cycle must stay alive and
    // unchanged until the builder returns.
    const std::span<const float> frame(*cycle);
    return unit_of(build_wavetable_osc(std::span(&frame, 1), table_args(a)));
  }
  UnisonVoice voice(UnisonVoice::Shape::Table);
  voice.table = shared_table_set(*cycle, an::Wavetable::Level::AsGiven);
  return unit_of(voice_stack(voice, stack_args(a)));
}

}  // namespace

// An expression of another kind gives a null unit, not an error. For an oscillator the result is a
// unit or an error.
LeafResult build_oscillator(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                            LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Oscillator) return UnitPtr{};
  const dsp_ir::LeafExpr* leaf = expr.leaf();
  const OscSource* source = leaf ? leaf->struct_as<OscSource>("source") : nullptr;
  if (!source) return std::unexpected(DspCompileError::internal("an oscillator without a source"));
  auto bound = oscillator_args(expr, resolver, ctx, path);
  if (!bound) return std::unexpected(std::move(bound.error()));
  OscillatorArgs& a = *bound;
  // Decided before any builder runs, because table_args and analog_pm move phase_mod out of a.
  const bool pm = is_phase_modulated(a.phase_mod);

  if (const auto* analog = std::get_if<OscSource::Analog>(&source->value)) {
    return pm ? analog_pm(analog->shape, a) : analog_stack(analog->shape, a);
  }
  if (pm) {
    // One voice whatever the unison says.
    a.unison = 1.0f;
    a.unison_detune = BoundArg::constant(0.0f);
    a.unison_width = BoundArg::constant(0.0f);
  }
  if (const auto* table = std::get_if<OscSource::Wavetable>(&source->value)) {
    return wavetable_source(table->content, a, path);
  }
  // std::get throws on any other alternative, so a new kind of source needs its own branch above
  // this line.
  const auto& loaded = std::get<OscSource::Loaded>(source->value);
  const auto& samples = loaded.sample.samples;
  // A missing or empty sample is silence rather than an error; the null test must come first, as
  // the second test dereferences the pointer.
  if (!samples || samples->empty()) return std::make_unique<an::Constant>(0.0f);
  return unit_of(build_sample_wavetable_osc(*samples, loaded.sample.frame_size, table_args(a)));
}

}  // namespace kivel::dsp_compile
