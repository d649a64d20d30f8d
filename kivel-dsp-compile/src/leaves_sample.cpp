// Sample-based leaves: sample playback, grain clouds and convolution with an embedded response.
#include <cmath>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/audio_node/spectral.hpp"
#include "kivel/dsp_compile/sample_kernels.hpp"
#include "leaves.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// The payload of a struct field; an absent one reads as no frames.
const dsp_ir::SampleData* payload(const dsp_ir::DspExpr& expr, std::string_view field) {
  const auto* leaf = expr.leaf();
  return leaf ? leaf->struct_as<dsp_ir::SampleData>(field) : nullptr;
}

bool has_frames(const dsp_ir::SampleData* data) { return data && data->frames() > 0; }

}  // namespace

LeafResult build_sample(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext&, LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Sample) return UnitPtr{};
  const dsp_ir::SampleData* data = payload(expr, "sample");
  if (!has_frames(data)) return std::make_unique<an::Constant>(0.0f);
  auto args = sample_args(expr, path);
  if (!args) return std::unexpected(std::move(args.error()));
  const std::size_t frames = data->frames();
  std::optional<SampleLoopRange> loop;
  if (data->loop_region) {
    const std::uint64_t end = std::min<std::uint64_t>(data->loop_region->end, frames);
    if (data->loop_region->start < end)
      loop = SampleLoopRange{static_cast<double>(data->loop_region->start), static_cast<double>(end)};
  }
  // Keyboard tracking: the speed scales with the played note against the sample's root.
  UnitPtr rate;
  auto pitch = resolver.voice_pitch();
  if (data->root_hz && *data->root_hz > 0.0 && pitch) {
    const float factor = args->speed * static_cast<float>(1.0 / *data->root_hz);
    rate = std::make_unique<NoteRatio>(std::move(*pitch), factor);
  } else {
    rate = std::make_unique<an::Constant>(args->speed);
  }
  // Without a voice gate (an effect) the sample is triggered once, by a gate held open.
  UnitPtr gate;
  if (auto voice_gate = resolver.voice_gate()) {
    gate = std::make_unique<an::SharedReader>(std::move(*voice_gate));
  } else {
    gate = std::make_unique<an::Constant>(1.0f);
  }
  auto player = std::make_unique<SamplePlayer>(data->samples, data->rate, loop);
  return unit_of(net_ok(an::series(an::stack(std::move(rate), std::move(gate)), std::move(player)), path));
}

LeafResult build_granular(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Granular) return UnitPtr{};
  const dsp_ir::SampleData* data = payload(expr, "sample");
  if (!has_frames(data)) return std::make_unique<an::Constant>(0.0f);
  auto args = granular_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  auto net = [](BoundArg& arg) { return mono_fold(std::move(arg).into_net()); };
  // The cloud's input order: position, size, pitch, density, jitter.
  auto controls = an::stack(an::stack(an::stack(an::stack(net(args->position), net(args->grain_size_ms)),
                                                net(args->pitch)),
                                      net(args->density_hz)),
                            net(args->jitter));
  return unit_of(net_ok(an::series(std::move(controls), std::make_unique<GrainCloud>(data->samples, data->rate)), path));
}

LeafResult build_convolve(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                          LeafPath path) {
  if (expr.kind() != dsp_ir::ExprKind::Convolve) return UnitPtr{};
  const dsp_ir::SampleData* ir = payload(expr, "ir");
  if (!has_frames(ir)) return std::make_unique<an::Pass>(1);
  auto args = convolve_args(expr, resolver, ctx, path);
  if (!args) return std::unexpected(std::move(args.error()));
  // The response as it is: not scaled, not resampled to the engine rate. The wet path has no
  // latency, so the undelayed dry path lines up with it.
  auto wet = an::ZeroLatencyConvolver::create(*ir->samples);
  if (!wet) return std::unexpected(DspCompileError::bad_arg_value(path, "convolve", "ir", wet.error().message()));
  return mix_dry_wet(std::move(*wet), std::move(args->mix));
}

}  // namespace kivel::dsp_compile
