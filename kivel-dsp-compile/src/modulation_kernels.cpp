/*
 * These units turn host transport and tempo values into control signals, and the functions below
 * them build networks from those units for the compiler. The phase and period sources each compute
 * a target from a shared value and pass it through a smoother, so their per-sample state has to
 * advance in order. The gate takes a shared playing value the same way and uses it to blend a
 * signal with its rest level.
 */
#include "kivel/dsp_compile/modulation_kernels.hpp"

#include <cmath>

#include "kivel/audio_node/net.hpp"
#include "kivel/dsp_ir/op_catalog.hpp"

namespace kivel::dsp_compile {

namespace an = audio_node;

TempoPhaseSource::TempoPhaseSource(SharedValue position, double beats)
    : UnitImpl(0, 1), position_(std::move(position)), beats_(beats) {}

// Clearing started_ makes the next step take its raw phase as the starting point, without a wrap
// test against the zeroed last_raw_.
void TempoPhaseSource::reset() {
  smoother_.reset();
  cycles_ = 0.0;
  last_raw_ = 0.0;
  started_ = false;
}

// Gives the fraction of the division that has elapsed, in [0, 1). Position 5 with 4 beats gives
// 1.25 and so 0.25; position -1 gives -0.25, which is lifted to 0.75.
double TempoPhaseSource::target(double position, double beats) {
  // A NaN division length counts as the floor.
  const double x = position / at_least(beats, 0.001);
  double t = x - std::trunc(x);
  if (t < 0.0) t += 1.0;
  // Rounding to float can lift a value just below one to exactly 1.0, so the range test comes
  // after it and turns that case into 0. The same test turns the NaN from an infinite position
  // into 0.
  t = static_cast<double>(static_cast<float>(t));
  return t >= 0.0 && t < 1.0 ? t : 0.0;
}

// Unwraps the phase before smoothing, because smoothing the wrapped value would glide backwards
// through the whole cycle at each wrap. Going from 0.9 to 0.1 is a change of -0.8, so cycles_
// rises by one and the smoother sees 1.1 after 0.9. A backward jump over zero lowers the count in
// the same way.
float TempoPhaseSource::step(double raw) {
  if (!std::isfinite(raw)) raw = last_raw_;
  if (!started_) {
    started_ = true;
  } else if (raw - last_raw_ < -0.5) {
    cycles_ += 1.0;
  } else if (raw - last_raw_ > 0.5) {
    cycles_ -= 1.0;
  }
  last_raw_ = raw;
  const double smoothed = smoother_.step(cycles_ + raw);
  // The floor wraps the smoothed phase again; a float that rounds up to 1.0 becomes 0 on the next
  // line.
  const float y = static_cast<float>(smoothed - std::floor(smoothed));
  return y >= 0.0f && y < 1.0f ? y : 0.0f;
}

void TempoPhaseSource::tick_frame(const float*, float* output) {
  output[0] = step(target(static_cast<double>(position_.value()), beats_));
}

void TempoPhaseSource::process_block(std::size_t size, an::BufferRef, an::BufferMut output) {
  // One read of the host position per block; the smoother turns the step into a glide.
  const double raw = target(static_cast<double>(position_.value()), beats_);
  float* y = output.channel(0);
  // The raw value is the same throughout the block, so a wrap can be counted on the first sample
  // alone.
  for (std::size_t i = 0; i < size; ++i) y[i] = step(raw);
}

TempoPeriodSource::TempoPeriodSource(SharedValue tempo, double beats)
    : UnitImpl(0, 1), tempo_(std::move(tempo)), beats_(beats) {}

void TempoPeriodSource::reset() { smoother_.reset(); }

// Seconds taken by beats_ at the current tempo: one beat at tempo 120 gives 60 / 120 = 0.5. A zero
// or negative tempo is also raised to the floor, so the division never meets zero.
double TempoPeriodSource::target() const {
  // A NaN tempo counts as the floor, which gives a very long (clamped later) time.
  const double seconds = beats_ * 60.0 / at_least(static_cast<double>(tempo_.value()), 1e-6);
  return static_cast<double>(static_cast<float>(seconds));
}

void TempoPeriodSource::tick_frame(const float*, float* output) {
  double t = target();
  if (!std::isfinite(t)) t = last_target_;
  last_target_ = t;
  output[0] = static_cast<float>(smoother_.step(t));
}

void TempoPeriodSource::process_block(std::size_t size, an::BufferRef, an::BufferMut output) {
  double t = target();
  // A target that is not finite is replaced by the last finite one before it can enter the
  // smoother's state.
  if (!std::isfinite(t)) t = last_target_;
  last_target_ = t;
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) y[i] = static_cast<float>(smoother_.step(t));
}

