#pragma once
// Composite effect builders: each turns one effect leaf op into one network of library nodes and
// small per-sample formula nodes of our own. Everything here runs on the compiling thread; the
// networks allocate their delay lines while they are built and never while they run.

#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "kivel/audio_node/generators.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_ir/expr.hpp"

namespace kivel::dsp_compile::effects {

// x -> x * gain for a gain network of no input and one output.
Compiled<NetPtr> scale_by_net(NetPtr gain);

// Right-channel delay of the Haas widener, in seconds: 30 ms at full width, never below 0.1 ms.
float widener_delay(float width);

// Pan with a per-sample pan value from a one-input network: 1 -> 2 (left, right), equal power.
Compiled<NetPtr> build_pan(NetPtr pan_net);
// Haas widener, left dry and right delayed: 1 -> 2. The fixed form delays by whole samples; the
// live one reads a width network every sample and glides its delay over about 10 ms.
Compiled<NetPtr> build_widener_fixed(float width);
Compiled<NetPtr> build_widener(NetPtr width_net);
// Mid/side width: 2 -> 2. The fixed unit stores clamp(width, 0, 2); the live network reads the
// width source every sample (its driver, if any, is the caller's to attach).
UnitPtr mid_side_fixed(float width);
Compiled<NetPtr> build_mid_side(const ParamSource& width);

// Ping-pong delay: 1 -> 2, the dry input on both channels plus repeats alternating right, left,
// right, each scaled once more by the feedback gain (clamped to [0, 0.95]); delay times are held
// to 0.02 ... 2 s. The fixed form delays by whole samples. The live form reads its sources every
// sample (their drivers, if any, are the caller's to attach) and glides its delay over about
// 10 ms; the synced form takes its time from the host tempo.
Compiled<NetPtr> build_ping_pong(float time_s, float feedback);
Compiled<NetPtr> build_ping_pong_live(const ParamSource& time, const ParamSource& feedback);
Compiled<NetPtr> build_ping_pong_synced(const SharedValue& tempo, double beats, const ParamSource& feedback);

// A sine LFO stepped as the library's Sine steps (sin of the f32 phase, then the f64 phase
// advances and wraps), that reuses its last value while the phase holds (a rate of 0).
struct HeldSine {
  double phase = 0.0;
  float held_phase = std::numeric_limits<float>::quiet_NaN();
  float value = 0.0f;
  float next(float freq, double period) {
    const auto p = static_cast<float>(phase);
    if (p != held_phase) {
      held_phase = p;
      value = std::sin(6.2831855f * p);
    }
    phase = audio_node::wrap01(phase + static_cast<double>(freq) * period);
    return value;
  }
};

// Loop gain of the phaser and flanger, held to [-0.95, 0.95] every sample; NaN counts as 0.
// Host slots and raw feeds skip the catalogue range: a gain at or over 1 would run the loop
// away, and a NaN one would poison it.
inline float loop_gain(float g) { return g > 0.95f ? 0.95f : (g < -0.95f ? -0.95f : (g == g ? g : 0.0f)); }
// x -> x + w, w = loop_gain(feedback) * body(x + w of the previous sample), for a 1 -> 1 body.
Compiled<NetPtr> feedback_loop(Compiled<NetPtr> body, const ParamSource& feedback);
// Swept cutoff of phaser stage i (0 ... 3) for an LFO value: (0.5 * lfo + 1) * 2^i * 300 Hz.
float phaser_cutoff(float lfo, std::uint32_t stage);
// Stage i of the phaser, 1 -> 1: an allpass (Q 0.7) swept by a sine LFO on rates[i], which it takes.
Compiled<NetPtr> phaser_stage(std::span<NetPtr> rates, std::uint32_t stage);
// Phaser, 1 -> 1: four stages in a loop of gain `feedback`, added to the dry input. Each stage
// runs its own LFO at `rate`; the sources' drivers, if any, are the caller's to attach. The
// network form is built of library nodes; build_phaser runs the loop in one unit and renders the
// same samples.
Compiled<NetPtr> build_phaser_network(const ParamSource& rate, const ParamSource& feedback);
Compiled<NetPtr> build_phaser(const ParamSource& rate, const ParamSource& feedback);

// Plucked string, 1 -> 1: y = g * lowpass(tap(x + y of the previous sample, string_period(f))),
// g = string_loop_gain(decay), the lowpass at string_cutoff(damping), Q 0.7. The loop period is the
// tap delay plus one sample. The sources' drivers, if any, are the caller's to attach.
float string_period(float freq_hz);  // 1 / max(f, 20): at most 0.05 s
float string_loop_gain(float decay);  // clamp(decay, 0, 0.995); NaN counts as 0
float string_cutoff(float damping);  // 8200 Hz at damping 0 down to 200 Hz at 1; NaN counts as 0
Compiled<NetPtr> build_pluck(const ParamSource& freq, const ParamSource& decay, const ParamSource& damping);
// Exciter, 1 -> 1: x + clamp(amount, 0, 1) * tanh(3 * highpass(x)), the highpass (Q 0.7) at
// exciter_cutoff(freq_hz), the frequency held to the op's catalogue range.
float exciter_cutoff(float freq_hz);
Compiled<NetPtr> build_exciter(const ParamSource& amount, float freq_hz);

// Dynamics. Levels are read in dB with a floor of 0.000001 (silence reads -120 dB); a ratio below
// 1 or not a number acts as 1. The kernels return linear gains.
float level_db(float x);
// Hard knee above the threshold, make-up at every level.
float downward_gain(float envelope, float threshold_db, float ratio, float makeup_db);
// Lifts a level below the threshold by at most 24 dB, then adds the make-up.
float upward_gain(float envelope, float threshold_db, float ratio, float makeup_db);
// Soft knee of width knee_db around the threshold, no make-up: exactly 1 below the knee.
float soft_knee_gain(float x, float threshold_db, float ratio, float knee_db);

// Envelope follower whose attack and release times (s) arrive per sample: inputs (level, attack,
// release), one output. Per sample v moves towards the level by 1 - exp(-1/(sr * t)), t the attack
// time while the level is above v, else the release time (floored at 0.1 ms).
class VariableTimeFollower final : public UnitImpl<VariableTimeFollower> {
 public:
  static constexpr std::uint64_t kId = 0xA117000000000002;
  VariableTimeFollower();
  std::uint64_t id() const override { return kId; }
  void reset() override { v_ = 0.0f; }
  void set_sample_rate(double sample_rate) override;

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, BufferRef input, BufferMut output) override;

