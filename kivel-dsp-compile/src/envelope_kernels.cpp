/*
 * Computes envelope and ramp values in two ways. The contours and ramps work from a time t:
 * AdsrContour derives its level from stored note times, while the lane forms reread their
 * parameters at each call and carry state between calls. The live units advance sample by sample
 * instead, LiveAdsr as a stage machine over a frame of gate and arguments, LiveEnvFollower as a
 * one-pole smoother. Times, levels and curves are limited before use, so a NaN parameter gives a
 * fixed value.
 */
#include "kivel/dsp_compile/envelope_kernels.hpp"

#include <algorithm>
#include <cmath>

#include "kivel/audio_node/net.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

namespace {
// Limits that give a fixed value for NaN.
float limit_curve(float k) { return std::isnan(k) ? 0.0f : std::clamp(k, -8.0f, 8.0f); }
// std::clamp hands a NaN back unchanged, hence the test before it.
float limit_level(float s) { return std::isnan(s) ? 0.0f : std::clamp(s, 0.0f, 1.0f); }
// A NaN time counts as the floor.
float floor_time(float t) { return at_least(t, 0.0001f); }
}  // namespace

double segment_shape(double x, double k) {
  if (std::fabs(k) < 0.001) return x;
  return (std::exp(-k * x) - 1.0) / (std::exp(-k) - 1.0);
}

std::unique_ptr<LfoEnvelope> new_lfo_envelope(double interval_s, float rate_hz) {
  // A non-finite rate would leave the phase undefined; it counts as a stopped ramp.
  const double rate = std::isfinite(rate_hz) ? static_cast<double>(rate_hz) : 0.0;
  return std::make_unique<LfoEnvelope>(interval_s, LfoRamp{rate});
}

// Adds rate times the time since the last call, so a rate change bends the phase without a jump.
// The result depends on the earlier calls; a repeated t adds nothing.
double LaneLfoRamp::operator()(double t) {
  const float r = non_negative ? std::fmax(rate_hz.value(), 0.0f) : rate_hz.value();
  phase += (std::isfinite(r) ? static_cast<double>(r) : 0.0) * (t - at_s);
  at_s = t;
  return phase;
}

