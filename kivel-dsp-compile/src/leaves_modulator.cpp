// Modulator and envelope leaves: phasor, lfo, curve, adsr, env.
#include <algorithm>
#include <array>
#include <cmath>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/envelope_kernels.hpp"
#include "kivel/dsp_compile/map_kernels.hpp"
#include "kivel/dsp_compile/modulation_kernels.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"
#include "kivel/dsp_exec/mod_value.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// Built-in and custom contents are requested at this one length.
constexpr std::size_t kContentPoints = 2048;

template <class T>
Compiled<T> fail(DspCompileError e) {
  return std::unexpected(std::move(e));
}

struct CycleSettings {
  float start = 0.0f;
  Direction direction = Direction::Forward;
  dsp_ir::SyncMode sync = dsp_ir::SyncMode::free();
};

// The start phase comes from the bound argument in degrees, while direction and sync are read from
// the leaf's own structs. Without a leaf or the struct, the cycle runs forward and free.
CycleSettings cycle_settings(const dsp_ir::DspExpr& expr, float phase_degrees) {
  CycleSettings s;
  s.start = start_phase_of_degrees(phase_degrees);
  if (const dsp_ir::LeafExpr* leaf = expr.leaf()) {
    if (const auto* d = leaf->struct_as<Direction>("direction")) s.direction = *d;
    if (const auto* sync = leaf->struct_as<dsp_ir::SyncMode>("sync")) s.sync = *sync;
  }
  return s;
}

Compiled<NetPtr> wrap(UnitPtr unit, LeafPath path) { return net_ok(an::Net::wrap(std::move(unit)), path); }

// The rate network of a live or modulated rate, one output.
NetPtr rate_network(BoundArg rate) { return mono_fold(std::move(rate).into_net()); }

// The unipolar cycle of an `lfo` or `curve` content, shared read-only by the lookup and its copies.
// The built-in cycles, rendered once and shared by every default `lfo` and `curve`: one table
// for many modulators keeps their reads in cache.
std::shared_ptr<const std::vector<float>> builtin_content_table(dsp_ir::BuiltinCycle shape) {
  auto render = [](dsp_ir::BuiltinCycle s) {
    return std::make_shared<const std::vector<float>>(
        dsp_ir::bipolar_to_unit_vec(dsp_ir::render_builtin_cycle(s, kContentPoints)));
  };
  // Both tables are rendered on the first call, whichever shape is asked for, and the
  // initialisation of function-local statics is thread-safe. The data is const, so sharing it
  // needs no lock. Other shapes are rendered anew on each call.
  static const auto sine = render(dsp_ir::BuiltinCycle::Sine);
  static const auto triangle = render(dsp_ir::BuiltinCycle::Triangle);
  if (shape == dsp_ir::BuiltinCycle::Sine) return sine;
  if (shape == dsp_ir::BuiltinCycle::Triangle) return triangle;
  return render(shape);
}

// An empty formula or a list of fewer than two points counts as no content, so a single point
// gives the built-in cycle.
bool is_default_content(const dsp_ir::ContentParts& parts) {
  return parts.recipe == nullptr && parts.table == nullptr && (!parts.formula || parts.formula->empty()) &&
         (!parts.points || parts.points->size() < 2);
}

Compiled<std::shared_ptr<const std::vector<float>>> render_content_table(const dsp_ir::ContentParts& parts,
                                                                        std::string_view op, LeafPath path) {
  // Default content takes the built-in table and skips the render that can fail; other content
  // gets a table of its own. A render failure becomes an error on the op's recipe argument.
  if (is_default_content(parts)) return builtin_content_table(parts.fallback);
  auto cycle = dsp_ir::WavetableContent::render_cycle(parts, 0.0, kContentPoints);
  if (!cycle) return fail<std::shared_ptr<const std::vector<float>>>(wavetable_render_error(cycle.error(), op, path));
  return std::make_shared<const std::vector<float>>(dsp_ir::bipolar_to_unit_vec(*cycle));
}

