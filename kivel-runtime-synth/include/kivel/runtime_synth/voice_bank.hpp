#pragma once
// The voice bank: an instrument spec played as a fixed set of identical voices, each running its
// own copy of the spec's voice graph, summed, passed through an optional master insert (the
// spec's first fx-role dsp graph), a DC blocker and a soft clip.
//
//   VoiceBank::compile   spec -> bank (one network per voice, all cells made here)
//   note_on / note_off / release_all   voice choice, stealing, the mono key stack, glide, legato
//   process_*            sub-blocks of at most 64 frames: glide, gate pulses, fades, release end
//
// Times are the bank's sample clock `now`, which moves only when a block is rendered or skipped.
//
// Threads: compile runs on the applying thread. Rendering and the note calls run on one thread
// at a time (the audio thread under the engine slot's lock, or an offline render's thread) and
// allocate, free, lock and log nothing: buffers, cells and the key stack are made at compile.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/runtime/context.hpp"
#include "kivel/runtime/control_bridge.hpp"
#include "kivel/runtime/engine.hpp"
#include "kivel/runtime/error.hpp"
#include "kivel/runtime/nodes.hpp"
#include "kivel/spec/spec.hpp"

namespace kivel::runtime_synth {

using runtime::ArgControl;
using runtime::ControlBridge;
using runtime::EngineContext;
using runtime::EngineShared;
using runtime::EngineTaps;
using runtime::HostValues;
using runtime::RuntimeCompiled;
using runtime::RuntimeCompileError;
using runtime::TickFn;
using audio_node::SharedValue;
using audio_node::UnitPtr;

// Frames of one sub-block: controls and pitch are written once per sub-block. A whole network
// block, so a host block that no gate pulse or fade end splits runs each voice once per 64
// frames rather than paying every unit's dispatch twice.
inline constexpr std::size_t kSubBlock = audio_node::kMaxBlock;
// Mono mode's key stack holds each note number at most once.
inline constexpr std::size_t kHeldNotes = 256;
// Equal-power centre: a mono voice network reaches both sides of a stereo output at this gain.
inline constexpr float kCentreGain = 0.70710677f;
inline constexpr float kVoiceGain = 0.7f;
// Output level under which a voice counts as silent.
inline constexpr float kSilenceLevel = 0.0001f;
// Most frames a master insert at rest takes in arrears: whole (no unit of it runs), and with
// units that run on, which then catch up block by block.
inline constexpr std::size_t kRestFlushFrames = 1u << 14;
inline constexpr std::size_t kRestRunFrames = 1u << 12;

// 440 × 2^((note − 69) / 12) Hz in 32-bit float; notes above 127 are accepted.
float note_frequency(std::uint8_t note);

// x within ±1.5; beyond, bent toward ±2 (never reaching it); NaN stays NaN.
float soft_clip(float x);

// One compiled copy of the voice graph inside a voice.
struct VoiceLayer {
  std::vector<ArgControl> controls;
  UnitPtr net;
  SharedValue freq{440.0f};
  SharedValue gate{0.0f};
  SharedValue velocity{1.0f};
  HostValues host;
  float freq_ratio = 1.0f;
  float gain_left = kCentreGain;
  float gain_right = kCentreGain;
  // The network's output block; made with the layer.
  audio_node::AudioBuffer out;

  // Every argument control from the bridge (its constant without an index), then the three
  // voice inputs.
  void apply_controls(const ControlBridge* bridge, float frequency, float gate_value, float velocity_value) const;
  void write_controls(const ControlBridge* bridge) const;
};

struct PendingNote {
  std::uint8_t note = 0;
  float velocity = 0.0f;
  friend bool operator==(const PendingNote&, const PendingNote&) = default;
};

struct Voice {
  std::optional<std::uint64_t> released_at;
  std::vector<VoiceLayer> layers;
  std::uint64_t started_at = 0;
  std::optional<PendingNote> pending;
  float freq_hz = 0.0f;
  float target_hz = 440.0f;
  std::uint32_t silent_samples = 0;
  float timeout_gain = 1.0f;
  float steal_gain = 1.0f;
  float peak = 0.0f;
  bool active = false;
  std::uint8_t note = 0;
  bool gate = false;
  bool retrigger_pulse = false;
  bool fading_out = false;
  bool stealing = false;
  bool release_pending = false;

  // Starts the note at once, at its own pitch (no glide from an earlier note).
  void note_on(std::uint8_t note_number, float velocity, std::uint64_t start, bool phase_reset);
  // Silent at once: networks reset, every flag and counter cleared.
  void reset();
  // Idle after a finished release: flags and counters cleared, networks left as they are.
  void make_idle();
  void reset_networks();
  void set_velocity(float velocity) const;
};

// The compiled fx-role graph, run on the voice sum.
struct MasterInsert {
  std::vector<ArgControl> controls;
  UnitPtr net;
  HostValues host;
  std::size_t inputs = 0;
  std::size_t outputs = 0;  // at most 2
  audio_node::AudioBuffer in;
  audio_node::AudioBuffer out;
};

// Runs the insert once in place over `frames` (at most 64) samples of left and right: no input,
// the mean, or both channels by its input count; a network with fewer than two outputs writes
// its first (silence with none) to both.
void run_net_block(MasterInsert& insert, std::size_t frames, float* left, float* right);

// How the bank plays, from the spec's synth configuration.
struct VoiceBankSettings {
  float sample_rate = 48000.0f;
  double glide_s = 0.0;
  bool mono = false;
  bool legato = false;
  bool retrigger = false;
};

class VoiceBank final : public runtime::Engine {
 public:
  // Voices must hold one layer each with a network; the key stack is reserved here.
  VoiceBank(std::vector<Voice> voices, std::optional<MasterInsert> master, std::shared_ptr<ControlBridge> bridge,
            std::shared_ptr<EngineShared> transport, VoiceBankSettings settings);

