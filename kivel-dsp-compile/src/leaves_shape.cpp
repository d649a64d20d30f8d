// Shaping and utility leaves: clip, saturate, wavefolder, bitcrush, vca, scale, drywet, pass.
#include <cmath>
#include <cstdint>
#include <limits>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/halfband_stage.hpp"
#include "crusher.hpp"
#include "fn_unit.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// Ids handed to the function nodes, one distinct value per kernel form. The constant and host-lane
// forms of a shaper share an id, while the network-driven form has its own; mono and stereo blends
// also differ.
constexpr std::uint64_t kTanhShaperId = 0x4B56444300000020;
constexpr std::uint64_t kSineShaperId = 0x4B56444300000021;
constexpr std::uint64_t kDrivenTanhId = 0x4B56444300000022;
constexpr std::uint64_t kDrivenSineId = 0x4B56444300000023;
constexpr std::uint64_t kDrivenAffineId = 0x4B56444300000024;
constexpr std::uint64_t kBlendId = 0x4B56444300000025;
constexpr std::uint64_t kBlend2Id = 0x4B56444300000026;
constexpr std::uint64_t kDrivenBlendId = 0x4B56444300000027;
constexpr std::uint64_t kDrivenBlend2Id = 0x4B56444300000028;

template <class T>
Compiled<T> fail(DspCompileError e) {
  return std::unexpected(std::move(e));
}

// Pass-through of the leaf input fanned out with a one-in parameter network, then `kernel`.
Compiled<NetPtr> driven(NetPtr param, UnitPtr kernel, LeafPath path) {
  // Channel 0 is the untouched signal and the parameter outputs follow it, so a kernel reads the
  // signal first. One parameter makes a two-input kernel; the factor and offset of build_scale
  // make a three-input one.
  auto fanned = net_ok(an::fan_out(std::make_unique<an::Pass>(1), std::move(param)), path);
  if (!fanned) return fanned;
  return net_ok(an::series(std::move(*fanned), std::move(kernel)), path);
}

}  // namespace

