// Filter leaves: the state-variable family, the morphing filter, the DC blocker and the ladder.
// Constant arguments give one fixed unit; any live or modulated argument gives a network that
// fans the leaf input out to the filter and to one parameter network per argument.
#include <cmath>
#include <optional>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/ladder.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;
using an::SvfMode;

namespace {

// 20 dB gives 10, 0 dB gives 1 and -20 dB gives 0.1.
float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

// A null entry counts as constant, which lets svf_leaf pass its optional gain without a separate
// case.
bool all_constant(std::initializer_list<const BoundArg*> args) {
  for (const BoundArg* a : args) {
    if (a && !a->is_constant()) return false;
  }
  return true;
}

// Builds the fixed filter when the arguments are plain numbers, otherwise a network that feeds
// them in as signals. Both forms take the gain as a linear factor, so dB is converted here once or
// by a DbToAmp stage in the network.
LeafResult svf_leaf(SvfMode mode, BoundArg cutoff, BoundArg q, std::optional<BoundArg> gain_db, LeafPath path) {
  if (all_constant({&cutoff, &q, gain_db ? &*gain_db : nullptr})) {
    const float gain = gain_db ? db_to_gain(*gain_db->constant_value()) : 1.0f;
    return std::make_unique<an::Svf<float>>(mode, *cutoff.constant_value(), *q.constant_value(), gain);
  }
  std::vector<NetPtr> params;
  // The push order cutoff, q, gain sets the filter's inputs 1, 2 and 3 after the audio on input 0,
  // so it must match what SvfInputs expects.
  params.push_back(conform_mono(std::move(cutoff).into_net()));
  params.push_back(conform_mono(std::move(q).into_net()));
  if (gain_db) {
    auto amp = net_ok(an::series(std::move(*gain_db).into_net(), std::make_unique<an::DbToAmp>()), path);
    if (!amp) return std::unexpected(std::move(amp.error()));
    params.push_back(conform_mono(std::move(*amp)));
  }
  return modulated_form(std::move(params), std::make_unique<an::SvfInputs<float>>(mode), path);
}

template <class Args>
LeafResult svf_two(SvfMode mode, Compiled<Args> args, LeafPath path) {
  // Argument errors leave here before the struct is touched; reading through a failed result would
  // be undefined.
  if (!args) return std::unexpected(std::move(args.error()));
  return svf_leaf(mode, std::move(args->cutoff_hz), std::move(args->q), std::nullopt, path);
}

template <class Args>
LeafResult svf_gain(SvfMode mode, Compiled<Args> args, LeafPath path) {
  if (!args) return std::unexpected(std::move(args.error()));
  return svf_leaf(mode, std::move(args->cutoff_hz), std::move(args->q), std::move(args->gain_db), path);
}

}  // namespace