 private:
  float step(float level, float attack_s, float release_s);
  float period_ = 1.0f / 44100.0f;
  float v_ = 0.0f;
};

// The dynamics leaves, 1 -> 1 each: x times a gain from its smoothed level (the compressors, whose
// `key`, when it is not a plain number, is a sidechain that replaces x at the detector), the linear
// gain of x taken as a level (gain_computer), and a one-knob bus compressor with tanh drive (glue).
// They return the accessor's or the key binder's error unchanged.
Compiled<NetPtr> build_compressor(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                                  LeafPath path);
Compiled<NetPtr> build_upward_compressor(const dsp_ir::DspExpr& expr, const LeafResolver& resolver,
                                         BindingContext& ctx, LeafPath path);
Compiled<NetPtr> build_gain_computer(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                                     LeafPath path);
Compiled<NetPtr> build_glue(const dsp_ir::DspExpr& expr, const LeafResolver& resolver, BindingContext& ctx,
                            LeafPath path);

// Chorus, 1 -> 1: x + 0.5 * (three LFO-swept taps of up to 50 ms). The fixed form floors the
// separation at 0.5 ms and the variation at 0.1 ms; the live one clamps both, and each delay, to
// 0 ... 50 ms. Voice i's LFO runs at mod_hz * (1 + 0.07 i).
float chorus_delay(float lfo, float separation, float variation, std::uint32_t voice);
Compiled<NetPtr> chorus_voice_const(float separation, float variation, const ParamSource& mod, std::uint32_t i);
Compiled<NetPtr> chorus_voice_live(const ParamSource& mod, const ParamSource& separation, const ParamSource& variation,
                                   std::uint32_t i);
Compiled<NetPtr> build_chorus_fixed(float separation, float variation, const ParamSource& mod);
Compiled<NetPtr> build_chorus(const ParamSource& mod, const ParamSource& separation, const ParamSource& variation);

