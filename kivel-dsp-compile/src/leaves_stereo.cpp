// Stereo placement leaves: pan, widener and mid_side. A constant argument gets a small fixed
// unit; a bound or modulated one the live network of the effect builder.
#include "kivel/audio_node/delays.hpp"
#include "effects/effects.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {
LeafResult unit_of(Compiled<NetPtr> net) {
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}
}  // namespace

LeafResult build_pan(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Pan) return UnitPtr{};
  auto args = pan_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // The library panner clamps to [-1, 1] with the same equal-power law.
  if (auto p = args->pan.constant_value()) return std::make_unique<an::Pan>(*p);
  return unit_of(effects::build_pan(conform_mono(std::move(args->pan).into_net())));
}

LeafResult build_widener(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                         LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Widener) return UnitPtr{};
  auto args = widener_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (auto w = args->width.constant_value()) return unit_of(effects::build_widener_fixed(*w));
  return unit_of(effects::build_widener(conform_mono(std::move(args->width).into_net())));
}

LeafResult build_mid_side(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::MidSide) return UnitPtr{};
  auto args = mid_side_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (auto w = args->width.constant_value()) return effects::mid_side_fixed(*w);
  auto [source, driver] = std::move(args->width).into_param_source();
  auto net = effects::build_mid_side(source);
  if (!net) return std::unexpected(std::move(net.error()));
  return unit_of(attach_param_driver(std::move(*net), std::move(driver)));
}

}  // namespace kivel::dsp_compile
