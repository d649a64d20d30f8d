// The plain delay leaf: a fixed line for a constant time, a variable delay of 0 to 2 s for a
// live, modulated or tempo-locked one.
#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/modulation_kernels.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// The input fanned out to the signal and a time network (seconds), into a 0..2 s variable delay.
LeafResult variable_delay_of(NetPtr time, LeafPath path) {
  return unit_of(net_ok(
      an::series(an::fan_out(std::make_unique<an::Pass>(1), conform_mono(std::move(time))), an::variable_delay()),
      path));
}

}  // namespace

LeafResult build_delay(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                       LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Delay) return UnitPtr{};
  const auto* leaf = expr.leaf();
  const auto* sync = leaf ? leaf->struct_as<dsp_ir::SyncMode>("sync") : nullptr;
  if (sync && sync->is_locked()) {
    // Locked: `time_s` is not bound; a modulation routed to it stays unused in the context.
    auto time = host_sync_net(HostClock::Duration, dsp_ir::note_division_beats(*sync->division), resolver, "delay",
                              path);
    if (!time) return std::unexpected(std::move(time.error()));
    return variable_delay_of(std::move(*time), path);
  }
  auto args = delay_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // A constant time is not held at 2 s; the line clamps it to [0, 20] s (a negative one delays
  // nothing, a huge one no more than 20 s).
  if (auto t = args->time_s.constant_value()) return std::make_unique<an::Delay>(static_cast<double>(*t));
  return variable_delay_of(std::move(args->time_s).into_net(), path);
}

}  // namespace kivel::dsp_compile