// Left and right must each take the signal on input 0 and the parameter on input 1, and give one
// output. Both channels follow the same parameter network, while each has a kernel object of its
// own.
LeafResult two_channel(NetPtr param, UnitPtr left, UnitPtr right, LeafPath path) {
  param = mono_fold(std::move(param));
  // The parameter branch has to accept the stereo input. A network without inputs is paired with a
  // sink that swallows both channels; one that listens hears their average.
  Compiled<NetPtr> side = param->inputs() == 0 ? net_ok(an::stack(std::make_unique<an::Sink>(2), std::move(param)), path)
                                               : net_ok(an::series(std::make_unique<an::Average>(), std::move(param)), path);
  if (!side) return std::unexpected(std::move(side.error()));
  auto fanned = net_ok(an::fan_out(std::make_unique<an::Pass>(2), std::move(*side)), path);
  if (!fanned) return std::unexpected(std::move(fanned.error()));
  // Three inputs, left, right and parameter, and two outputs. For ch = 1 the loop wires input 1 to
  // the right kernel's input 0, input 2 to its input 1, and its output to output 1.
  auto pair = std::make_unique<an::Net>(3, 2);
  UnitPtr kernels[2] = {std::move(left), std::move(right)};
  for (std::size_t ch = 0; ch < 2; ++ch) {
    auto id = pair->push(std::move(kernels[ch]));
    if (!id) return std::unexpected(net_error(id.error(), path));
    auto a = pair->connect_input(ch, *id, 0);
    auto b = pair->connect_input(2, *id, 1);
    auto c = pair->connect_output(*id, 0, ch);
    if (!a || !b || !c) return std::unexpected(net_error(!a ? a.error() : !b ? b.error() : c.error(), path));
  }
  // Committed once all edges are in place and before the pair is joined to the fan-out.
  if (auto committed = pair->commit(); !committed) return std::unexpected(net_error(committed.error(), path));
  auto net = net_ok(an::series(std::move(*fanned), std::move(pair)), path);
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

namespace {

// Builds a memoryless shaper in one of three forms, by how the drive is bound: a captured number,
// a host lane read at each evaluation, or a network. The argument orders differ: fixed takes drive
// then sample, driven_fn takes sample then drive.
template <class Fixed, class Driven>
LeafResult shaper(BoundArg drive, Fixed fixed, Driven driven_fn, std::uint64_t fixed_id, std::uint64_t driven_id,
                  LeafPath path) {
  if (auto d = drive.constant_value()) {
    const float k = *d;
    return std::make_unique<HalfbandOversampler>(an::map_node([k, fixed](float x) { return fixed(k, x); }, fixed_id));
  }
  if (const SharedValue* lane = drive.live_value()) {
    // The fixed shaper reading its host lane: a bound drive sounds as its number did.
    return std::make_unique<HalfbandOversampler>(
        an::map_node([cell = *lane, fixed](float x) { return fixed(cell.value(), x); }, fixed_id));
  }
  // Here the drive network goes inside the oversampler together with the kernel, so the whole net
  // is set to twice the default sample rate before it is wrapped.
  auto net = driven(conform_mono(std::move(drive).into_net()), an::map2_node(driven_fn, driven_id), path);
  if (!net) return std::unexpected(std::move(net.error()));
  (*net)->set_sample_rate(2.0 * an::kDefaultSampleRate);
  return std::make_unique<HalfbandOversampler>(std::move(*net));
}

}  // namespace

// Neither the expression nor its kind is looked at: any call yields a clipper to the range -1 to
// 1, run inside the oversampler.
LeafResult build_clip(const dsp_ir::DspExpr&, const LeafResolver&, BindingContext&, LeafPath) {
  return std::make_unique<HalfbandOversampler>(std::make_unique<an::Clip>(-1.0f, 1.0f));
}

LeafResult build_pass(const dsp_ir::DspExpr&, const LeafResolver&, BindingContext&, LeafPath) {
  return std::make_unique<an::Pass>(1);
}

// The curve is tanh(drive * x): drive 2 takes a sample of 0.5 to tanh(1), about 0.76. No make-up
// gain follows, so a small drive also lowers the level.
LeafResult build_saturate(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Saturate) return UnitPtr{};
  auto args = saturate_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  return shaper(
      std::move(args->drive), [](float d, float x) { return std::tanh(d * x); },
      [](float x, float d) { return std::tanh(x * d); }, kTanhShaperId, kDrivenTanhId, path);
}

LeafResult build_wavefolder(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                            LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Wavefolder) return UnitPtr{};
  auto args = wavefolder_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  return shaper(
      std::move(args->drive), [](float d, float x) { return std::sin(x * d); },
      [](float x, float d) { return std::sin(d * x); }, kSineShaperId, kDrivenSineId, path);
}

LeafResult build_bitcrush(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Bitcrush) return UnitPtr{};
  auto args = bitcrush_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Hold count: rounded half away from zero, saturated, NaN 0; below 2 holds every sample.
  const double rounded = std::round(static_cast<double>(args->downsample));
  std::uint32_t hold = 1;
  // The comparisons are made in double before the cast, since converting an out-of-range value to
  // an integer is undefined. A downsample of 2.5 holds 3 samples, 1.4 holds 1, and NaN fails the
  // test and leaves 1.
  if (rounded >= 2.0) {
    hold = rounded >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())
               ? std::numeric_limits<std::uint32_t>::max()
               : static_cast<std::uint32_t>(rounded);
  }
  if (auto bits = args->bits.constant_value()) {
    // Levels are 2 to the power of bits - 1: 8 bits give 128, and anything at or below 1 bit gives
    // 1. With 1.0f as the first operand of max, a NaN also counts as 1 bit.
    const float levels = std::exp2(std::max(1.0f, *bits) - 1.0f);
    return std::make_unique<Crusher>(levels, hold);
  }
  NetPtr bits_net = std::move(args->bits).into_net();
  // In the driven forms the kernel is built with the hold count alone and gets the bit count
  // itself, not the number of levels, on its second input.
  if (ctx.amplitude_switch) {
    return two_channel(std::move(bits_net), std::make_unique<Crusher>(hold), std::make_unique<Crusher>(hold), path);
  }
  auto net = driven(conform_mono(std::move(bits_net)), std::make_unique<Crusher>(hold), path);
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