// Phase network, then the content phase, the live-value tap of the shaped phase, the lookup.
Compiled<UnitPtr> shaped_table_net(NetPtr phase, std::shared_ptr<const std::vector<float>> table, float start,
                                   Direction direction, const std::optional<dsp_exec::ModHandle>& live_cell,
                                   LeafPath path) {
  // The tap sits between shaper and lookup, so the live cell gets the phase and not the table's
  // value.
  auto shaped = net_ok(an::series(std::move(phase), std::make_unique<ContentPhaseShaper>(start, direction)), path);
  if (!shaped) return fail<UnitPtr>(std::move(shaped.error()));
  auto tapped = with_live_cell(std::move(*shaped), live_cell);
  if (!tapped) return tapped;
  auto net = net_ok(an::series(std::move(*tapped), std::make_unique<CycleTableLookup>(std::move(table))), path);
  if (!net) return fail<UnitPtr>(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

// The lfo and curve builders differ in the default shape, the floor of a constant rate and the
// idle level.
template <class Args>
LeafResult build_cycle_modulator(const dsp_ir::DspExpr& expr, Args args, const LeafResolver& resolver,
                                 BindingContext& ctx, LeafPath path, std::string_view op,
                                 dsp_ir::BuiltinCycle fallback, bool floor_rate) {
  // The steps are settings, content table, a phase source chosen by sync mode and by the kind of
  // rate, and last shaped_table_net, which the paths have in common. Args is a template parameter
  // so that lfo and curve can pass their own argument structs; `phase` and `rate_hz` are the
  // members used.
  const CycleSettings s = cycle_settings(expr, args.phase);
  dsp_ir::ContentParts parts;
  if (const dsp_ir::LeafExpr* leaf = expr.leaf()) {
    if (const auto* content = leaf->struct_as<dsp_ir::WavetableContent>("content")) parts = content->as_parts();
  }
  // Set after the content is read, as as_parts() replaces the whole struct and would overwrite it.
  parts.fallback = fallback;
  // The content is rendered before the sync mode is looked at, so a bad content is reported
  // even where the host clock is missing.
  auto table = render_content_table(parts, op, path);
  if (!table) return fail<UnitPtr>(std::move(table.error()));

  // A locked cycle takes its phase from the host clock and leaves rate_hz unused. The division is
  // dereferenced on the strength of is_locked(), which therefore has to imply that it is set.
  if (s.sync.is_locked()) {
    auto phase = host_sync_net(HostClock::Phase, dsp_ir::note_division_beats(*s.sync.division), resolver, op, path);
    if (!phase) return fail<UnitPtr>(std::move(phase.error()));
    auto unit = shaped_table_net(std::move(*phase), std::move(*table), s.start, s.direction, ctx.live_cell, path);
    if (!unit) return unit;
    // The gate goes on last, outside the tap, so the live cell reports the phase before gating;
    // the idle level depends on the op.
    return transport_gate(std::move(*unit), resolver.host_playing(), idle_level(op));
  }
  NetPtr phase;
  // A plain number and a host lane both drive a ramp stepped at kControlInterval; a modulated rate
  // runs as a network into an::Ramp.
  if (auto r = args.rate_hz.constant_value()) {
    // With the floor, -2 becomes 0 and so does NaN, since fmax returns its other operand; without
    // it, a negative rate is passed on.
    const float rate = floor_rate ? std::fmax(*r, 0.0f) : *r;
    auto ramp = wrap(new_lfo_envelope(kControlInterval, rate), path);
    if (!ramp) return fail<UnitPtr>(std::move(ramp.error()));
    phase = std::move(*ramp);
  } else if (const SharedValue* lane = args.rate_hz.live_value()) {
    // A host lane keeps the fixed ramp's control steps, so a bound rate sounds as the number did.
    auto ramp = wrap(std::make_unique<LaneLfoEnvelope>(kControlInterval, LaneLfoRamp{*lane, floor_rate}), path);
    if (!ramp) return fail<UnitPtr>(std::move(ramp.error()));
    phase = std::move(*ramp);
  } else {
    auto ramp = net_ok(an::series(rate_network(std::move(args.rate_hz)), std::make_unique<an::Ramp>()), path);
    if (!ramp) return fail<UnitPtr>(std::move(ramp.error()));
    phase = std::move(*ramp);
  }
  return shaped_table_net(std::move(phase), std::move(*table), s.start, s.direction, ctx.live_cell, path);
}

}  // namespace

DspCompileError wavetable_render_error(const wavetable::RecipeError& error, std::string_view op, LeafPath path) {
  return DspCompileError::bad_arg_value(path, op, "recipe", error.message());
}

Compiled<UnitPtr> with_live_cell(UnitPtr unit, const std::optional<dsp_exec::ModHandle>& live_cell) {
  if (!live_cell) return unit;
  auto tap = dsp_exec::ModTap::create(*live_cell, std::move(unit));
  if (!tap) return fail<UnitPtr>(DspCompileError::internal(tap.error().message()));
  return UnitPtr(std::move(*tap));
}

// Puts out the phase itself, without a table lookup. Four sources are tried in turn: host clock,
// constant rate, host lane, modulated rate. In each the start phase and direction are applied
// before the tap, so the live cell reports the shaped phase.
LeafResult build_phasor(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                        LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Phasor) return UnitPtr{};
  auto args = phasor_args(expr, resolver, ctx, path);
  if (!args) return fail<UnitPtr>(std::move(args.error()));
  const CycleSettings s = cycle_settings(expr, args->phase);
  if (s.sync.is_locked()) {
    auto phase = host_sync_net(HostClock::Phase, dsp_ir::note_division_beats(*s.sync.division), resolver, "phasor", path);
    if (!phase) return fail<UnitPtr>(std::move(phase.error()));
    auto shaped = net_ok(an::series(std::move(*phase), std::make_unique<PhaseShaper>(s.start, s.direction)), path);
    if (!shaped) return fail<UnitPtr>(std::move(shaped.error()));
    auto tapped = with_live_cell(std::move(*shaped), ctx.live_cell);
    if (!tapped) return tapped;
    return transport_gate(std::move(*tapped), resolver.host_playing(), idle_level("phasor"));
  }
  // This envelope takes start and direction itself, so no PhaseShaper follows. Negative and NaN
  // rates become 0.
  if (auto r = args->rate_hz.constant_value()) {
    auto ramp = new_phasor_envelope(kControlInterval, std::fmax(*r, 0.0f), s.start, s.direction);
    if (!ramp) return ramp;
    return with_live_cell(std::move(*ramp), ctx.live_cell);
  }
  // LaneLfoEnvelope is given no start or direction, so the PhaseShaper adds them. The `true` sits
  // where build_cycle_modulator passes floor_rate.
  if (const SharedValue* lane = args->rate_hz.live_value()) {
    auto ramp = net_ok(an::series(std::make_unique<LaneLfoEnvelope>(kControlInterval, LaneLfoRamp{*lane, true}),
                                  std::make_unique<PhaseShaper>(s.start, s.direction)),
                       path);
    if (!ramp) return fail<UnitPtr>(std::move(ramp.error()));
    return with_live_cell(std::move(*ramp), ctx.live_cell);
  }
  auto net = net_ok(an::series(an::series(rate_network(std::move(args->rate_hz)), std::make_unique<PhaseAccumulator>()),
                               std::make_unique<PhaseShaper>(s.start, s.direction)),
                    path);
  if (!net) return fail<UnitPtr>(std::move(net.error()));
  return with_live_cell(std::move(*net), ctx.live_cell);
}