Compiled<UnitPtr> new_phasor_envelope(double interval_s, float rate_hz, float start, Direction direction) {
  auto net = net_ok(an::series(new_lfo_envelope(interval_s, rate_hz), std::make_unique<PhaseShaper>(start, direction)));
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

// --- fixed ADSR ------------------------------------------------------------------------------

void AdsrContour::on_reset(double t) {
  // A held note starts over at the new time zero. Otherwise both times move back by t, so elapsed
  // times carry on: note on at 1 and release at 4, reset at 5, become -4 and -1.
  if (active && !released) {
    note_on_s = 0.0;
    return;
  }
  note_on_s -= t;
  release_start_s -= t;
}

float AdsrContour::operator()(double t, float) const {
  if (!active) return 0.0f;
  const double a = attack_s, d = decay_s, s = sustain;
  const double e = std::max(t - note_on_s, 0.0);
  double level;
  if (a > e) {
    level = segment_shape(a > 0.0 ? e / a : 1.0, static_cast<double>(attack_curve));
  } else if (d > e - a) {
    // With a = 0.1, d = 0.2, s = 0.5 and a zero curve, e = 0.2 is halfway through the decay and
    // gives 0.75.
    level = 1.0 + (s - 1.0) * segment_shape(d > 0.0 ? (e - a) / d : 1.0, static_cast<double>(decay_curve));
  } else {
    level = s;
  }
  if (!released) return static_cast<float>(level);
  const double r = release_s > 0.0f ? std::clamp((t - release_start_s) / release_s, 0.0, 1.0) : 1.0;
  // The release scales a level that still follows attack and decay, so a note released early goes
  // on through those segments beneath the fade.
  return static_cast<float>(level * (1.0 - segment_shape(r, static_cast<double>(release_curve))));
}

AdsrContour new_adsr_envelope(float attack_s, float attack_curve, float decay_s, float decay_curve, float sustain,
                              float release_s, float release_curve) {
  AdsrContour c;
  // fmax: a NaN time counts as 0 (the segment ends at once).
  c.attack_s = std::fmax(attack_s, 0.0f);
  c.decay_s = std::fmax(decay_s, 0.0f);
  c.release_s = std::fmax(release_s, 0.0f);
  c.sustain = limit_level(sustain);
  c.attack_curve = limit_curve(attack_curve);
  c.decay_curve = limit_curve(decay_curve);
  c.release_curve = limit_curve(release_curve);
  return c;
}

// Values are ordered attack, decay, sustain, release, then the three curves, unlike
// new_adsr_envelope's parameters. Rebuilding through that function puts lane values under the same
// limits as fixed ones.
float LaneAdsrContour::operator()(double t, float gate) {
  std::array<float, 7> v = fixed;
  for (std::size_t k = 0; k < v.size(); ++k)
    if (lanes[k]) v[k] = lanes[k]->value();
  // New limits, the note's own state kept.
  AdsrContour next = new_adsr_envelope(v[0], v[4], v[1], v[5], v[2], v[3], v[6]);
  next.note_on_s = contour.note_on_s;
  next.release_start_s = contour.release_start_s;
  next.active = contour.active;
  next.released = contour.released;
  contour = next;
  return contour(t, gate);
}

// --- live ADSR -------------------------------------------------------------------------------

namespace {
std::size_t live_args(const LiveAdsr::Fixed& fixed) {
  std::size_t n = 0;
  for (const auto& f : fixed) n += f ? 0 : 1;
  return n;
}
}  // namespace

// Frame slot 0 is the gate and slot 1 + a holds argument a. Fixed arguments are written once here;
// the live ones take the input channels after the gate in order. With only argument 2 live,
// channel 1 goes to slot 3.
LiveAdsr::LiveAdsr(const Fixed& fixed) : UnitImpl(1 + live_args(fixed), 1) {
  for (std::size_t a = 0; a < kArgs; ++a) {
    if (fixed[a]) {
      frame_[1 + a] = *fixed[a];
    } else {
      live_[live_count_++] = static_cast<std::uint8_t>(1 + a);
    }
  }
}

void LiveAdsr::reset() {
  progress_ = 0.0;
  level_ = 0.0f;
  release_level_ = 0.0f;
  stage_ = Stage::Idle;
}

// A position within 1e-9 of the end counts as the end: far below one sample of any stage, and
// above the rounding that summing the steps leaves.
constexpr double kStageEnd = 1.0 - 1e-9;

// Progress is a fraction of the stage, so a time changed midway alters only the remaining speed.
// The step is recomputed only when the time differs from the last one used; 0.01 s at 48 kHz gives
// 1/480 per sample.
double LiveAdsr::advance(float stage_s) {
  if (stage_s != stage_time_) {
    stage_time_ = stage_s;
    stage_step_ = sample_duration_ / static_cast<double>(floor_time(stage_s));
  }
  progress_ += stage_step_;
  return progress_;
}

float LiveAdsr::advance_attack(float a) {
  if (advance(a) >= kStageEnd) {
    stage_ = Stage::Decay;
    progress_ = 0.0;
    level_ = 1.0f;
    return 1.0f;
  }
  level_ = attack_shape_(static_cast<float>(progress_));
  return level_;
}

void LiveAdsr::start_attack(float ka) {
  // Start where the attack curve reaches the current level, so a retrigger does not jump.
  const float r = std::clamp(level_, 0.0f, 1.0f);
  // Inverts segment_shape: for ka = 2, a level of 0.731 gives progress 0.5. A non-finite result
  // falls back to the level itself.
  const float m = std::fabs(ka) >= 0.001f ? std::log((std::exp(-ka) - 1.0f) * r + 1.0f) / -ka : r;
  progress_ = std::isfinite(m) ? m : r;
  stage_ = Stage::Attack;
}

float LiveAdsr::advance_release(float r) {
  if (advance(r) >= kStageEnd) {
    level_ = 0.0f;
    stage_ = Stage::Idle;
    return 0.0f;
  }
  level_ = release_level_ * (1.0f - release_shape_(static_cast<float>(progress_)));
  return level_;
}

// Fades from the level reached, whichever stage it came from, and takes the first release step in
// this same sample.
float LiveAdsr::start_release(float r) {
  stage_ = Stage::Release;
  release_level_ = level_;
  progress_ = 0.0;
  return advance_release(r);
}

// A high gate starts an attack only from Idle or Release, so it must fall to 0 or below before a
// held note can retrigger.
float LiveAdsr::step(const float* in) {
  const float g = in[0];
  const bool high = g > 0.0f;
  const bool low = g <= 0.0f;  // a NaN gate is neither: the stage carries on
  const float attack = in[1], decay = in[2], release = in[4];
  const float sustain = limit_level(in[3]);
  const float ka = attack_shape_.set(in[5]);
  decay_shape_.set(in[6]);
  release_shape_.set(in[7]);
  switch (stage_) {
    case Stage::Idle:
      if (high) {
        start_attack(ka);
        return advance_attack(attack);
      }
      level_ = 0.0f;
      return 0.0f;
    case Stage::Attack:
      if (low) return start_release(release);
      return advance_attack(attack);
    case Stage::Decay:
      if (low) return start_release(release);
      if (advance(decay) >= kStageEnd) {
        level_ = sustain;
        stage_ = Stage::Sustain;
        return sustain;
      }
      // Uses the current sustain, so a moving sustain shifts the decay's target as it runs.
      level_ = (sustain - 1.0f) * decay_shape_(static_cast<float>(progress_)) + 1.0f;
      return level_;
    case Stage::Sustain:
      if (low) return start_release(release);
      level_ = sustain;
      return sustain;
    case Stage::Release:
      if (high) {
        start_attack(ka);
        return advance_attack(attack);
      }
      return advance_release(release);
  }
  return level_;
}

void LiveAdsr::tick_frame(const float* input, float* output) {
  frame_[0] = input[0];
  for (std::size_t k = 0; k < live_count_; ++k) frame_[live_[k]] = input[1 + k];
  output[0] = step(frame_.data());
}

// Flattened: the stage machine inlined into the loop, its calls per sample gone.
[[gnu::flatten]] void LiveAdsr::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  float* y = output.channel(0);
  const float* gate = input.channel(0);
  // With no live arguments, the gate is the only slot that changes per sample.
  if (live_count_ == 0) {
    for (std::size_t i = 0; i < size; ++i) {
      frame_[0] = gate[i];
      y[i] = step(frame_.data());
    }
    return;
  }
  for (std::size_t i = 0; i < size; ++i) {
    frame_[0] = gate[i];
    for (std::size_t k = 0; k < live_count_; ++k) frame_[live_[k]] = input.at(1 + k, i);
    y[i] = step(frame_.data());
  }
}

// --- live follower ---------------------------------------------------------------------------

float LiveEnvFollower::step(float r, float attack_s, float release_s) {
  const float tau = r > level_ ? attack_s : release_s;
  const float d = std::exp(-sample_duration_ / floor_time(tau));
  level_ = audio_node::keep_finite((1.0f - d) * r + d * level_, level_);
  // Only the output is clipped; level_ may exceed 1, and the output then stays at 1 until it falls
  // back.
  return std::min(std::max(level_, 0.0f), 1.0f);
}

void LiveEnvFollower::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const float* r = input.channel(0);
  const float* a = input.channel(1);
  const float* rl = input.channel(2);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = step(r[i], a[i], rl[i]);
}

}  // namespace kivel::dsp_compile