// Ensemble, 1 -> 2: two sides of three voices at 10, 13 and 16 ms swinging +-3 ms * depth in
// opposite directions, mixed with the dry input by `mix` (a constant mix of 1 or more: wet only).
// ensemble_voice (one side's voice i, taking rates[i] and depths[i]) and ensemble_side build each
// side with LFOs of its own; ensemble_wet (1 -> 2) gives voice i one LFO for both sides
// (ensemble_voice_pair, 1 -> 2) and renders what the two ensemble_side render.
Compiled<NetPtr> ensemble_voice(std::span<NetPtr> rates, std::span<NetPtr> depths, float side, std::uint32_t i);
Compiled<NetPtr> ensemble_side(float side, const ParamSource& rate, const ParamSource& depth);
Compiled<NetPtr> ensemble_voice_pair(const ParamSource& rate, const ParamSource& depth, std::uint32_t i);
Compiled<NetPtr> ensemble_wet(const ParamSource& rate, const ParamSource& depth);
Compiled<NetPtr> build_ensemble(const ParamSource& rate, const ParamSource& depth, const ParamSource& mix);

// Flanger, 1 -> 1: one LFO-swept tap inside a loop of gain `feedback` (held by loop_gain), added
// to the dry input. The fixed form sweeps lo ... hi from its constant delays; the live one reads
// them every sample (flanger_sweep) within 0 ... 20 ms.
// Both run their loop in one unit and render what their network forms render.
float flanger_sweep(float lfo, float min_delay, float max_delay);
Compiled<NetPtr> build_flanger_fixed_network(const ParamSource& rate, const ParamSource& feedback, float min_delay,
                                             float max_delay);
Compiled<NetPtr> build_flanger_network(const ParamSource& rate, const ParamSource& feedback,
                                       const ParamSource& min_delay, const ParamSource& max_delay);
Compiled<NetPtr> build_flanger_fixed(const ParamSource& rate, const ParamSource& feedback, float min_delay,
                                     float max_delay);
Compiled<NetPtr> build_flanger(const ParamSource& rate, const ParamSource& feedback, const ParamSource& min_delay,
                               const ParamSource& max_delay);

// Comb reverbs. Comb j's base length is 29.7, 37.1, 41.1 or 43.7 ms. The live delay holds the room
// to 10 ... 30 (20 gives the base lengths) and the delay to 1 ... 80 ms; the fixed one takes
// max(room, 1) / 20 as its factor and floors the delay at 1 ms. The loop gain falls 60 dB over
// time_s (floored at 0.1 s) and never exceeds 0.995; damping 0 ... 1 puts the loop lowpass at
// 10000 ... 1000 Hz. The builders attach the drivers of their arguments.
float reverb_live_delay(float room, std::uint32_t j);
float reverb_fixed_delay(float room_factor, std::uint32_t j);
float reverb_loop_gain(float delay_s, float time_s);
float reverb_damping_cutoff(float damping);
Compiled<NetPtr> reverb_comb_fixed(float room_factor, const ParamSource& time, const ParamSource& damping,
                                   std::uint32_t j);
// The wet path of the constant-room reverb, 1 -> 1: a quarter of the four fixed combs' sum through
// the allpass, run in one unit, or as the network of the four reverb_comb_fixed, which renders
// the same samples. The drivers are the caller's to attach.
Compiled<NetPtr> reverb_fixed_wet(float room_factor, const ParamSource& time, const ParamSource& damping);
Compiled<NetPtr> reverb_fixed_wet_network(float room_factor, const ParamSource& time, const ParamSource& damping);
Compiled<NetPtr> reverb_comb_live(const ParamSource& room, const ParamSource& time, const ParamSource& damping,
                                  std::uint32_t j);
// One channel of the stereo reverb, 2 -> 1: it hears only input `channel`.
Compiled<NetPtr> reverb_channel(const ParamSource& room, const ParamSource& time, const ParamSource& damping,
                                std::uint32_t channel);
// 1 -> 1 and 2 -> 2, wet only.
Compiled<NetPtr> build_reverb(BoundArg room_size, BoundArg time_s, BoundArg damping);
Compiled<NetPtr> build_reverb_stereo(BoundArg room_size, BoundArg time_s, BoundArg damping);

}  // namespace kivel::dsp_compile::effects
