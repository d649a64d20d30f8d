// Building the table oscillator from frames, from a formula and from a loaded sample.
#include <algorithm>

#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/wavetable/formula.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {

// Both oscillators are built with a fixed number of inputs, so each argument has to arrive as a
// single channel.
NetPtr arg_net(BoundArg arg) { return mono_fold(std::move(arg).into_net()); }

}  // namespace

// Fails only when the table build is stopped before its sets are finished; a frame that cannot be
// turned into a set gets the silent set instead.
Compiled<NetPtr> build_wavetable_osc(std::span<const std::span<const float>> frames, WavetableOscArgs args) {
  auto tables = frames_to_tables(frames);
  if (!tables) return std::unexpected(DspCompileError::internal(tables.error().message()));
  return build_wavetable_osc(std::move(*tables), std::move(args));
}

Compiled<NetPtr> build_wavetable_osc(std::vector<TableSet> tables, WavetableOscArgs args) {
  const float start = start_phase_of_degrees(args.stack.phase);
  const std::int32_t n = round_count(args.stack.unison);
  auto pitch = osc_pitch_net(std::move(args.stack.freq_hz), args.stack.octave, std::move(args.stack.detune));
  if (!pitch) return pitch;
  NetPtr position = arg_net(std::move(args.position));

  // Phase modulation wins over unison, since only the single-voice oscillator has an input for it:
  // a unison of 5 with a modulated phase plays one voice. The stacking order must match the
  // channels MorphTableOsc reads: pitch 0, position 1, phase modulation 2.
  if (n < 2 || is_phase_modulated(args.phase_mod)) {
    NetPtr pm = arg_net(std::move(args.phase_mod));
    return net_ok(an::series(an::stack(an::stack(std::move(*pitch), std::move(position)), std::move(pm)),
                             std::make_unique<MorphTableOsc>(std::move(tables), start)));
  }

  // The spreads feed the oscillator as inputs: a constant or shared value through its node, a
  // modulation network directly, so it arrives every sample without a driver cell and runs
  // ahead of the oscillator in every block whatever the oscillator's input count.
  const auto width = args.stack.unison_width.constant_value();
  // The output count is fixed at construction, so a width that is not constant has to be stereo
  // from the start, even if it sits at 0 for now.
  const bool stereo = !width || *width > 1e-6f;
  const std::vector<float> spread = unison_spread(static_cast<std::size_t>(std::min(n, kMaxUnison)));
  // Channels 0 to 3 as UnisonTableOsc reads them: pitch, position, detune, width. The width is
  // wired in mono too, because the unit has four inputs either way.
  auto inputs = an::stack(an::stack(an::stack(std::move(*pitch), std::move(position)),
                                    arg_net(std::move(args.stack.unison_detune))),
                          arg_net(std::move(args.stack.unison_width)));
  return net_ok(an::series(std::move(inputs), std::make_unique<UnisonTableOsc>(std::move(tables), spread, start, stereo)));
}

Compiled<NetPtr> build_formula_wavetable_osc(std::string_view formula, WavetableOscArgs args) {
  constexpr std::size_t kFrames = 32;
  std::vector<std::vector<float>> frames;
  frames.reserve(kFrames);
  for (std::size_t j = 0; j < kFrames; ++j) {
    // Dividing by 31 puts the first frame at 0 and the last at exactly 1.
    const double pos = static_cast<double>(j) / static_cast<double>(kFrames - 1);
    auto cycle = wavetable::render_formula_cycle(formula, pos, kFramePoints);
    // A frame that fails to render becomes silence, so the others keep their place along the
    // position axis.
    frames.push_back(cycle ? std::move(*cycle) : std::vector<float>(kFramePoints, 0.0f));
  }
  const std::vector<std::span<const float>> views(frames.begin(), frames.end());
  return build_wavetable_osc(views, std::move(args));
}

// The returned views borrow `samples`, which must outlive them. An empty sample still gives one
// frame, an empty one.
std::vector<std::span<const float>> sample_frames(std::span<const float> samples, std::uint32_t frame_size) {
  const std::size_t fs = std::max<std::size_t>(frame_size, 2);
  const std::size_t count = samples.size();
  // A trailing partial frame is dropped, but a sample shorter than one frame is kept as a single
  // short frame.
  const std::size_t whole = std::max<std::size_t>(count / fs, 1);
  const std::size_t n = std::min(whole, kMaxSampleFrames);
  std::vector<std::span<const float>> frames;
  frames.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Past the cap, frames are picked evenly with both ends kept: 10 whole frames and n = 4 pick
    // 0, 3, 6 and 9. Below it, e equals i. The n == 1 case avoids dividing by zero.
    const std::size_t e = n == 1 ? 0 : i * (whole - 1) / (n - 1);
    const std::size_t start = count == 0 ? 0 : std::min(e * fs, count - 1);
    const std::size_t end = std::min(start + fs, count);
    frames.push_back(start < end ? samples.subspan(start, end - start) : std::span<const float>{});
  }
  return frames;
}

Compiled<NetPtr> build_sample_wavetable_osc(std::span<const float> samples, std::uint32_t frame_size,
                                            WavetableOscArgs args) {
  const std::vector<std::span<const float>> frames = sample_frames(samples, frame_size);
  return build_wavetable_osc(frames, std::move(args));
}

}  // namespace kivel::dsp_compile
