// Stereo placement and modulation leaves: pan, widener, mid_side, ping_pong, chorus, ensemble,
// flanger and phaser. A constant argument gets a small fixed unit or network where one exists; a
// bound or modulated one the live network of the effect builder.
#include "kivel/audio_node/delays.hpp"
#include "kivel/dsp_compile/modulation_kernels.hpp"
#include "kivel/dsp_ir/tempo.hpp"
#include "effects/effects.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

// Like the other builders here, returns a null unit, not an error, when the expression is of
// another kind, and passes argument errors on unchanged.
LeafResult build_pan(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Pan) return UnitPtr{};
  auto args = pan_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // The library panner clamps to [-1, 1] with the same equal-power law.
  if (auto p = args->pan.constant_value()) return std::make_unique<an::Pan>(*p);
  // The pan argument is itself a net here, so it goes through conform_mono before the builder
  // takes it over as the control signal.
  return unit_of(effects::build_pan(conform_mono(std::move(args->pan).into_net())));
}

LeafResult build_widener(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                         LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Widener) return UnitPtr{};
  auto args = widener_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // constant_value has to be asked first: the live path below moves the width out of args.
  if (auto w = args->width.constant_value()) return unit_of(effects::build_widener_fixed(*w));
  return unit_of(effects::build_widener(conform_mono(std::move(args->width).into_net())));
}

LeafResult build_mid_side(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::MidSide) return UnitPtr{};
  auto args = mid_side_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  if (auto w = args->width.constant_value()) return effects::mid_side_fixed(*w);
  // Splits the argument in two: the source is what the effect network reads, the driver is the net
  // that goes with it. The driver must be attached to the finished network below, or a modulated
  // width would have nothing feeding it.
  auto [source, driver] = std::move(args->width).into_param_source();
  auto net = effects::build_mid_side(source);
  if (!net) return std::unexpected(std::move(net.error()));
  return unit_of(attach_param_driver(std::move(*net), std::move(driver)));
}

// Chooses between three networks: one timed by the host tempo when sync is locked, a fixed one
// when time and feedback are both constant, and a live one otherwise. One constant out of two is
// not enough for the fixed network.
LeafResult build_ping_pong(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                           LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::PingPong) return UnitPtr{};
  // Both arguments are bound first, so a time on an unknown slot fails even when synced.
  auto args = ping_pong_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Feedback is split before the sync test because the synced and the free-running paths both use
  // it. The time is split only after that test, since the synced network takes its delay from the
  // tempo.
  auto [feedback, feedback_driver] = std::move(args->feedback).into_param_source();
  const dsp_ir::LeafExpr* leaf = expr.leaf();
  const auto* sync = leaf ? leaf->struct_as<dsp_ir::SyncMode>("sync") : nullptr;
  // A leaf without a sync field counts as not locked and falls through to the time in seconds.
  if (sync && sync->is_locked()) {
    auto tempo = resolver.host_tempo();
    if (!tempo) return std::unexpected(sync_slot_error(path, "ping_pong", "<host tempo>"));
    // Dereferencing the division relies on is_locked() being true only when a division is set. The
    // length is passed in beats, so the network needs the tempo source to turn it into time.
    auto net = effects::build_ping_pong_synced(*tempo, dsp_ir::note_division_beats(*sync->division), feedback);
    if (!net) return std::unexpected(std::move(net.error()));
    return unit_of(attach_param_driver_mono(std::move(*net), std::move(feedback_driver)));
  }
  auto [time, time_driver] = std::move(args->time_s).into_param_source();
  // This test guards the std::get<float> calls, which throw if the variant holds something else.
  // Constant sources need no driver, so none is attached on this path.
  if (time.is_constant() && feedback.is_constant()) {
    return unit_of(effects::build_ping_pong(std::get<float>(time.value), std::get<float>(feedback.value)));
  }
  auto net = effects::build_ping_pong_live(time, feedback);
  if (!net) return std::unexpected(std::move(net.error()));
  // Each attachment consumes the network and returns a new result, which may be an error. It must
  // be checked before the next step dereferences it.
  auto timed = attach_param_driver_mono(std::move(*net), std::move(time_driver));
  if (!timed) return std::unexpected(std::move(timed.error()));
  return unit_of(attach_param_driver_mono(std::move(*timed), std::move(feedback_driver)));
}

