#pragma once
// The unit interface every audio node implements, and the block buffers it works on.
//
// Blocks hold at most kMaxBlock samples. A buffer of C channels is C x 8 vectors of 8 f32 lanes:
// sample s of channel c is lane s mod 8 of vector 8c + floor(s / 8). The same memory is also C runs
// of 64 contiguous floats, which is how most nodes walk it (g++ vectorises those loops).
//
// Threads: construction, clone, allocate and set_sample_rate run on the thread that prepares an
// engine; tick, process, reset and set run on the audio thread and never allocate, lock or log.

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "kivel/audio_node/shared.hpp"

namespace kivel::audio_node {

inline constexpr std::size_t kMaxBlock = 64;
inline constexpr std::size_t kLanes = 8;
inline constexpr std::size_t kVectorsPerChannel = kMaxBlock / kLanes;
// Channel counts above this are refused by the containers (networks, buffers).
inline constexpr std::size_t kMaxChannels = 256;
// Sample rates are kept in [1, kMaxSampleRate] so that time-based buffers stay bounded.
inline constexpr double kMaxSampleRate = 768000.0;
inline constexpr double kDefaultSampleRate = 44100.0;

// One vector of 8 f32 lanes.
struct alignas(32) F32x8 {
  std::array<float, kLanes> lane{};
};

// Read-only view of C channels of kMaxBlock samples.
class BufferRef {
 public:
  BufferRef() = default;
  BufferRef(const float* data, std::size_t channels) : data_(data), channels_(data ? channels : 0) {}
  BufferRef(std::span<const F32x8> vectors)
      : data_(reinterpret_cast<const float*>(vectors.data())), channels_(vectors.size() / kVectorsPerChannel) {}
  std::size_t channels() const { return channels_; }
  const float* channel(std::size_t c) const { return data_ + c * kMaxBlock; }
  float at(std::size_t c, std::size_t s) const { return data_[c * kMaxBlock + s]; }
  const F32x8& vector(std::size_t index) const { return reinterpret_cast<const F32x8*>(data_)[index]; }

 private:
  const float* data_ = nullptr;
  std::size_t channels_ = 0;
};

// Writable view of C channels of kMaxBlock samples.
class BufferMut {
 public:
  BufferMut() = default;
  BufferMut(float* data, std::size_t channels) : data_(data), channels_(data ? channels : 0) {}
  BufferMut(std::span<F32x8> vectors)
      : data_(reinterpret_cast<float*>(vectors.data())), channels_(vectors.size() / kVectorsPerChannel) {}
  std::size_t channels() const { return channels_; }
  float* channel(std::size_t c) const { return data_ + c * kMaxBlock; }
  float& at(std::size_t c, std::size_t s) const { return data_[c * kMaxBlock + s]; }
  F32x8& vector(std::size_t index) const { return reinterpret_cast<F32x8*>(data_)[index]; }
  BufferRef as_ref() const { return BufferRef(data_, channels_); }

 private:
  float* data_ = nullptr;
  std::size_t channels_ = 0;
};

// An owned, zeroed, 32-byte aligned buffer of C channels (C is capped at kMaxChannels).
class AudioBuffer {
 public:
  AudioBuffer() = default;
  explicit AudioBuffer(std::size_t channels) { resize(channels); }
  void resize(std::size_t channels);
  std::size_t channels() const { return vectors_.size() / kVectorsPerChannel; }
  BufferRef ref() const { return BufferRef(std::span<const F32x8>(vectors_)); }
  BufferMut mut() { return BufferMut(std::span<F32x8>(vectors_)); }
  float* channel(std::size_t c) { return mut().channel(c); }
  const float* channel(std::size_t c) const { return ref().channel(c); }
  void clear();

 private:
  std::vector<F32x8> vectors_;
};

// What a unit knows about a signal, for the signal-flow analysis (route).
struct Signal {
  enum class Kind : std::uint8_t { Unknown, Value, Latency };
  Kind kind = Kind::Unknown;
  double value = 0.0;  // the constant for Value, samples of delay for Latency