// Folds the parameters from the last to the first, then puts the audio in front. With {cutoff, q,
// gain} the block grows from gain to (q, gain) to (cutoff, q, gain), and the Pass makes it (audio,
// cutoff, q, gain). The filter therefore needs one input more than there are parameters, and a
// parameter network needs a single input, since fan_out sends its branches the same leaf input.
LeafResult modulated_form(std::vector<NetPtr> params, UnitPtr filter, LeafPath path) {
  // Guards the back() below, which is undefined on an empty vector.
  if (params.empty()) return std::unexpected(DspCompileError::internal("a modulated form needs parameters"));
  NetPtr block = std::move(params.back());
  // The test decrements before the body runs: three parameters visit i = 1 and then 0, and a
  // single one skips the loop. At i = 0 the test fails, so the wrapped unsigned index isn't used.
  for (std::size_t i = params.size() - 1; i-- > 0;) {
    auto joined = net_ok(an::fan_out(std::move(params[i]), std::move(block)), path);
    if (!joined) return std::unexpected(std::move(joined.error()));
    block = std::move(*joined);
  }
  auto fanned = net_ok(an::fan_out(std::make_unique<an::Pass>(1), std::move(block)), path);
  if (!fanned) return std::unexpected(std::move(fanned.error()));
  auto net = net_ok(an::series(std::move(*fanned), std::move(filter)), path);
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

// Defines one builder per op. A mismatched expression kind yields a null unit, not an error, and
// is tested before the accessor binds anything. Otherwise the bound arguments go to `form`, which
// is svf_two or svf_gain depending on whether the op has a gain.
#define KIVEL_SVF_LEAF(name, variant, accessor, form, mode)                                           \
  LeafResult name(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, \
                  LeafPath path) {                                                                   \
    if (expr.kind() != dsp_ir::ExprKind::variant) return UnitPtr{};                                 \
    return form(mode, accessor(expr, resolver, ctx, path), path);                                   \
  }

KIVEL_SVF_LEAF(build_lowpass_hz, LowpassHz, lowpass_hz_args, svf_two, SvfMode::Lowpass)
KIVEL_SVF_LEAF(build_highpass_hz, HighpassHz, highpass_hz_args, svf_two, SvfMode::Highpass)
KIVEL_SVF_LEAF(build_bandpass_hz, BandpassHz, bandpass_hz_args, svf_two, SvfMode::Bandpass)
KIVEL_SVF_LEAF(build_notch_hz, NotchHz, notch_hz_args, svf_two, SvfMode::Notch)
KIVEL_SVF_LEAF(build_peak_hz, PeakHz, peak_hz_args, svf_two, SvfMode::Peak)
KIVEL_SVF_LEAF(build_allpass_hz, AllpassHz, allpass_hz_args, svf_two, SvfMode::Allpass)
KIVEL_SVF_LEAF(build_bell_hz, BellHz, bell_hz_args, svf_gain, SvfMode::Bell)
KIVEL_SVF_LEAF(build_lowshelf_hz, LowshelfHz, lowshelf_hz_args, svf_gain, SvfMode::LowShelf)
KIVEL_SVF_LEAF(build_highshelf_hz, HighshelfHz, highshelf_hz_args, svf_gain, SvfMode::HighShelf)

#undef KIVEL_SVF_LEAF

LeafResult build_morph_hz(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::MorphHz) return UnitPtr{};
  auto args = morph_hz_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (all_constant({&args->cutoff_hz, &args->q, &args->morph})) {
    return std::make_unique<an::MorphSvf>(*args->cutoff_hz.constant_value(), *args->q.constant_value(),
                                          *args->morph.constant_value());
  }
  // Same order rule as in svf_leaf: cutoff, q and morph become inputs 1 to 3.
  std::vector<NetPtr> params;
  params.push_back(conform_mono(std::move(args->cutoff_hz).into_net()));
  params.push_back(conform_mono(std::move(args->q).into_net()));
  params.push_back(conform_mono(std::move(args->morph).into_net()));
  return modulated_form(std::move(params), std::make_unique<an::MorphSvfInputs>(), path);
}

LeafResult build_dcblock_hz(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                            LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::DcblockHz) return UnitPtr{};
  auto args = dcblock_hz_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // A cutoff of 0 still counts as constant, as the test is on the optional and not on its value.
  if (auto c = args->cutoff_hz.constant_value()) return std::make_unique<an::DcBlock>(*c);
  std::vector<NetPtr> params;
  params.push_back(conform_mono(std::move(args->cutoff_hz).into_net()));
  return modulated_form(std::move(params), std::make_unique<an::DcBlockInputs>(), path);
}

LeafResult build_moog_hz(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                         LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::MoogHz) return UnitPtr{};
  auto args = moog_hz_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // This return leaves ctx.oversample as it was, so build_leaf can still wrap the fixed ladder;
  // the modulated path below takes the factor for itself.
  if (all_constant({&args->cutoff_hz, &args->q})) {
    return std::make_unique<an::Ladder>(*args->cutoff_hz.constant_value(), *args->q.constant_value());
  }
  // Taken before into_net moves the arguments away. A side that isn't constant starts from 1000 Hz
  // or 0.5: a modulated cutoff with q = 0.8 passes 1000 and 0.8.
  const float cutoff = args->cutoff_hz.constant_value().value_or(1000.0f);
  const float q = args->q.constant_value().value_or(0.5f);
  NetPtr cutoff_net = conform_mono(std::move(args->cutoff_hz).into_net());
  NetPtr q_net = conform_mono(std::move(args->q).into_net());
  // The ladder oversamples itself; build_leaf must not wrap it a second time.
  const std::uint32_t factor = std::max<std::uint32_t>(ctx.oversample, 1);
  ctx.oversample = 1;
  auto unit = ControlRateLadder::create(factor, std::move(cutoff_net), std::move(q_net), cutoff, q);
  if (!unit) return std::unexpected(std::move(unit.error()));
  return UnitPtr(std::move(*unit));
}

}  // namespace kivel::dsp_compile
