// Noise, constant, pitch and input leaves.
#include <cmath>
#include <limits>

#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_exec/external.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

// Takes ownership of the unit and hands the wrapped net to net_ok together with the leaf's path.
Compiled<NetPtr> as_net(UnitPtr unit, LeafPath path) { return net_ok(an::Net::wrap(std::move(unit)), path); }

LeafResult build_noise(const dsp_ir::DspExpr&, const LeafResolver&, BindingContext&, LeafPath) {
  return std::make_unique<an::WhiteNoise>();
}
LeafResult build_pink_noise(const dsp_ir::DspExpr&, const LeafResolver&, BindingContext&, LeafPath) {
  return std::make_unique<an::PinkNoise>();
}
LeafResult build_brown_noise(const dsp_ir::DspExpr&, const LeafResolver&, BindingContext&, LeafPath) {
  return std::make_unique<an::BrownNoise>();
}

// An expression of another kind yields a null unit as a success value, not an error, so a caller
// has to tell the two apart.
LeafResult build_dc(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Dc) return UnitPtr{};
  auto args = dc_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // A value already known here needs only one constant node. Otherwise the argument's own net
  // becomes the unit; it is moved out, so args->value must not be read afterwards.
  if (auto v = args->value.constant_value()) return std::make_unique<an::Constant>(*v);
  return UnitPtr(std::move(args->value).into_net());
}

LeafResult build_note_hz(const dsp_ir::DspExpr&, const LeafResolver& resolver, BindingContext&, LeafPath path) {
  auto pitch = resolver.voice_pitch();
  // The pitch comes from the resolver's voice; without one the leaf is a compile error, not a
  // silent 0.
  if (!pitch) return std::unexpected(DspCompileError::slot_not_registered(path, "note_hz", "note_hz", "<synth voice>"));
  return std::make_unique<an::SharedReader>(std::move(*pitch));
}

LeafResult build_ext_in(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext&, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::ExtIn) return UnitPtr{};
  auto args = ext_in_args(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Clamped below at 0 (NaN counts as 0), truncated, saturated at the largest index.
  const double bus = static_cast<double>(args->bus);
  std::uint64_t index = 0;
  if (bus > 0.0) {
    // The literal rounds to 2^64 as a double, so >= catches every value too large for the cast,
    // which would be undefined. A bus of 2.7 gives index 2, and 1e20 gives the maximum.
    index = bus >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                          : static_cast<std::uint64_t>(bus);
  }
  // An index for which the resolver gives no handle reads as constant 0 instead of failing the
  // build.
  if (auto handle = resolver.external_bus(index)) return std::make_unique<dsp_exec::ExtIn>(std::move(handle));
  return std::make_unique<an::Constant>(0.0f);
}

}  // namespace kivel::dsp_compile