LeafResult build_vca(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Vca) return UnitPtr{};
  auto args = vca_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // A constant gain is applied without a clamp, so negative or large values pass through. It is
  // tested before amplitude_switch, which therefore matters only for a gain that is not constant.
  if (auto g = args->gain.constant_value()) return std::make_unique<an::Scale>(*g);
  NetPtr gain = std::move(args->gain).into_net();
  if (ctx.amplitude_switch) {
    return two_channel(std::move(gain), std::make_unique<an::Product>(), std::make_unique<an::Product>(), path);
  }
  auto net = driven(conform_mono(std::move(gain)), std::make_unique<an::Product>(), path);
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

LeafResult build_scale(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                       LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Scale) return UnitPtr{};
  auto args = scale_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const auto f = args->factor.constant_value();
  const auto o = args->offset.constant_value();
  // Both have to be constant for the plain node; if one is not, the other also becomes a network
  // and runs through the three-input kernel.
  if (f && o) return std::make_unique<an::Scale>(*f, *o);
  auto params = net_ok(an::fan_out(conform_mono(std::move(args->factor).into_net()),
                                   conform_mono(std::move(args->offset).into_net())),
                       path);
  if (!params) return std::unexpected(std::move(params.error()));
  // Inputs are signal, factor, offset, in the order that driven and the fan-out above produce. A
  // sample of 0.5 with factor 2 and offset 0.25 gives 1.25.
  auto affine = fn_unit<3, 1>(
      [](const float* in, float* out) {
        const float product = in[0] * in[1];
        out[0] = product + in[2];
      },
      kDrivenAffineId);
  auto net = driven(std::move(*params), std::move(affine), path);
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

// The blends keep +0 signals at +0: with a mix in [0, 1] both weights are at least +0, so each
// product of a +0 signal is +0, and so is their sum.
UnitPtr dry_wet_blend(float m, bool stereo) {
  // Inputs are the dry channels, then the wet ones. The mix is not clamped here, so callers must
  // pass it already within 0 to 1. With m = 0.25, dry 1 and wet 0.2 give 0.05 + 0.75 = 0.8.
  if (stereo) {
    return fn_unit<4, 2>(
        [m](const float* in, float* out) {
          out[0] = m * in[2] + (1.0f - m) * in[0];
          out[1] = m * in[3] + (1.0f - m) * in[1];
        },
        kBlend2Id, 0b1111u);
  }
  return fn_unit<2, 1>([m](const float* in, float* out) { out[0] = m * in[1] + (1.0f - m) * in[0]; }, kBlendId, 0b11u);
}

UnitPtr driven_dry_wet_blend(bool stereo) {
  // max/min with the value first keep a NaN mix as NaN, which then reaches the output.
  auto clamp01 = [](float m) { return std::min(std::max(m, 0.0f), 1.0f); };
  // The mix is the last input and is clamped on every evaluation, since it can move. The mask
  // covers the signal inputs but not the mix, which is why it is the same as in the constant
  // blend.
  if (stereo) {
    return fn_unit<5, 2>(
        [clamp01](const float* in, float* out) {
          const float c = clamp01(in[4]);
          out[0] = (1.0f - c) * in[0] + c * in[2];
          out[1] = (1.0f - c) * in[1] + c * in[3];
        },
        kDrivenBlend2Id, 0b1111u);
  }
  return fn_unit<3, 1>(
      [clamp01](const float* in, float* out) {
        const float c = clamp01(in[2]);
        out[0] = c * in[1] + (1.0f - c) * in[0];
      },
      kDrivenBlendId, 0b11u);
}