LeafResult build_lfo(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Lfo) return UnitPtr{};
  auto args = lfo_args(expr, resolver, ctx, path);
  if (!args) return fail<UnitPtr>(std::move(args.error()));
  // The final false leaves a negative constant rate as it is; build_curve passes true and stops at
  // 0.
  return build_cycle_modulator(expr, std::move(*args), resolver, ctx, path, "lfo", dsp_ir::BuiltinCycle::Sine, false);
}

LeafResult build_curve(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                       LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Curve) return UnitPtr{};
  auto args = curve_args(expr, resolver, ctx, path);
  if (!args) return fail<UnitPtr>(std::move(args.error()));
  return build_cycle_modulator(expr, std::move(*args), resolver, ctx, path, "curve", dsp_ir::BuiltinCycle::Triangle,
                               true);
}

// Picks one of three forms: seven constants give a fixed envelope, constants mixed with host lanes
// give one that reads the lanes, and any modulated argument gives LiveAdsr with extra inputs. The
// voice gate's reader is the first input in each form, and the gate is moved into whichever one is
// built.
LeafResult build_adsr(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Adsr) return UnitPtr{};
  // The voice gate is asked first: without a voice no argument is bound.
  auto gate = resolver.voice_gate();
  if (!gate) return fail<UnitPtr>(DspCompileError::slot_not_registered(path, "adsr", "attack_s", "<synth voice>"));
  auto args = adsr_args(expr, resolver, ctx, path);
  if (!args) return fail<UnitPtr>(std::move(args.error()));
  const auto a = args->attack_s.constant_value();
  const auto d = args->decay_s.constant_value();
  const auto s = args->sustain.constant_value();
  const auto r = args->release_s.constant_value();
  const auto ka = args->attack_curve.constant_value();
  const auto kd = args->decay_curve.constant_value();
  const auto kr = args->release_curve.constant_value();
  if (a && d && s && r && ka && kd && kr) {
    // Times and curves interleave in this call (a, ka, d, kd, s, r, kr), unlike the argument order
    // used further down. They are plain numbers, so a swapped pair would still compile.
    auto envelope = std::make_unique<AdsrEnvelope>(kControlInterval, new_adsr_envelope(*a, *ka, *d, *kd, *s, *r, *kr));
    auto net = net_ok(an::series(std::make_unique<an::SharedReader>(std::move(*gate)), std::move(envelope)), path);
    if (!net) return fail<UnitPtr>(std::move(net.error()));
    return UnitPtr(std::move(*net));
  }
  // The positions matter: index 2 is sustain in the lane contour below and in LiveAdsr::Fixed
  // further down, so this list and the later one must keep the same order.
  const std::array<BoundArg*, LiveAdsr::kArgs> all{&args->attack_s,     &args->decay_s,     &args->sustain,
                                                    &args->release_s,    &args->attack_curve, &args->decay_curve,
                                                    &args->release_curve};
  if (std::none_of(all.begin(), all.end(), [](const BoundArg* arg) { return arg->is_modulated(); })) {
    // Numbers and host lanes only: the fixed envelope reading its lanes at each control step, so
    // a bound argument sounds as its number did.
    LaneAdsrContour lanes;
    // A slot gets either a lane or a number. With sustain alone bound to a lane, lanes[2] is set
    // and fixed[2] keeps its default, while the other six numbers go to fixed.
    for (std::size_t k = 0; k < all.size(); ++k) {
      if (const SharedValue* lane = all[k]->live_value()) {
        lanes.lanes[k] = *lane;
      } else {
        lanes.fixed[k] = all[k]->constant_value().value_or(0.0f);
      }
    }
    auto envelope = std::make_unique<LaneAdsrEnvelope>(kControlInterval, std::move(lanes));
    auto net = net_ok(an::series(std::make_unique<an::SharedReader>(std::move(*gate)), std::move(envelope)), path);
    if (!net) return fail<UnitPtr>(std::move(net.error()));
    return UnitPtr(std::move(*net));
  }
  // Constant arguments are fixed in the unit; only the live ones run as inputs.
  an::NetResult inputs = an::Net::wrap(std::make_unique<an::SharedReader>(std::move(*gate)));
  LiveAdsr::Fixed fixed;
  std::size_t k = 0;
  for (BoundArg* arg : {&args->attack_s, &args->decay_s, &args->sustain, &args->release_s, &args->attack_curve,
                        &args->decay_curve, &args->release_curve}) {
    fixed[k] = arg->constant_value();
    // If decay and sustain have no constant value, fixed[1] and fixed[2] stay empty and the inputs
    // become gate, decay, sustain, in that order. The result of stacking is checked once, by
    // net_ok after the loop.
    if (!fixed[k]) inputs = an::stack(std::move(inputs), mono_fold(std::move(*arg).into_net()));
    ++k;
  }
  auto net = net_ok(an::series(std::move(inputs), std::make_unique<LiveAdsr>(fixed)), path);
  if (!net) return fail<UnitPtr>(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

// The fixed form rectifies, smooths and clamps in series; the live form hands the rectified signal
// and both times to one follower.
LeafResult build_env(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Env) return UnitPtr{};
  auto args = env_args(expr, resolver, ctx, path);
  if (!args) return fail<UnitPtr>(std::move(args.error()));
  const auto a = args->attack_s.constant_value();
  const auto r = args->release_s.constant_value();
  // The floor of 0.0001 s is 0.1 ms, so a release of 0 runs as 0.1 ms.
  if (a && r) {
    // fmax: a NaN time counts as the floor.
    auto net = net_ok(an::series(an::series(rectify_kernel(), std::make_unique<an::AFollow>(std::fmax(*a, 0.0001f),
                                                                                            std::fmax(*r, 0.0001f))),
                                 clamp_unit_kernel()),
                      path);
    if (!net) return fail<UnitPtr>(std::move(net.error()));
    return UnitPtr(std::move(*net));
  }
  // The one leaf input goes to three branches, giving the follower (level, attack, release).
  // conform_mono matters because fan_out shares that input: a time network without inputs gets a
  // sink first.
  auto branches = net_ok(an::fan_out(an::fan_out(rectify_kernel(), conform_mono(std::move(args->attack_s).into_net())),
                                     conform_mono(std::move(args->release_s).into_net())),
                         path);
  if (!branches) return fail<UnitPtr>(std::move(branches.error()));
  auto net = net_ok(an::series(std::move(*branches), std::make_unique<LiveEnvFollower>()), path);
  if (!net) return fail<UnitPtr>(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

}  // namespace kivel::dsp_compile
