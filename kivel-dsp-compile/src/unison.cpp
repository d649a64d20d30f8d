// The oscillator's pitch network, unison voices and voice stacks.
#include <cmath>
#include <limits>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_compile/oscillator.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

// Rounds to the nearest integer, with halves away from zero, and saturates at the ends of the
// range; NaN gives 0.
std::int32_t round_count(float value) {
  if (std::isnan(value)) return 0;
  const float r = std::round(value);
  // As a float this limit is 2147483648, one more than the largest int32, so values that pass both
  // tests fit the cast.
  if (r >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (r <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(r);
}

// False for a constant zero alone. A value that is not constant counts as modulation even if it
// happens to sit at zero, since it may move later.
bool is_phase_modulated(const BoundArg& phase_mod) {
  const auto v = phase_mod.constant_value();
  return !v || *v != 0.0f || std::isnan(*v);
}

// Offsets evenly spaced from -1 to 1: five voices get -1, -0.5, 0, 0.5 and 1. A single voice stays
// at 0, which also avoids dividing by zero.
std::vector<float> unison_spread(std::size_t n) {
  std::vector<float> s(n, 0.0f);
  if (n < 2) return s;
  const float last = static_cast<float>(n - 1);
  for (std::size_t i = 0; i < n; ++i) s[i] = (static_cast<float>(i) / last) * 2.0f - 1.0f;
  return s;
}

namespace {

Compiled<NetPtr> net_of(UnitPtr unit) { return net_ok(an::Net::wrap(std::move(unit))); }

// The table set of a voice that is a plain table oscillator; none for the others.
std::shared_ptr<const an::Wavetable> bank_table(const UnisonVoice& voice) {
  using Shape = UnisonVoice::Shape;
  // A null result sends voice_stack to the general network; sine, soft saw and pulse take that
  // way.
  switch (voice.shape) {
    case Shape::Saw: return an::saw_table();
    case Shape::Square: return an::square_table();
    case Shape::Triangle: return an::triangle_table();
    case Shape::Table: return voice.table ? voice.table : an::saw_table();
    default: return nullptr;
  }
}

}  // namespace

// Builds the pitch in Hz from frequency, octave and detune in cents, and folds as much as possible
// into constants at build time. The later branches handle a detune that is a lane or a whole
// network.
Compiled<NetPtr> osc_pitch_net(BoundArg freq_hz, float octave, BoundArg detune) {
  const float k = octave_factor(octave);
  const auto c = detune.constant_value();
  if (c && freq_hz.is_constant()) {
    // 440 Hz, one octave up and 1200 cents give 2 * 2 * 440 = 1760.
    return net_of(std::make_unique<an::Constant>(std::exp2(*c / 1200.0f) * k * *freq_hz.constant_value()));
  }
  NetPtr freq = mono_fold(std::move(freq_hz).into_net());
  if (c) {
    const float r = k * std::exp2(*c / 1200.0f);
    // A ratio this close to one gets no Scale node; LaneDetune::ping uses the same limit to hash
    // alike.
    if (std::fabs(r - 1.0f) < 1e-7f) return freq;
    return net_ok(an::series(std::move(freq), std::make_unique<an::Scale>(r)));
  }
  if (const SharedValue* lane = detune.live_value()) {
    // A lane scales the pitch as the fixed detune does, so a bound detune sounds as its number.
    return net_ok(an::series(std::move(freq), std::make_unique<LaneDetune>(*lane, octave)));
  }
  // DetuneRatio takes two inputs, so frequency and cents are each folded to one channel and
  // stacked in that order.
  NetPtr cents = mono_fold(std::move(detune).into_net());
  return net_ok(an::series(an::stack(std::move(freq), std::move(cents)), std::make_unique<DetuneRatio>(octave)));
}

// Maps the common pitch to one voice's pitch. A fixed detune is worked out here by running
// VoiceDetune on a pitch of 1, so the Scale uses the same formula as the live stage.
Compiled<NetPtr> voice_detune_net(float offset, const ParamSource& detune) {
  if (const float* c = std::get_if<float>(&detune.value)) {
    return net_of(std::make_unique<an::Scale>(VoiceDetune(offset).step(1.0f, *c)));
  }
  return net_ok(an::series(an::stack(std::make_unique<an::Pass>(1), detune.to_net()),
                           std::make_unique<VoiceDetune>(offset)));
}

// In mono the result is a success holding a null net, meaning no pan stage, so callers have to
// test the pointer as well as the error.
Compiled<NetPtr> voice_pan_net(float offset, const ParamSource& width, bool stereo) {
  if (!stereo) return NetPtr{};
  if (const float* w = std::get_if<float>(&width.value)) {
    const auto [left, right] = VoicePan(offset).gains(*w);
    return net_ok(an::branch(std::make_unique<an::Scale>(left), std::make_unique<an::Scale>(right)));
  }
  return net_ok(
      an::series(an::stack(std::make_unique<an::Pass>(1), width.to_net()), std::make_unique<VoicePan>(offset)));
}

// Every oscillator built here takes the pitch as its single input, so build_unison_voices can put
// any of them behind a detune stage.
Compiled<NetPtr> voice_oscillator(const UnisonVoice& voice, float start_phase) {
  using Shape = UnisonVoice::Shape;
  switch (voice.shape) {
    case Shape::Sine: return net_of(std::make_unique<an::Sine>(start_phase));
    case Shape::Saw: return net_of(std::make_unique<an::TableOsc>(an::saw_table(), start_phase));
    case Shape::Square: return net_of(std::make_unique<an::TableOsc>(an::square_table(), start_phase));
    case Shape::Triangle: return net_of(std::make_unique<an::TableOsc>(an::triangle_table(), start_phase));
    case Shape::SoftSaw:
      return net_ok(an::series(std::make_unique<an::TableOsc>(an::saw_table(), start_phase), soft_saw_lowpass()));
    case Shape::Pulse:
      // PulseOsc expects pitch and width; Pass carries the pitch through while the constant
      // supplies the width, which leaves one outer input.
      return net_ok(an::series(
          an::stack(std::make_unique<an::Pass>(1), std::make_unique<an::Constant>(voice.pulse_width)),
          std::make_unique<an::PulseOsc>(start_phase)));
    case Shape::Table: return net_of(std::make_unique<an::TableOsc>(voice.table, start_phase));
  }
  return std::unexpected(DspCompileError::internal("unknown unison voice shape"));
}

// Chains detune, oscillator and, in stereo, pan for each spread. The first failure ends the build
// and is returned.
Compiled<std::vector<NetPtr>> build_unison_voices(const UnisonVoice& voice, std::span<const float> spreads,
                                                  float base_phase, const ParamSource& detune,
                                                  const ParamSource& width, bool stereo) {
  std::vector<NetPtr> voices;
  voices.reserve(spreads.size());
  const float n = static_cast<float>(spreads.size());
  for (std::size_t i = 0; i < spreads.size(); ++i) {
    auto detune_stage = voice_detune_net(spreads[i], detune);
    if (!detune_stage) return std::unexpected(std::move(detune_stage.error()));
    // Start phases are spread evenly over the cycle: four voices from base 0 start at 0, 0.25, 0.5
    // and 0.75, so they do not begin in step.
    auto osc = voice_oscillator(voice, wrap_cycle(base_phase + static_cast<float>(i) / n));
    if (!osc) return std::unexpected(std::move(osc.error()));
    auto v = net_ok(an::series(std::move(*detune_stage), std::move(*osc)));
    if (!v) return std::unexpected(std::move(v.error()));
    auto pan = voice_pan_net(spreads[i], width, stereo);
    if (!pan) return std::unexpected(std::move(pan.error()));
    if (*pan) {
      v = net_ok(an::series(std::move(*v), std::move(*pan)));
      if (!v) return std::unexpected(std::move(v.error()));
    }
    voices.push_back(std::move(*v));
  }
  return voices;
}

// Builds the pitch once and feeds it to one voice, a table bank or a summed network of voices,
// depending on the unison count and on which parameters are fixed.
Compiled<NetPtr> voice_stack(const UnisonVoice& voice, StackArgs args, std::optional<BoundArg> pulse_width) {
  const std::int32_t m = round_count(args.unison);
  const float s = start_phase_of_degrees(args.phase);
  auto pitch = osc_pitch_net(std::move(args.freq_hz), args.octave, std::move(args.detune));
  if (!pitch) return pitch;

  UnisonVoice played = voice;
  const bool pulse = voice.shape == UnisonVoice::Shape::Pulse;
  const bool live_width = pulse && pulse_width && !pulse_width->is_constant();
  // A constant width is written into the copied voice, so it reaches the general voice builder as
  // a plain number.
  if (pulse && pulse_width && pulse_width->is_constant()) played.pulse_width = *pulse_width->constant_value();

  // A pulse width that is not constant always gives one voice, whatever the unison count. Counts
  // of zero, below zero or NaN also end here.
  if (m < 2 || live_width) {
    // One voice; the spreads are dropped unread.
    if (live_width) {
      NetPtr duty = mono_fold(std::move(*pulse_width).into_net());
      return net_ok(an::series(an::stack(std::move(*pitch), std::move(duty)), std::make_unique<an::PulseOsc>(s)));
    }
    auto osc = voice_oscillator(played, s);
    if (!osc) return osc;
    return net_ok(an::series(std::move(*pitch), std::move(*osc)));
  }

  // The count is at least 2 here, so the cast to an unsigned type keeps its value.
  const std::size_t n = static_cast<std::size_t>(std::min(m, kMaxUnison));
  auto [detune, detune_driver] = std::move(args.unison_detune).into_param_source();
  auto [width, width_driver] = std::move(args.unison_width).into_param_source();
  const float* w = std::get_if<float>(&width.value);
  // A fixed width of about zero gives a mono stack. A width that can move is always built in
  // stereo, because the channel count cannot change later.
  const bool stereo = !w || *w > 1e-6f;
  const std::vector<float> spreads = unison_spread(n);
  const float* fixed_detune = std::get_if<float>(&detune.value);
  if (fixed_detune && w) {
    if (auto table = bank_table(played)) {
      // Fixed spreads: one bank of voices side by side, the samples of the network below.
      std::vector<an::TableOscBank::Voice> bank(n);
      for (std::size_t i = 0; i < n; ++i) {
        // Ratio, start phase and pan gains come from the same formulas as in the network route, so
        // the two routes have to be changed together.
        bank[i].ratio = VoiceDetune(spreads[i]).step(1.0f, *fixed_detune);
        bank[i].start_phase = wrap_cycle(s + static_cast<float>(i) / static_cast<float>(n));
        if (stereo) {
          const auto [left, right] = VoicePan(spreads[i]).gains(*w);
          bank[i].gain = {left, right};
        }
      }
      // Scales by one over the square root of the voice count, so four voices are each played at
      // 0.5. This keeps the loudness of voices with unrelated phases about level as their number
      // grows.
      const float g = 1.0f / std::sqrt(static_cast<float>(n));
      return net_ok(an::series(std::move(*pitch),
                               std::make_unique<an::TableOscBank>(std::move(table), bank, stereo ? 2 : 1, g)));
    }
  }
  auto voices = build_unison_voices(played, spreads, s, detune, width, stereo);
  if (!voices) return std::unexpected(std::move(voices.error()));
  // front() below needs at least one voice.
  if (voices->empty()) return std::unexpected(DspCompileError::internal("n >= 1 copy"));

  // Every voice hears the one pitch; their outputs add channel by channel.
  NetPtr sum = std::move(voices->front());
  for (std::size_t i = 1; i < voices->size(); ++i) {
    auto joined = net_ok(an::bus(std::move(sum), std::move((*voices)[i])));
    if (!joined) return joined;
    sum = std::move(*joined);
  }
  const float g = 1.0f / std::sqrt(static_cast<float>(n));
  auto gained = stereo ? net_ok(an::series(std::move(sum), an::stack(std::make_unique<an::Scale>(g),
                                                                         std::make_unique<an::Scale>(g))))
                       : net_ok(an::series(std::move(sum), std::make_unique<an::Scale>(g)));
  if (!gained) return gained;
  // The drivers are attached to the summed voices before the pitch goes in front, so one driver
  // serves all voices instead of being built per voice.
  auto driven = attach_param_driver_mono(std::move(*gained), std::move(detune_driver));
  if (!driven) return driven;
  driven = attach_param_driver_mono(std::move(*driven), std::move(width_driver));
  if (!driven) return driven;
  return net_ok(an::series(std::move(*pitch), std::move(*driven)));
}

}  // namespace kivel::dsp_compile
