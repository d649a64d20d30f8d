#pragma once
// Host-clock and content kernels of the modulator ops: the transport-phase and synced-duration
// sources that lock `phasor`, `lfo`, `curve` and `delay` to the host, the gate that parks a
// locked modulator at its idle level while the host is stopped, and the content stage of `lfo`
// and `curve` (phase offset and direction, then a lookup in the rendered cycle).
//
// The host values arrive in shared cells that the engine writes; the units read each one whole,
// once per block (or per sample when ticked). Smoothing is the library's three-stage follow
// smoother in f64. Nothing here allocates, locks or logs on the audio thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"
#include "kivel/dsp_ir/curve.hpp"
#include "kivel/dsp_ir/tempo.hpp"

namespace kivel::dsp_compile {

// Transport phase: no input, one output in [0, 1), the position inside the current division of
// the host timeline. Per sample: t = frac(position / max(beats, 0.001)) in f64 (narrowed to f32
// and back). The smoother runs on the unwrapped phase (t plus the whole cycles counted from the
// jumps of t by more than half a cycle), and the output is the smoothed value wrapped into
// [0, 1): a cycle boundary is crossed forwards, never swept back through the cycle, while a
// tempo change or a jump of the host position still glides. The first sample after a reset
// passes the target through unsmoothed. Response time 0.008 s.
class TempoPhaseSource final : public audio_node::UnitImpl<TempoPhaseSource> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000050;
  TempoPhaseSource(SharedValue position, double beats);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override { smoother_.set_sample_rate(sample_rate); }
  // The raw phase of a position in beats.
  static double target(double position, double beats);

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  float step(double raw);
  SharedValue position_;
  double beats_;
  audio_node::Follow smoother_{0.008};
  double cycles_ = 0.0;
  double last_raw_ = 0.0;
  bool started_ = false;
};

// Synced duration: no input, one output in seconds, the length of `beats` beats at the host
// tempo: f32(beats * 60 / max(tempo, 1e-6)), smoothed with a response time of 0.010 s.
class TempoPeriodSource final : public audio_node::UnitImpl<TempoPeriodSource> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000051;
  TempoPeriodSource(SharedValue tempo, double beats);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override { smoother_.set_sample_rate(sample_rate); }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  double target() const;
  SharedValue tempo_;
  double beats_;
  audio_node::Follow smoother_{0.010};
  double last_target_ = 0.0;
};

// Transport gate: one input, one output: g * (x - rest) + rest with g the playing flag (1 while
// the host runs, 0 stopped) smoothed with a response time of 0.008 s; stopped, the output settles
// at `rest`. A flag value that is not finite counts as the last good one.
class TransportGate final : public audio_node::UnitImpl<TransportGate> {
 public:
  static constexpr std::uint64_t kId = 0x4B56444300000052;
  TransportGate(SharedValue playing, float rest);
  std::uint64_t id() const override { return kId; }
  void reset() override { smoother_.reset(); }
  void set_sample_rate(double sample_rate) override { smoother_.set_sample_rate(sample_rate); }
  float rest() const { return rest_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  float gain(float playing);
  SharedValue playing_;
  float rest_;
  audio_node::Follow smoother_{0.008};
  float last_playing_ = 0.0f;
};

enum class HostClock : std::uint8_t { Duration, Phase };

// The host-clock network of a locked op (no input, one output): the synced duration (asks the
// host tempo) or the transport phase (asks the host position). Without the value the leaf fails
// with the "<host tempo>" or "<host transport>" binding error for argument `sync`.
Compiled<NetPtr> host_sync_net(HostClock kind, double beats, const LeafResolver& resolver, std::string_view op,
                               LeafPath path);
DspCompileError sync_slot_error(LeafPath path, std::string_view op, std::string_view slot);
// The unit unchanged without a playing flag, otherwise the unit followed by a transport gate.
Compiled<UnitPtr> transport_gate(UnitPtr unit, std::optional<SharedValue> playing, float idle);
// The level a locked source of the op falls to while the host is stopped, from the catalogue's
// idle entry: zero 0, one 1, a number that number, note pitch or no entry 1.
float idle_level(std::string_view op);

}  // namespace kivel::dsp_compile