// The leaf input is the dry signal and the wet argument is a network of its own. The wet network's
// shape picks the mono or stereo layout, and the mix picks the constant or driven blend.
LeafResult build_drywet(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                        LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Drywet) return UnitPtr{};
  auto args = drywet_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  NetPtr wet = std::move(args->wet).into_net();
  const auto mix = args->mix.constant_value();
  // max/min with the value first keep a NaN mix as NaN, which then reaches the output.
  auto clamp01 = [](float m) { return std::min(std::max(m, 0.0f), 1.0f); };
  // A placeholder error, because the result needs a value before the branches; each path below
  // either overwrites it or returns early.
  Compiled<NetPtr> result = std::unexpected(DspCompileError::internal("drywet"));
  // Only a wet network that takes no input and gives two channels is mixed in stereo. Any other
  // shape is conformed to mono and blended with a one-channel dry path.
  if (wet->inputs() == 0 && wet->outputs() == 2) {
    // The sink swallows the stereo input that the wet generator does not use, so this branch can
    // share a fan-out with the two-channel dry pass.
    auto wet_path = net_ok(an::stack(std::make_unique<an::Sink>(2), std::move(wet)), path);
    if (!wet_path) return std::unexpected(std::move(wet_path.error()));
    if (mix) {
      // Unlike in mix_dry_wet, a NaN mix stays NaN, and a mix of 1 still builds the dry path and
      // the blend.
      const float m = clamp01(*mix);
      auto both = net_ok(an::fan_out(std::make_unique<an::Pass>(2), std::move(*wet_path)), path);
      if (!both) return std::unexpected(std::move(both.error()));
      auto blend = dry_wet_blend(m, true);
      result = net_ok(an::series(std::move(*both), std::move(blend)), path);
    } else {
      NetPtr mix_net = mono_fold(std::move(args->mix).into_net());
      auto mix_path = net_ok(an::stack(std::make_unique<an::Sink>(2), std::move(mix_net)), path);
      if (!mix_path) return std::unexpected(std::move(mix_path.error()));
      auto wet_mix = net_ok(an::fan_out(std::move(*wet_path), std::move(*mix_path)), path);
      if (!wet_mix) return std::unexpected(std::move(wet_mix.error()));
      // After both fan-outs the channels are dry left, dry right, wet left, wet right, mix, as the
      // five-input blend expects.
      auto all = net_ok(an::fan_out(std::make_unique<an::Pass>(2), std::move(*wet_mix)), path);
      if (!all) return std::unexpected(std::move(all.error()));
      auto blend = driven_dry_wet_blend(true);
      result = net_ok(an::series(std::move(*all), std::move(blend)), path);
    }
  } else {
    wet = conform_mono(std::move(wet));
    if (mix) {
      const float m = clamp01(*mix);
      auto both = net_ok(an::fan_out(std::make_unique<an::Pass>(1), std::move(wet)), path);
      if (!both) return std::unexpected(std::move(both.error()));
      auto blend = dry_wet_blend(m, false);
      result = net_ok(an::series(std::move(*both), std::move(blend)), path);
    } else {
      // Wet comes before mix here and dry is put in front below, giving the dry, wet, mix order of
      // the three-input blend. Swapping any two would still connect but would use a signal as the
      // mix or reverse the blend.
      auto wet_mix = net_ok(an::fan_out(std::move(wet), conform_mono(std::move(args->mix).into_net())), path);
      if (!wet_mix) return std::unexpected(std::move(wet_mix.error()));
      auto all = net_ok(an::fan_out(std::make_unique<an::Pass>(1), std::move(*wet_mix)), path);
      if (!all) return std::unexpected(std::move(all.error()));
      auto blend = driven_dry_wet_blend(false);
      result = net_ok(an::series(std::move(*all), std::move(blend)), path);
    }
  }
  if (!result) return std::unexpected(std::move(result.error()));
  return UnitPtr(std::move(*result));
}

}  // namespace kivel::dsp_compile
