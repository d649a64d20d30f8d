// The reverb leaves: the comb reverb, mono and stereo, in their dry/wet mix. A stereo reverb whose
// room, time and damping are all constants is the node library's delay-network reverb.
#include <cmath>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "effects/effects.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

// Wet must not be null: its output count decides between the mono and stereo layout. The dry pass
// and the wet unit are fed the same input, so their input counts have to agree.
LeafResult mix_dry_wet(UnitPtr wet, BoundArg mix) {
  const bool stereo = wet->outputs() >= 2;
  auto dry = std::make_unique<an::Pass>(stereo ? 2 : 1);
  if (auto m = mix.constant_value()) {
    // With the constant as the second operand's rival, fmax turns a NaN mix into 0, fully dry. A
    // mix of 1.4 becomes 1 and returns the wet unit alone, without a dry path or blend.
    const float c = std::fmin(1.0f, std::fmax(0.0f, *m));
    if (c >= 1.0f) return wet;
    return unit_of(net_ok(an::series(an::fan_out(std::move(dry), std::move(wet)), dry_wet_blend(c, stereo))));
  }
  NetPtr mix_net = mono_fold(std::move(mix).into_net());
  an::NetResult mix_path = nullptr;
  if (!stereo) {
    mix_path = conform_mono(std::move(mix_net));
  } else if (mix_net->inputs() == 0) {
    // A mix network without inputs, such as a free-running modulator, gets a two-channel sink
    // beside it, so that this branch takes the same two inputs as the wet one and still puts out
    // only the mix.
    mix_path = an::stack(std::make_unique<an::Sink>(2), std::move(mix_net));
  } else {
    // A mix network that listens hears the mean of the two inputs.
    mix_path = an::series(std::make_unique<an::Average>(), conform_mono(std::move(mix_net)));
  }
  // The nested fan-outs fix the channel order that the driven blend reads: dry, wet, mix in mono,
  // and dry left, dry right, wet left, wet right, mix in stereo.
  auto wet_mix = an::fan_out(std::move(wet), std::move(mix_path));
  return unit_of(net_ok(an::series(an::fan_out(std::move(dry), std::move(wet_mix)), driven_dry_wet_blend(stereo))));
}

LeafResult build_reverb(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                        LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Reverb) return UnitPtr{};
  auto args = reverb_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  auto wet = effects::build_reverb(std::move(args->room_size), std::move(args->time_s), std::move(args->damping));
  if (!wet) return std::unexpected(std::move(wet.error()));
  return mix_dry_wet(UnitPtr(std::move(*wet)), std::move(args->mix));
}

LeafResult build_reverb_stereo(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                               LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::ReverbStereo) return UnitPtr{};
  auto args = reverb_stereo_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const auto room = args->room_size.constant_value();
  const auto time = args->time_s.constant_value();
  const auto damping = args->damping.constant_value();
  // One non-constant argument among the three sends all of them to the other reverb; the mix plays
  // no part in the choice. As an example of the limits, room 0.4, time 0 and damping 1.7 become 1,
  // 0.1 and 1.
  if (room && time && damping) {
    // fmax/fmin map a NaN to the floor.
    auto wet = std::make_unique<an::Reverb>(std::fmax(*room, 1.0f), std::fmax(*time, 0.1f),
                                            std::fmin(1.0f, std::fmax(0.0f, *damping)));
    return mix_dry_wet(std::move(wet), std::move(args->mix));
  }
  auto wet =
      effects::build_reverb_stereo(std::move(args->room_size), std::move(args->time_s), std::move(args->damping));
  if (!wet) return std::unexpected(std::move(wet.error()));
  return mix_dry_wet(UnitPtr(std::move(*wet)), std::move(args->mix));
}

}  // namespace kivel::dsp_compile
