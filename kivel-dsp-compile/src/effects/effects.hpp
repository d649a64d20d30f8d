#pragma once
// Composite effect builders: each turns one effect leaf op into one network of library nodes and
// small per-sample formula nodes of our own. Everything here runs on the compiling thread; the
// networks allocate their delay lines while they are built and never while they run.

#include <cstdint>
#include <span>

#include "kivel/dsp_compile/binding.hpp"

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

// Loop gain of the phaser and flanger, held to [-0.95, 0.95] every sample; NaN counts as 0.
float loop_gain(float g);
// Swept cutoff of phaser stage i (0 ... 3) for an LFO value: (0.5 * lfo + 1) * 2^i * 300 Hz.
float phaser_cutoff(float lfo, std::uint32_t stage);
// Stage i of the phaser, 1 -> 1: an allpass (Q 0.7) swept by a sine LFO on rates[i], which it takes.
Compiled<NetPtr> phaser_stage(std::span<NetPtr> rates, std::uint32_t stage);
// Phaser, 1 -> 1: four stages in a loop of gain `feedback`, added to the dry input. Each stage
// runs its own LFO at `rate`; the sources' drivers, if any, are the caller's to attach.
Compiled<NetPtr> build_phaser(const ParamSource& rate, const ParamSource& feedback);

}  // namespace kivel::dsp_compile::effects
