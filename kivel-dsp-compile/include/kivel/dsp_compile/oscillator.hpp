#pragma once
// The oscillator's voice machinery: the pitch network every voice takes its frequency from, the
// rounding of counting settings, and the unison voices and the voice stacks built from them.
// The per-sample kernels they use (live pitch, detune and pan stages) are the phase kernels'.
//
// Built on the compiling thread; the networks run on the audio thread. A stack shares one
// band-limited table between its voices; the stock tables are shared by the whole process.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "kivel/audio_node/generators.hpp"
#include "kivel/dsp_compile/binding.hpp"

namespace kivel::dsp_compile {

// Most voices a stack or a unison oscillator builds.
inline constexpr std::int32_t kMaxUnison = 16;

// A counting setting (octave, unison): rounded half away from zero, saturated to the 32-bit
// range, NaN giving 0.
std::int32_t round_count(float value);
// True when a phase-modulation argument is anything but a constant +0 or -0 (NaN counts).
bool is_phase_modulated(const BoundArg& phase_mod);
// The even spread of n voices from -1 to +1: (i / (n - 1)) * 2 - 1.
std::vector<float> unison_spread(std::size_t n);

// The voice frequency: freq_hz x 2^round(octave) x 2^(detune / 1200). Constants fold into one
// constant node; a live or modulated detune is clamped to [-100, 100] cents every sample.
// No input beyond those of the argument networks; one output.
Compiled<NetPtr> osc_pitch_net(BoundArg freq_hz, float octave, BoundArg detune);

// One voice's detune stage: 1 -> 1, a fixed gain for a constant spread, the live kernel for a
// shared one (the detune kernel).
Compiled<NetPtr> voice_detune_net(float offset, const ParamSource& detune);
// One voice's pan stage: none when not stereo, else 1 -> 2 (fixed gains or the pan kernel).
Compiled<NetPtr> voice_pan_net(float offset, const ParamSource& width, bool stereo);

// The oscillator a unison voice plays.
struct UnisonVoice {
  enum class Shape : std::uint8_t { Sine, Saw, Square, Triangle, SoftSaw, Pulse, Table };
  UnisonVoice(Shape s = Shape::Saw) : shape(s) {}  // NOLINT: a shape is a voice
  Shape shape;
  float pulse_width = 0.5f;                              // Pulse: the constant duty cycle
  std::shared_ptr<const audio_node::Wavetable> table;  // Table: the rendered table
};

// The voice oscillator at a start phase, one input (frequency in Hz), one output. Pulse reads
// the voice's constant width.
Compiled<NetPtr> voice_oscillator(const UnisonVoice& voice, float start_phase);

// The voices of a unison stack, voice 0 first: each is the detune stage, the oscillator at
// fract(base_phase + i / n), and when stereo the pan stage. `spreads` holds one value per voice.
Compiled<std::vector<NetPtr>> build_unison_voices(const UnisonVoice& voice, std::span<const float> spreads,
                                                  float base_phase, const ParamSource& detune,
                                                  const ParamSource& width, bool stereo);

// The settings of a voice stack as the oscillator passes them.
struct StackArgs {
  BoundArg freq_hz;
  float octave = 0.0f;
  BoundArg detune;
  float unison = 1.0f;
  BoundArg unison_detune;
  BoundArg unison_width;
  float phase = 0.0f;
};

// A voice stack: below two voices the pitch network into one voice; otherwise 2 to 16 voices
// summed and scaled by 1/sqrt(n), with two outputs when the width is live or above 1e-6. Pulse
// with a live or modulated `width` is always one voice, its width a live duty input.
Compiled<NetPtr> voice_stack(const UnisonVoice& voice, StackArgs args, std::optional<BoundArg> pulse_width = {});

inline Compiled<NetPtr> sine_stack(StackArgs args) { return voice_stack(UnisonVoice(UnisonVoice::Shape::Sine), std::move(args)); }
inline Compiled<NetPtr> saw_stack(StackArgs args) { return voice_stack(UnisonVoice(UnisonVoice::Shape::Saw), std::move(args)); }
inline Compiled<NetPtr> square_stack(StackArgs args) {
  return voice_stack(UnisonVoice(UnisonVoice::Shape::Square), std::move(args));
}
inline Compiled<NetPtr> triangle_stack(StackArgs args) {
  return voice_stack(UnisonVoice(UnisonVoice::Shape::Triangle), std::move(args));
}
inline Compiled<NetPtr> soft_saw_stack(StackArgs args) {
  return voice_stack(UnisonVoice(UnisonVoice::Shape::SoftSaw), std::move(args));
}
inline Compiled<NetPtr> pulse_stack(BoundArg width, StackArgs args) {
  return voice_stack(UnisonVoice(UnisonVoice::Shape::Pulse), std::move(args), std::move(width));
}

}  // namespace kivel::dsp_compile