  static Signal unknown() { return {}; }
  static Signal constant(double v) { return {Kind::Value, v}; }
  static Signal latency(double samples) { return {Kind::Latency, samples}; }
  // The signal after a pure delay of `samples`: a constant stays a constant.
  Signal delayed(double samples) const;
  // The signal after a memoryless or filtering stage: latency is kept, a value becomes unknown.
  Signal filtered() const;
};

// What the rest analysis (AudioUnit::rest_plan) knows of one signal while a silent stretch is
// passed over: nothing; that it is never NaN or infinite; a value it holds on every sample while
// the controls stand still (a control's value: the stretch is planned again when one moves); or
// a value it holds on every sample whatever the controls do (silence that a finite control turns
// into a zero counts so, with the zero's bits as the controls stand, since a move of one plans
// the stretch again).
struct Held {
  enum class Kind : std::uint8_t { any, finite, steady, value };
  Kind kind = Kind::any;
  float value = 0.0f;

  static Held any() { return {}; }
  static Held finite() { return {Kind::finite, 0.0f}; }
  static Held steady(float v) { return {Kind::steady, v}; }
  static Held of(float v) { return {Kind::value, v}; }
  // The same on every sample whatever the controls do.
  bool known() const { return kind == Kind::value; }
  // The same on every sample while the controls stand still.
  bool fixed() const { return kind == Kind::value || kind == Kind::steady; }
  // +0 on every sample whatever the controls do: the bits, not only the value.
  bool zero() const { return kind == Kind::value && std::bit_cast<std::uint32_t>(value) == 0u; }
  bool stays_finite() const { return kind == Kind::finite || (fixed() && std::isfinite(value)); }
  // `v` held as surely as this is held (a value of a steady input is steady).
  Held with(float v) const { return fixed() ? Held{kind, v} : any(); }
  // `v` held as surely as both are held.
  static Held both(const Held& a, const Held& b, float v) {
    if (a.known() && b.known()) return of(v);
    return a.fixed() && b.fixed() ? steady(v) : any();
  }
};

// The rest of a recursive unit under held inputs, for its rest_plan: one step from `from` and
// one more from where that leaves it give the same state and output, bit for bit (a zero of the
// other sign is another state). `rest` is then where the first step left it, which the skip
// takes, `y` the output of every step, and `moves` whether that step changed the state (so the
// skip must take it). `step(state)` runs the unit's own arithmetic on the copy it is given and
// returns the output.
template <class State>
bool same_state(const State& a, const State& b) {
  static_assert(std::is_trivially_copyable_v<State>);
  return std::memcmp(&a, &b, sizeof(State)) == 0;
}
template <class State, class Step>
bool rest_settles(const State& from, State& rest, float& y, bool& moves, Step&& step) {
  rest = from;
  const float first = step(rest);
  State again = rest;
  const float second = step(again);
  y = first;
  const bool settles =
      same_state(rest, again) && std::bit_cast<std::uint32_t>(first) == std::bit_cast<std::uint32_t>(second);
  moves = settles && !same_state(rest, from);
  return settles;
}

// What a resting filter outputs, `y`, given its signal input: a +0 signal through a state of
// zeros is the silence, which its controls cannot make heard (a finite control gives a zero, and
// a move of one plans the rest again), so it is held whatever they do; otherwise `y` is held as
// surely as the signal and, unless `controls_known` (none, or none that a host moves), the
// controls are.
inline Held rest_output(const Held& signal, bool controls_known, bool state_zero, float y) {
  if ((signal.zero() && state_zero) || (signal.known() && controls_known)) return Held::of(y);
  return signal.fixed() ? Held::steady(y) : Held::any();
}

// What a member of a resting container does in each skipped block: nothing but its clocks
// (leave), that and write the values it holds (fill), or run, heard or not.
enum class RestAction : std::uint8_t { leave, fill, run_heard, run_unheard };
inline bool rest_runs(RestAction a) { return a == RestAction::run_heard || a == RestAction::run_unheard; }
// A member's action once the backward pass knows whether a member that runs, or an output nobody
// knows, hears it: `planned` is leave for a member whose rest_plan let it rest, run_unheard else.
inline RestAction rest_action(RestAction planned, bool heard, std::span<const Held> out) {
  if (planned == RestAction::run_unheard) return heard ? RestAction::run_heard : planned;
  if (!heard) return RestAction::leave;
  for (const Held& h : out) {
    if (!h.fixed()) return RestAction::run_heard;
  }
  return RestAction::fill;
}
// A filled member's output block: each channel (kMaxBlock apart) the value it holds.
inline void fill_held(float* out, std::span<const Held> held, std::size_t size) {
  for (std::size_t c = 0; c < held.size(); ++c) {
    float* channel = out + c * kMaxBlock;
    for (std::size_t i = 0; i < size; ++i) channel[i] = held[c].value;
  }
}

class AudioUnit;
class Sine;

// The units of a resting network whose rest_skip moves something, gathered once its rest is
// planned so that a long silence touches only them, the free-running phases apart so that they
// step side by side. The room is the caller's; a network whose clocks do not fit says so
// (full), and the caller then skips it whole.
class RestClocks {
 public:
  RestClocks(std::span<AudioUnit*> units, std::span<Sine*> phases) : units_(units), phases_(phases) {}
  void clear() {
    unit_count_ = phase_count_ = 0;
    full_ = false;
  }
  void add(AudioUnit& unit) {
    if (unit_count_ < units_.size()) {
      units_[unit_count_++] = &unit;
    } else {
      full_ = true;
    }
  }
  void add_phase(Sine& sine) {
    if (phase_count_ < phases_.size()) {
      phases_[phase_count_++] = &sine;
    } else {
      full_ = true;
    }
  }
  bool full() const { return full_; }
  // What rest_skip(frames) of every unit gathered does.
  void skip(std::size_t frames) const;

