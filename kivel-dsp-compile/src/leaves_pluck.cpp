// The plucked string and the exciter leaves. Both read their arguments per sample through
// parameter sources; a modulated argument's driver is attached in front of the unit.
#include "effects/effects.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

LeafResult build_pluck(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Pluck) return UnitPtr{};
  auto args = pluck_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  auto [freq, freq_driver] = std::move(args->freq_hz).into_param_source();
  auto [decay, decay_driver] = std::move(args->decay_per_s).into_param_source();
  auto [damping, damping_driver] = std::move(args->damping).into_param_source();
  return with_drivers(effects::build_pluck(freq, decay, damping), {&freq_driver, &decay_driver, &damping_driver});
}

LeafResult build_exciter(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                         LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Exciter) return UnitPtr{};
  auto args = exciter_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  auto [amount, amount_driver] = std::move(args->amount).into_param_source();
  return with_drivers(effects::build_exciter(amount, args->freq_hz), {&amount_driver});
}

}  // namespace kivel::dsp_compile