// There is no separate fixed network: constant and live arguments take the same path, as sources
// handed to one builder. The rate driver is attached first, then the feedback driver.
LeafResult build_phaser(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                        LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Phaser) return UnitPtr{};
  auto args = phaser_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  auto [rate, rate_driver] = std::move(args->rate_hz).into_param_source();
  auto [feedback, feedback_driver] = std::move(args->feedback).into_param_source();
  auto net = effects::build_phaser(rate, feedback);
  if (!net) return std::unexpected(std::move(net.error()));
  auto rated = attach_param_driver_mono(std::move(*net), std::move(rate_driver));
  if (!rated) return std::unexpected(std::move(rated.error()));
  return unit_of(attach_param_driver_mono(std::move(*rated), std::move(feedback_driver)));
}

// Attaches the drivers one after another, in list order, to a network that may already be an
// error. The list holds pointers because the elements of an initializer_list are const and could
// not be moved from; the nets they point to are left moved-from.
LeafResult with_drivers(Compiled<NetPtr> net, std::initializer_list<NetPtr*> drivers) {
  for (NetPtr* driver : drivers) {
    // Stops at the first failure, including one from the builder itself, since *net may not be
    // read then. The error travels on through unit_of, so callers need no check of their own.
    if (!net) break;
    net = attach_param_driver_mono(std::move(*net), std::move(*driver));
  }
  return unit_of(std::move(net));
}

LeafResult build_chorus(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                        LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Chorus) return UnitPtr{};
  auto args = chorus_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  auto [mod, mod_driver] = std::move(args->mod_hz).into_param_source();
  // Read while the arguments are still whole; into_param_source moves them away further down.
  const auto s = args->separation_s.constant_value();
  const auto v = args->variation_s.constant_value();
  // Both delays must be constant. With a constant separation and a bound variation, the live
  // network is built and the separation enters it as a constant source. Only the modulation rate
  // can have a driver on this path.
  if (s && v) return with_drivers(effects::build_chorus_fixed(*s, *v, mod), {&mod_driver});
  auto [sep, sep_driver] = std::move(args->separation_s).into_param_source();
  auto [var, var_driver] = std::move(args->variation_s).into_param_source();
  // The drivers are attached in the order of this list, which differs from the builder's parameter
  // order.
  return with_drivers(effects::build_chorus(mod, sep, var), {&sep_driver, &var_driver, &mod_driver});
}

LeafResult build_ensemble(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Ensemble) return UnitPtr{};
  auto args = ensemble_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  auto [rate, rate_driver] = std::move(args->rate_hz).into_param_source();
  auto [depth, depth_driver] = std::move(args->depth).into_param_source();
  auto [mix, mix_driver] = std::move(args->mix).into_param_source();
  // All three arguments go in as sources whether constant or not, and with_drivers reports a
  // failure of the builder or of an attachment.
  return with_drivers(effects::build_ensemble(rate, depth, mix), {&rate_driver, &depth_driver, &mix_driver});
}

LeafResult build_flanger(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                         LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Flanger) return UnitPtr{};
  auto args = flanger_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // Rate and feedback are split up front because both networks below take them as sources; only
  // the two delays decide which network is built.
  auto [rate, rate_driver] = std::move(args->rate_hz).into_param_source();
  auto [feedback, feedback_driver] = std::move(args->feedback).into_param_source();
  const auto lo = args->min_delay_s.constant_value();
  const auto hi = args->max_delay_s.constant_value();
  // Tests whether the optionals hold a value, not the value itself, so a constant delay of 0 still
  // selects the fixed network.
  if (lo && hi) {
    return with_drivers(effects::build_flanger_fixed(rate, feedback, *lo, *hi), {&rate_driver, &feedback_driver});
  }
  auto [min_delay, min_driver] = std::move(args->min_delay_s).into_param_source();
  auto [max_delay, max_driver] = std::move(args->max_delay_s).into_param_source();
  // The delays can be live here, so their drivers join the list, ahead of those for rate and
  // feedback.
  return with_drivers(effects::build_flanger(rate, feedback, min_delay, max_delay),
                      {&min_driver, &max_driver, &rate_driver, &feedback_driver});
}

}  // namespace kivel::dsp_compile