 private:
  std::span<AudioUnit*> units_;
  std::span<Sine*> phases_;
  std::size_t unit_count_ = 0;
  std::size_t phase_count_ = 0;
  bool full_ = false;
};

// A library setting message: a unit picks out the kinds it understands and ignores the others.
// `node` addresses one node of a network (its NodeId); without it a network ignores the setting.
struct Setting {
  enum class Kind : std::uint8_t { Value, Cutoff, CutoffQ, CutoffQGain, Delay, Pan, StartPhase, Morph };
  Kind kind = Kind::Value;
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  std::optional<std::uint32_t> node;

  static Setting value(float v) { return {Kind::Value, v, 0.0f, 0.0f, std::nullopt}; }
  static Setting cutoff(float hz) { return {Kind::Cutoff, hz, 0.0f, 0.0f, std::nullopt}; }
  static Setting cutoff_q(float hz, float q) { return {Kind::CutoffQ, hz, q, 0.0f, std::nullopt}; }
  static Setting cutoff_q_gain(float hz, float q, float gain) { return {Kind::CutoffQGain, hz, q, gain, std::nullopt}; }
  static Setting delay(float seconds) { return {Kind::Delay, seconds, 0.0f, 0.0f, std::nullopt}; }
  static Setting pan(float p) { return {Kind::Pan, p, 0.0f, 0.0f, std::nullopt}; }
  static Setting start_phase(float p) { return {Kind::StartPhase, p, 0.0f, 0.0f, std::nullopt}; }
  static Setting morph(float m) { return {Kind::Morph, m, 0.0f, 0.0f, std::nullopt}; }
  Setting at_node(std::uint32_t id) const {
    Setting s = *this;
    s.node = id;
    return s;
  }
};

// The library's hash step: mixes a value into a 64-bit structural hash.
std::uint64_t hash_step(std::uint64_t hash, std::uint64_t value);
// Clamps a requested sample rate into [1, kMaxSampleRate]; NaN counts as the default rate.
double clamp_sample_rate(double sample_rate);

// The unit interface. Input and output counts are fixed when a unit is built.
class AudioUnit {
 public:
  AudioUnit(std::size_t inputs, std::size_t outputs) : inputs_(inputs), outputs_(outputs) {}
  virtual ~AudioUnit() = default;
  AudioUnit(const AudioUnit&) = default;
  AudioUnit& operator=(const AudioUnit&) = default;

