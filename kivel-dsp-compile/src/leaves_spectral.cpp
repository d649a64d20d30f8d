// Spectral and pitch-correction leaves: the resynthesis node with a mode's bin processor, and the
// tracker and shifter network of autotune.
#include "kivel/dsp_compile/autotune.hpp"
#include "kivel/dsp_compile/spectral.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

// A kind mismatch returns a null unit as a success value; only a spectral expression that lacks
// its mode is an error.
LeafResult build_spectral(const dsp_ir::DspExpr& expr, const LeafResolver&, BindingContext&, LeafPath) {
  if (expr.kind() != dsp_ir::ExprKind::Spectral) return UnitPtr{};
  const auto* leaf = expr.leaf();
  // A null leaf and a leaf without the field both end as a null mode, so one check covers them.
  const auto* mode = leaf ? leaf->struct_as<dsp_ir::SpectralMode>("mode") : nullptr;
  if (!mode) return std::unexpected(DspCompileError::internal("spectral leaf without its mode"));
  return build_spectral_unit(*mode);
}

LeafResult build_autotune(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Autotune) return UnitPtr{};
  auto args = autotune_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const auto* leaf = expr.leaf();
  const auto* key = leaf ? leaf->struct_as<dsp_ir::PitchKey>("key") : nullptr;
  const auto* scale = leaf ? leaf->struct_as<dsp_ir::PitchScale>("scale") : nullptr;
  // Checked after the arguments, so a bad strength or retune argument is reported before a missing
  // key or scale.
  if (!key || !scale) return std::unexpected(DspCompileError::internal("autotune leaf without its key and scale"));
  // Calls the overload that takes key and scale, not this function again. Both are passed by
  // dereferencing pointers into the leaf, while the arguments are moved.
  return build_autotune(*key, *scale, std::move(args->strength), std::move(args->retune_s));
}

}  // namespace kivel::dsp_compile
