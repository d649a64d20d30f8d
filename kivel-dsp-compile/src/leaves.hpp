#pragma once
// The leaf builders of this build, one per op; dispatched by build_leaf.

#include <initializer_list>
#include <vector>

#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::dsp_compile {

#define KIVEL_LEAF_BUILDER(name) \
  LeafResult name(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path)

KIVEL_LEAF_BUILDER(build_noise);
KIVEL_LEAF_BUILDER(build_oscillator);
KIVEL_LEAF_BUILDER(build_pink_noise);
KIVEL_LEAF_BUILDER(build_brown_noise);
KIVEL_LEAF_BUILDER(build_dc);
KIVEL_LEAF_BUILDER(build_note_hz);
KIVEL_LEAF_BUILDER(build_ext_in);
KIVEL_LEAF_BUILDER(build_adsr);
KIVEL_LEAF_BUILDER(build_phasor);
KIVEL_LEAF_BUILDER(build_lfo);
KIVEL_LEAF_BUILDER(build_env);
KIVEL_LEAF_BUILDER(build_curve);
KIVEL_LEAF_BUILDER(build_lowpass_hz);
KIVEL_LEAF_BUILDER(build_highpass_hz);
KIVEL_LEAF_BUILDER(build_bandpass_hz);
KIVEL_LEAF_BUILDER(build_notch_hz);
KIVEL_LEAF_BUILDER(build_peak_hz);
KIVEL_LEAF_BUILDER(build_bell_hz);
KIVEL_LEAF_BUILDER(build_lowshelf_hz);
KIVEL_LEAF_BUILDER(build_highshelf_hz);
KIVEL_LEAF_BUILDER(build_allpass_hz);
KIVEL_LEAF_BUILDER(build_morph_hz);
KIVEL_LEAF_BUILDER(build_dcblock_hz);
KIVEL_LEAF_BUILDER(build_moog_hz);
KIVEL_LEAF_BUILDER(build_clip);
KIVEL_LEAF_BUILDER(build_saturate);
KIVEL_LEAF_BUILDER(build_wavefolder);
KIVEL_LEAF_BUILDER(build_bitcrush);
KIVEL_LEAF_BUILDER(build_vca);
KIVEL_LEAF_BUILDER(build_scale);
KIVEL_LEAF_BUILDER(build_pluck);
KIVEL_LEAF_BUILDER(build_exciter);
KIVEL_LEAF_BUILDER(build_drywet);
KIVEL_LEAF_BUILDER(build_pass);
KIVEL_LEAF_BUILDER(build_pan);
KIVEL_LEAF_BUILDER(build_widener);
KIVEL_LEAF_BUILDER(build_mid_side);
KIVEL_LEAF_BUILDER(build_ping_pong);
KIVEL_LEAF_BUILDER(build_phaser);
KIVEL_LEAF_BUILDER(build_chorus);
KIVEL_LEAF_BUILDER(build_ensemble);
KIVEL_LEAF_BUILDER(build_flanger);
KIVEL_LEAF_BUILDER(build_reverb);
KIVEL_LEAF_BUILDER(build_reverb_stereo);
KIVEL_LEAF_BUILDER(build_spectral);
KIVEL_LEAF_BUILDER(build_autotune);
KIVEL_LEAF_BUILDER(build_sample);
KIVEL_LEAF_BUILDER(build_granular);
KIVEL_LEAF_BUILDER(build_convolve);
KIVEL_LEAF_BUILDER(build_delay);
KIVEL_LEAF_BUILDER(build_follow);
KIVEL_LEAF_BUILDER(build_gain_computer);
KIVEL_LEAF_BUILDER(build_lin_to_db);
KIVEL_LEAF_BUILDER(build_db_to_lin);
KIVEL_LEAF_BUILDER(build_gain_db);
KIVEL_LEAF_BUILDER(build_compressor);
KIVEL_LEAF_BUILDER(build_upward_compressor);
KIVEL_LEAF_BUILDER(build_limiter);
KIVEL_LEAF_BUILDER(build_glue);
KIVEL_LEAF_BUILDER(build_normalize);
KIVEL_LEAF_BUILDER(build_fm_op);
KIVEL_LEAF_BUILDER(build_curve_shape);

#undef KIVEL_LEAF_BUILDER

// Attaches each modulation driver in turn (a missing one is skipped) and returns the unit.
LeafResult with_drivers(Compiled<NetPtr> net, std::initializer_list<NetPtr*> drivers);

// Wraps a unit as a network (the combinators take units or networks alike).
Compiled<NetPtr> as_net(UnitPtr unit, LeafPath path);

// A content that can't be rendered, as the leaf's error: "at path [..]: {op}.recipe: {text}".
DspCompileError wavetable_render_error(const wavetable::RecipeError& error, std::string_view op, LeafPath path);
// A built network as the leaf's unit; an error passes through.
inline LeafResult unit_of(Compiled<NetPtr> net) {
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}
// The dry/wet blends of drywet and the reverbs: inputs (dry, wet) or (dry L, dry R, wet L, wet R),
// then, for the driven form, the mix, clamped to [0, 1] every sample.
UnitPtr dry_wet_blend(float m, bool stereo);
UnitPtr driven_dry_wet_blend(bool stereo);
// The wet unit blended with its own input by `mix`: a constant mix of 1 or more returns it alone.
LeafResult mix_dry_wet(UnitPtr wet, BoundArg mix);

// The modulated form of a leaf: the leaf input fanned out to input 0 of `unit` and to the one-in
// parameter networks, in order (so the unit's inputs are the audio, then the arguments).
LeafResult modulated_form(std::vector<NetPtr> params, UnitPtr unit, LeafPath path);
// The two-channel amplitude form: (L, R) and a parameter network (fed the mid signal when it has
// an input, folded to one output) feed `left` and `right`, each of inputs (channel, parameter).
LeafResult two_channel(NetPtr param, UnitPtr left, UnitPtr right, LeafPath path);

// The unit wrapped in the live-value tap of the cell when there is one (the tap publishes the
// unit's output for the faceplate), otherwise unchanged.
Compiled<UnitPtr> with_live_cell(UnitPtr unit, const std::optional<dsp_exec::ModHandle>& live_cell);

}  // namespace kivel::dsp_compile