  // Deep copy of the state; read-only tables and shared cells are shared with the copy.
  virtual std::unique_ptr<AudioUnit> clone() const = 0;
  // Back to the state after construction (settings and coefficients survive).
  virtual void reset() {}
  // Units are built at 44100 Hz; a rate below 1 counts as 1. May resize time-based buffers.
  virtual void set_sample_rate(double sample_rate) { (void)sample_rate; }
  // One frame: one sample per input in, one per output out. Short spans are padded with silence.
  void tick(std::span<const float> input, std::span<float> output);
  // A block of `size` samples (at most kMaxBlock; longer blocks are cut to kMaxBlock). Missing
  // input channels read as silence; if the output has too few channels it is silenced instead.
  // Input and output must not overlap.
  void process(std::size_t size, BufferRef input, BufferMut output);
  // One block through each of `units` on its own buffers (inputs[i] into units[i], out to
  // outputs[i]): the same samples and states as each unit's process in turn. Units of one type
  // (the voices of a bank) run together, so a type whose work waits on a recursion can run its
  // members side by side and overlap their latencies. Spans of unequal length do nothing.
  static void process_group(std::span<AudioUnit* const> units, std::size_t size, std::span<const BufferRef> inputs,
                            std::span<const BufferMut> outputs);
  // The most units a group type handles at once; process_group cuts longer groups.
  static constexpr std::size_t kMaxGroup = 16;
  virtual void set(const Setting& setting) { (void)setting; }
  std::size_t inputs() const { return inputs_; }
  std::size_t outputs() const { return outputs_; }
  // Signal-flow analysis: what the outputs are given what the inputs are. Default: all unknown.
  virtual void route(std::span<const Signal> input, std::span<Signal> output) const;
  virtual std::uint64_t id() const = 0;
  // Structural hash: seeds pseudo-random state (noise, jitter) and identifies the structure.
  void set_hash(std::uint64_t hash) { ping(false, hash); }
  // Mixes this unit into the hash; when not probing, also takes its seed from the hash.
  // Containers mix their own id in first, then ping their children in order.
  virtual std::uint64_t ping(bool probe, std::uint64_t hash);
  // Size of the unit's own record in bytes.
  virtual std::size_t footprint() const = 0;
  // Makes every buffer the unit will need before it reaches the audio thread.
  virtual void allocate() {}
  // set_sample_rate, allocate and reset, in that order, as an engine readies a built unit.
  // Containers pass it to each child in turn, so a large tree is visited once rather than three
  // times (each visit of a cold tree is a cache miss per unit).
  virtual void prepare(double sample_rate) {
    set_sample_rate(sample_rate);
    allocate();
    reset();
  }
  // set_hash(hash) and then prepare(sample_rate), each unit hashed just before it is readied, so
  // that a freshly compiled tree is walked once for both; returns the hash as ping does.
  // Containers that override it mix their own id in first, as ping does.
  virtual std::uint64_t hash_and_prepare(std::uint64_t hash, double sample_rate) {
    const std::uint64_t h = ping(false, hash);
    prepare(sample_rate);
    return h;
  }

