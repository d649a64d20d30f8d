// Level and dynamics leaves (follow, lin_to_db, db_to_lin, gain_db, limiter, normalize and the
// four dynamics processors), the FM operator and the curve shaper.
//
// follow, gain_db, limiter and normalize have a fixed form when every argument is a plain number
// and a modulated form otherwise; the fixed follow, limiter and normalize are three-stage designs
// and their modulated forms one-pole ones, so the two forms do not render alike.
#include <cmath>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/level_kernels.hpp"
#include "kivel/dsp_compile/map_kernels.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"
#include "kivel/dsp_ir/curve.hpp"
#include "effects/effects.hpp"
#include "fn_unit.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

constexpr std::uint64_t kDbGainId = 0x4B564443000001B8;

// x 10^(dB / 20): inputs (x, dB). The power of ten, not an exponential of a scaled value. A +0
// signal gives a zero at any held dB short of the power's overflow (about 770 dB).
UnitPtr db_gain_kernel() {
  return fn_unit<2, 1>([](const float* in, float* out) { out[0] = in[0] * std::pow(10.0f, in[1] / 20.0f); },
                       kDbGainId, 0, 0b01u);
}

template <class... Args>
std::vector<NetPtr> mono_params(Args&&... args) {
  std::vector<NetPtr> params;
  (params.push_back(conform_mono(std::move(args).into_net())), ...);
  return params;
}

}  // namespace

LeafResult build_follow(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                        LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Follow) return UnitPtr{};
  auto args = follow_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (auto t = args->time_s.constant_value()) return std::make_unique<an::Follow>(*t);
  return modulated_form(mono_params(std::move(args->time_s)), std::make_unique<LiveSmoother>(), path);
}

LeafResult build_lin_to_db(const dsp_ir::DspExpr& expr, const LeafResolver&, BindingContext&, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::LinToDb) return UnitPtr{};
  auto args = lin_to_db_args(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  return lin_to_db_kernel(args->floor_db);
}

LeafResult build_db_to_lin(const dsp_ir::DspExpr& expr, const LeafResolver&, BindingContext&, LeafPath) {
  if (expr.kind() != dsp_ir::ExprKind::DbToLin) return UnitPtr{};
  return db_to_lin_kernel();
}

LeafResult build_gain_db(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                         LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::GainDb) return UnitPtr{};
  auto args = gain_db_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (auto g = args->gain_db.constant_value()) return std::make_unique<an::Scale>(std::pow(10.0f, *g / 20.0f));
  if (ctx.amplitude_switch) return two_channel(std::move(args->gain_db).into_net(), db_gain_kernel(), db_gain_kernel(), path);
  return modulated_form(mono_params(std::move(args->gain_db)), db_gain_kernel(), path);
}

LeafResult build_limiter(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                         LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Limiter) return UnitPtr{};
  auto args = limiter_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const auto attack = args->attack_s.constant_value();
  const auto release = args->release_s.constant_value();
  if (attack && release) return std::make_unique<LookaheadLimiter>(*attack, *release);
  return modulated_form(mono_params(std::move(args->attack_s), std::move(args->release_s)),
                        std::make_unique<LiveLimiter>(), path);
}

LeafResult build_normalize(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                           LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Normalize) return UnitPtr{};
  auto args = normalize_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const auto target = args->target.constant_value();
  const auto time = args->time_s.constant_value();
  if (target && time) {
    // The level: |x| through the three-stage follower, attack 5 ms, release the time (at least 1 ms).
    auto level = net_ok(an::series(rectify_kernel(), std::make_unique<an::AFollow>(0.005f, at_least(*time, 0.001f))),
                        path);
    if (!level) return std::unexpected(std::move(level.error()));
    return unit_of(net_ok(an::series(an::fan_out(std::make_unique<an::Pass>(1), std::move(*level)),
                                     std::make_unique<NormalizeGain>(*target)),
                          path));
  }
  return modulated_form(mono_params(std::move(args->target), std::move(args->time_s)),
                        std::make_unique<LiveNormalizer>(), path);
}

// The four dynamics processors are the effect builders' networks.
#define KIVEL_DYNAMICS_LEAF(name, variant)                                                          \
  LeafResult name(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, \
                  LeafPath path) {                                                                   \
    if (expr.kind() != dsp_ir::ExprKind::variant) return UnitPtr{};                                 \
    return unit_of(effects::name(expr, resolver, ctx, path));                                       \
  }

KIVEL_DYNAMICS_LEAF(build_gain_computer, GainComputer)
KIVEL_DYNAMICS_LEAF(build_compressor, Compressor)
KIVEL_DYNAMICS_LEAF(build_upward_compressor, UpwardCompressor)
KIVEL_DYNAMICS_LEAF(build_glue, Glue)

#undef KIVEL_DYNAMICS_LEAF

LeafResult build_fm_op(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                       LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::FmOp) return UnitPtr{};
  auto args = fm_op_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // No fixed form: the arguments become networks, constants too. A two-output network (a stereo
  // source) is folded to one, so the operator always gets its three inputs.
  NetPtr freq = mono_fold(std::move(args->freq_hz).into_net());
  NetPtr pm = mono_fold(std::move(args->phase_mod).into_net());
  NetPtr fb = mono_fold(std::move(args->feedback).into_net());
  return unit_of(net_ok(
      an::series(an::stack(an::stack(std::move(freq), std::move(pm)), std::move(fb)), std::make_unique<FmOperator>()),
      path));
}

LeafResult build_curve_shape(const dsp_ir::DspExpr& expr, const LeafResolver&, BindingContext&, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::CurveShape) return UnitPtr{};
  auto args = curve_shape_args(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const dsp_ir::LeafExpr* leaf = expr.leaf();
  const auto* points = leaf ? leaf->struct_as<dsp_ir::CurvePoints>("points") : nullptr;
  // The reader refuses longer lists; an expression built in code is held to the same bound.
  if (points && points->size() > dsp_ir::kMaxCurvePoints) {
    return std::unexpected(DspCompileError::bad_arg_value(
        path, "curve_shape", "points",
        fmt::format("invalid length {}, expected at most {} curve points", points->size(), dsp_ir::kMaxCurvePoints)));
  }
  auto copy = std::make_shared<const std::vector<dsp_ir::CurvePoint>>(points ? *points : dsp_ir::CurvePoints{});
  return std::make_unique<CurveShaper>(std::move(copy), start_phase_of_degrees(args->phase));
}

}  // namespace kivel::dsp_compile
