/*
 * Turns an expression into an audio unit: build_leaf finds the builder for the op by name, runs it
 * and, when the context asks for oversampling and the op's alias class is 1, wraps the result in
 * half-band stages. The mono helpers adapt networks to the channel shapes that the builders'
 * combinators need, and swap in a net of the expected shape if a combinator fails.
 */
#include "kivel/dsp_compile/leaf_factory.hpp"

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// The size is written out: a row beyond 62 won't compile, so raise the number with the table.
// Names are matched exactly and the first match wins.
constexpr std::array<LeafBuilderRow, 62> kLeafBuilders{{
    {"noise", build_noise},
    {"oscillator", build_oscillator},
    {"sample", build_sample},
    {"granular", build_granular},
    {"convolve", build_convolve},
    {"pink_noise", build_pink_noise},
    {"brown_noise", build_brown_noise},
    {"dc", build_dc},
    {"note_hz", build_note_hz},
    {"ext_in", build_ext_in},
    {"adsr", build_adsr},
    {"phasor", build_phasor},
    {"lfo", build_lfo},
    {"env", build_env},
    {"curve", build_curve},
    {"lowpass_hz", build_lowpass_hz},
    {"highpass_hz", build_highpass_hz},
    {"bandpass_hz", build_bandpass_hz},
    {"notch_hz", build_notch_hz},
    {"peak_hz", build_peak_hz},
    {"bell_hz", build_bell_hz},
    {"lowshelf_hz", build_lowshelf_hz},
    {"highshelf_hz", build_highshelf_hz},
    {"dcblock_hz", build_dcblock_hz},
    {"delay", build_delay},
    {"follow", build_follow},
    {"gain_computer", build_gain_computer},
    {"lin_to_db", build_lin_to_db},
    {"db_to_lin", build_db_to_lin},
    {"gain_db", build_gain_db},
    {"clip", build_clip},
    {"saturate", build_saturate},
    {"exciter", build_exciter},
    {"bitcrush", build_bitcrush},
    {"wavefolder", build_wavefolder},
    {"vca", build_vca},
    {"scale", build_scale},
    {"fm_op", build_fm_op},
    {"curve_shape", build_curve_shape},
    {"spectral", build_spectral},
    {"autotune", build_autotune},
    {"compressor", build_compressor},
    {"upward_compressor", build_upward_compressor},
    {"moog_hz", build_moog_hz},
    {"morph_hz", build_morph_hz},
    {"allpass_hz", build_allpass_hz},
    {"limiter", build_limiter},
    {"glue", build_glue},
    {"chorus", build_chorus},
    {"ensemble", build_ensemble},
    {"reverb", build_reverb},
    {"reverb_stereo", build_reverb_stereo},
    {"pan", build_pan},
    {"widener", build_widener},
    {"ping_pong", build_ping_pong},
    {"mid_side", build_mid_side},
    {"pluck", build_pluck},
    {"flanger", build_flanger},
    {"phaser", build_phaser},
    {"pass", build_pass},
    {"normalize", build_normalize},
    {"drywet", build_drywet},
}};

NetPtr silent(std::size_t inputs, std::size_t outputs) { return std::make_unique<an::Net>(inputs, outputs); }

}  // namespace

std::span<const LeafBuilderRow> leaf_builders() { return kLeafBuilders; }

LeafResult build_leaf(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  const std::string_view op = expr.op_name();
  const LeafBuilderRow* row = nullptr;
  for (const auto& candidate : kLeafBuilders) {
    if (candidate.op.size() == op.size() && candidate.op == op) {
      row = &candidate;
      break;
    }
  }
  // An unknown op is no error: the caller gets a successful result that holds a null unit.
  if (!row) return UnitPtr{};
  auto unit = row->build(expr, resolver, ctx, path);
  if (!unit || !*unit) return unit;
  // Read after the builder has run, because a builder may change it: build_moog_hz sets it to 1
  // when its ladder oversamples itself.
  if (ctx.oversample < 2) return unit;
  if (dsp_ir::op_alias_class(op) == 1) return oversample_unit(std::move(*unit), ctx.oversample);
  return unit;
}

UnitPtr oversample_unit(UnitPtr unit, std::uint32_t factor) {
  if (!unit) return unit;
  const std::size_t in = unit->inputs();
  const std::size_t out = unit->outputs();
  // Units too wide for the stage, or with no output, go back unwrapped and run at the plain rate.
  if (in > HalfbandOversampler::kMaxInputs || out < 1 || out > HalfbandOversampler::kMaxOutputs) return unit;
  UnitPtr stage = std::make_unique<HalfbandOversampler>(std::move(unit));
  // Nesting doubles twice: the outer stage runs the inner one at 2x, and that one runs its unit at
  // 4x. Any factor other than 2 takes this path; build_leaf has already dropped those below 2.
  if (factor != 2) stage = std::make_unique<HalfbandOversampler>(std::move(stage));
  return stage;
}

NetPtr mono_fold(NetPtr net) {
  if (!net || net->outputs() != 2) return net;
  // Read now, as the move below empties net and the fallback still needs the count.
  const std::size_t in = net->inputs();
  auto folded = an::series(std::move(net), std::make_unique<an::Average>());
  if (!folded) return silent(in, 1);
  return std::move(*folded);
}

// Gives a parameter network one input so that fan_out can feed it alongside the audio. A net of 0
// in, 1 out becomes 1 in, 1 out through a sink that swallows the input; a 2-in net gets the one
// input on both sides. Other input counts pass through unchanged.
NetPtr conform_mono(NetPtr net) {
  net = mono_fold(std::move(net));
  if (!net) return net;
  const std::size_t in = net->inputs();
  const std::size_t out = net->outputs();
  if (in == 0) {
    auto r = an::stack(std::make_unique<an::Sink>(1), std::move(net));
    if (!r) return silent(1, out);
    return std::move(*r);
  }
  if (in == 2) {
    auto r = an::series(std::make_unique<an::Split>(2), std::move(net));
    if (!r) return silent(1, out);
    return std::move(*r);
  }
  return net;
}

}  // namespace kivel::dsp_compile