  // Idle skipping: a silent stretch passed over with every unit that can stay as it is left
  // alone. rest_plan runs on the audio thread when such a stretch may begin, `input` telling what
  // each input holds meanwhile (the network's own inputs are +0). True when the unit need not
  // run: its state stays bit-identical sample after sample (after one sample at most, which
  // rest_skip then takes) whatever the inputs that are not held do, but for clocks (a delay
  // line's position, a free-running phase with a held rate) that rest_skip moves on exactly as
  // that many samples of processing would; `output` then says what each output holds. False
  // (the default: a unit that does not answer is never passed over) when it must run on;
  // `output` then says what it can. Whether the stretch may be skipped rests only on what is
  // held whatever the controls do. Containers keep their members' answers for rest_skip and
  // rest_process until the next rest_plan.
  virtual bool rest_plan(std::span<const Held> input, std::span<Held> output);
  // A unit that rest_plan let rest: its clocks moved on by `frames` samples (any number).
  virtual void rest_skip(std::size_t frames) { (void)frames; }
  // A unit that rests and whose rest_skip moves something adds itself; a container adds those
  // of its members. Units without clocks add nothing.
  virtual void rest_clocks(RestClocks& clocks) { clocks.add(*this); }
  // A unit that must run while the stretch is passed over, given its exact inputs: as process,
  // but with `heard` false (no running unit reads the outputs) it may leave them unwritten.
  virtual void rest_process(std::size_t size, BufferRef input, BufferMut output, bool heard) {
    (void)heard;
    process(size, input, output);
  }

  // Conveniences built on tick.
  float get_mono();
  std::array<float, 2> get_stereo();
  float filter_mono(float x);
  std::array<float, 2> filter_stereo(float left, float right);
  // Frequency response of output `output` at `frequency_hz`: analytic where a unit knows it,
  // otherwise measured from the impulse response of a fresh clone through tick.
  virtual std::optional<std::complex<double>> response(std::size_t output, double frequency_hz) const;
  // Latency of output 0 in samples, from the signal-flow analysis, if known.
  std::optional<double> latency() const;
  // A short human-readable description.
  virtual std::string display() const;

 protected:
  // Called with spans that hold exactly inputs() and outputs() samples.
  virtual void tick_frame(const float* input, float* output) = 0;
  // Called with 1 <= size <= kMaxBlock and buffers that hold inputs() / outputs() channels.
  // The default runs tick over the block.
  virtual void process_block(std::size_t size, BufferRef input, BufferMut output);
  // Called by process_group on the first of 1..kMaxGroup units, all of this unit's own type,
  // with 1 <= size <= kMaxBlock and buffers that hold each unit's channels. The default runs each
  // unit's process_block in turn.
  virtual void process_group_block(std::span<AudioUnit* const> units, std::size_t size,
                                   std::span<const BufferRef> inputs, std::span<const BufferMut> outputs);
  // Seed taken from the last non-probing ping.
  std::uint64_t seed() const { return seed_; }

 private:
  std::size_t inputs_;
  std::size_t outputs_;
  std::uint64_t seed_ = 0;

  void process_short_input(std::size_t size, BufferRef input, BufferMut output);
};

using UnitPtr = std::unique_ptr<AudioUnit>;

// Supplies clone and footprint for a concrete unit type.
template <class Derived, class Base = AudioUnit>
class UnitImpl : public Base {
 public:
  using Base::Base;
  std::unique_ptr<AudioUnit> clone() const override {
    // Private shared cells met while copying get one counterpart for the whole copy.
    CloneScope scope;
    return std::make_unique<Derived>(static_cast<const Derived&>(*this));
  }
  std::size_t footprint() const override { return sizeof(Derived); }
  // A resting network gathers only the units whose rest_skip moves something.
  void rest_clocks(RestClocks& clocks) override {
    if constexpr (!std::is_same_v<decltype(&Derived::rest_skip), void (AudioUnit::*)(std::size_t)>) Base::rest_clocks(clocks);
  }
};

// Sets the processor's flush-to-zero and denormals-are-zero modes while alive, then restores them.
// Networks hold one around each block; other containers that run units on the audio thread
// should do the same.
class DenormalGuard {
 public:
  DenormalGuard();
  ~DenormalGuard();
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  unsigned saved_ = 0;
};
// Sets flush-to-zero and denormals-are-zero (no restore); used on entry to each feedback sample.
void set_flush_denormals();

}  // namespace kivel::audio_node