  // `bridge` is built for this spec at the context's rate. Every failure is DspIr. The context's
  // meter and modulation banks are cleared once a voice node is found, also when the compile
  // fails later.
  static RuntimeCompiled<std::unique_ptr<VoiceBank>> compile(const spec::KivelSpec& spec,
                                                             const EngineContext& context,
                                                             std::shared_ptr<ControlBridge> bridge,
                                                             std::shared_ptr<EngineShared> transport);
  // The master insert of an fx-role node: no voice inputs, no oversampling; a network with more
  // than two audio inputs is refused.
  static RuntimeCompiled<MasterInsert> compile_master_fx(const spec::NodeSpec& node,
                                                         const std::shared_ptr<ControlBridge>& bridge,
                                                         const EngineContext& context);

  void process_mono(const float* input, float* output, std::size_t frames) override;
  void process_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                      std::size_t frames) override;
  void process_mono_ticked(const float* input, float* output, std::size_t frames, TickFn tick) override;
  void process_stereo_ticked(const float* left_in, const float* right_in, float* left_out, float* right_out,
                             std::size_t frames, TickFn tick) override;
  bool accepts_midi() const override { return true; }
  std::size_t active_voices() const override { return static_cast<std::size_t>(active_voice_count); }
  void note_on(std::uint8_t note, float velocity) override;
  void note_off(std::uint8_t note) override;
  void release_all() override;
  std::uint32_t latency_samples() const override { return 0; }
  std::shared_ptr<EngineTaps> taps() const override { return taps_; }
  // With every voice idle, the master insert at rest under silence (AudioUnit::rest_plan: its
  // state where a sample of +0 leaves it, its outputs values it holds whatever its controls do)
  // and the DC blocker settled on them, a render writes exact zeros and changes nothing but the
  // clocks: the bank's and the insert's (its free-running parts run on as they would, the rest
  // moves its positions on). The insert takes its skipped blocks in arrears, all at once, while its
  // controls and the transport it reads stand still: before they move, before the next render
  // and at least every kRestFlushFrames (kRestRunFrames while units of it run on).
  bool skip_silent(const float* left_in, const float* right_in, std::size_t frames) override;
  // Every voice silent at once (networks reset, notes forgotten), the master insert and the DC
  // blocker back to silence.
  void reset() override;

  std::vector<Voice> voices;
  std::vector<std::uint8_t> held_notes;
  std::optional<MasterInsert> master;
  std::shared_ptr<ControlBridge> bridge;
  std::shared_ptr<EngineShared> transport;
  double glide_s = 0.0;
  std::uint64_t now = 0;
  std::array<float, 4> dc_state{};
  std::uint64_t active_voice_count = 0;
  float voice_gain = kVoiceGain;
  float sample_rate = 48000.0f;
  bool mono = false;
  bool legato = false;
  bool retrigger = false;

 private:
  // One render call; `right` null renders mono.
  void render(float* left, float* right, std::size_t frames, const TickFn* tick);
  std::size_t choose_voice() const;
  void mono_note_on(std::uint8_t note, float velocity);
  void mono_note_off(std::uint8_t note);
  void return_to(std::uint8_t note);
  // A fresh gate edge for the mono voice (and fresh networks in retrigger mode).
  void strike_mono();
  void remove_held(std::uint8_t note);

  // Whether the master insert rests through a skipped block of `frames`, its rest planned when
  // none is on (or when its controls moved since); master_out_ then holds what its two sides
  // hold. The caller counts the block into the rest.
  bool master_at_rest(std::size_t frames);
  // Whether the insert's controls (and the transport, when it reads it) hold what they held
  // when its rest began: at once while the bridge has moved no value since they were last seen.
  bool master_controls_still();
  // The skipped blocks the insert has not yet taken, taken now; settle_master also ends its rest.
  void catch_up_master();
  void settle_master();

  // The insert's rest, read on every skipped block (so beside the state the skip reads anyway):
  // whether one is on (rest_plan let it be passed over with its controls as they stand),
  // whether it rests whole (no unit of it runs), the frames of each skipped block and how many
  // it has not taken yet, its output count and what its two sides hold, whether it reads the
  // transport, the bridge's move count when its controls were last seen to stand still, and the
  // bridge entries of its controls with the values they held when its rest began (when they are
  // more than fit, its controls' cells are read instead).
  bool master_rests_ = false;
  bool master_still_ = false;
  bool master_reads_host_ = false;
  bool master_controls_fit_ = false;
  std::uint8_t rest_control_count_ = 0;
  std::uint32_t rest_moves_ = 0;
  std::size_t rest_frames_ = 0;
  std::size_t rest_blocks_ = 0;
  std::size_t master_outputs_ = 0;
  std::array<float, 2> master_out_{};
  std::array<std::uint32_t, 8> rest_sources_{};
  std::array<float, 8> rest_values_{};

  std::shared_ptr<EngineTaps> taps_;
  std::array<float, kSubBlock> mix_left_{}, mix_right_{}, voice_left_{}, voice_right_{};
  // Room for what rest_plan says the insert's outputs hold.
  std::vector<audio_node::Held> master_held_;
  // The units of a wholly resting insert whose clocks move, gathered when its rest is planned
  // (when they do not fit, the catch-up walks the whole insert).
  std::array<audio_node::AudioUnit*, 48> clock_units_{};
  std::array<audio_node::Sine*, 24> clock_phases_{};
  audio_node::RestClocks master_clocks_{clock_units_, clock_phases_};
};

}  // namespace kivel::runtime_synth