TransportGate::TransportGate(SharedValue playing, float rest)
    : UnitImpl(1, 1), playing_(std::move(playing)), rest_(rest) {}

// Advances the smoother by one sample, so it has to be called exactly once per output sample. A
// playing value that is not finite leaves the last finite one in force.
float TransportGate::gain(float playing) {
  if (std::isfinite(playing)) last_playing_ = playing;
  return static_cast<float>(smoother_.step(static_cast<double>(last_playing_)));
}

void TransportGate::tick_frame(const float* input, float* output) {
  const float g = gain(playing_.value());
  // Fades towards rest_ rather than towards zero: gain 1 gives the input and gain 0 gives rest_.
  // With rest 1, input 0.4 and gain 0.5 the output is 0.5 * -0.6 + 1 = 0.7.
  output[0] = g * (input[0] - rest_) + rest_;
}

void TransportGate::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  const float playing = playing_.value();
  const float* x = input.channel(0);
  float* y = output.channel(0);
  for (std::size_t i = 0; i < size; ++i) {
    const float g = gain(playing);
    y[i] = g * (x[i] - rest_) + rest_;
  }
}

DspCompileError sync_slot_error(LeafPath path, std::string_view op, std::string_view slot) {
  return DspCompileError::slot_not_registered(path, op, "sync", slot);
}

// Duration yields a time in seconds, and any other clock kind yields a phase. A resolver that has
// no such host value makes this a compile error at the leaf's path, not a silent source.
Compiled<NetPtr> host_sync_net(HostClock kind, double beats, const LeafResolver& resolver, std::string_view op,
                               LeafPath path) {
  if (kind == HostClock::Duration) {
    auto tempo = resolver.host_tempo();
    if (!tempo) return std::unexpected(sync_slot_error(path, op, "<host tempo>"));
    return net_ok(an::Net::wrap(std::make_unique<TempoPeriodSource>(std::move(*tempo), beats)), path);
  }
  auto position = resolver.host_position();
  if (!position) return std::unexpected(sync_slot_error(path, op, "<host transport>"));
  return net_ok(an::Net::wrap(std::make_unique<TempoPhaseSource>(std::move(*position), beats)), path);
}

// Without a playing value the unit comes back unwrapped. Otherwise the gate, which has one input,
// is joined behind it, and a failed join is returned as the error.
Compiled<UnitPtr> transport_gate(UnitPtr unit, std::optional<SharedValue> playing, float idle) {
  if (!playing) return unit;
  auto net = net_ok(an::series(std::move(unit), std::make_unique<TransportGate>(std::move(*playing), idle)));
  if (!net) return std::unexpected(std::move(net.error()));
  return UnitPtr(std::move(*net));
}

// The level for an op while the transport rests. An unknown op, or one with no idle entry, gets 1,
// and so does note_pitch.
float idle_level(std::string_view op) {
  auto row = dsp_ir::Op::from_name(op);
  if (!row || !row->spec().idle) return 1.0f;
  const dsp_ir::IdleValue& idle = *row->spec().idle;
  switch (idle.kind) {
    case dsp_ir::IdleValue::Kind::zero: return 0.0f;
    case dsp_ir::IdleValue::Kind::one: return 1.0f;
    case dsp_ir::IdleValue::Kind::constant: return static_cast<float>(idle.value);
    case dsp_ir::IdleValue::Kind::note_pitch: return 1.0f;
  }
  return 1.0f;
}

}  // namespace kivel::dsp_compile
