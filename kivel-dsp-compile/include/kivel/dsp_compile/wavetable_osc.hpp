#pragma once
// The table engine of the oscillator: frames of single cycles become band-limited table sets,
// played with a morph between neighbouring frames, as one phase-modulated voice or as 2 to 16
// detuned unison voices in mono or stereo.
//
// Tables are made by the compile, in full, and never change; clones of an oscillator and
// oscillators built from identical frames share them (a process-wide cache holds them weakly, so
// a set lives as long as its last oscillator). Per sample a voice costs two table reads (one
// when the position sits on a frame), a phase update and, in the stereo form, a pan that is
// recomputed only when the width moves.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/audio_node/generators.hpp"
#include "kivel/dsp_compile/binding.hpp"
#include "kivel/dsp_compile/oscillator.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::dsp_compile {

using TableSet = std::shared_ptr<const audio_node::Wavetable>;

// Points every frame is resampled to before its tables are made.
inline constexpr std::size_t kFramePoints = 2048;
// Most frames a loaded sample is cut into.
inline constexpr std::size_t kMaxSampleFrames = 64;

// The band-limited set of one cycle of any length, shared with every other oscillator of the
// process that asked for the same samples at the same level. `cycle` must be finite; a cycle
// that cannot become tables gives a silent set.
TableSet shared_table_set(std::span<const float> cycle, audio_node::Wavetable::Level level);

// Why a table build made no tables: its recipe does not render, or it was asked to stop (see
// TableBuildStop and StopTableBuilds: whatever would play it is going away).
struct TableBuildError {
  enum class Kind : std::uint8_t { Recipe, Stopped };
  Kind kind = Kind::Stopped;
  wavetable::RecipeError recipe;  // for Kind::Recipe

  std::string message() const;
};

// One set per frame, in frame order: each frame resampled to 2048 points and scaled so that its
// tables peak at 1 (a silent frame stays silent).
std::expected<std::vector<TableSet>, TableBuildError> frames_to_tables(std::span<const std::span<const float>> frames);
// The sets of a recipe's frames (rendered, level-matched, then as frames_to_tables), remembered
// while every set is alive, so a second oscillator of the same recipe renders nothing.
std::expected<std::vector<TableSet>, TableBuildError> recipe_table_sets(const wavetable::Recipe& recipe,
                                                                       std::size_t frames);
// Table sets the process-wide cache currently holds alive (for tests and diagnostics).
std::size_t live_table_sets();

// Every table is built before the compile that asks for it returns, so whatever plays a sound,
// live or offline, plays all of its frames from the first block. A build's frames are made in
// parallel on the calling thread and helpers that share its scheduling, and a build checks
// between frames whether it should stop; a stopped build makes no further frame, caches nothing
// and fails with TableBuildError::Kind::Stopped.

// Asked to stop by whoever owns the builds run under it (an instance being destroyed).
class TableBuildStop {
 public:
  // Any thread; builds under it stop at their next frame, later ones at their first.
  void stop();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  std::atomic<bool> stopped_{false};
};

// While alive on a thread, the table builds that thread runs (helpers included) stop when
// `stop` is stopped. The innermost scope of a thread counts.
class TableBuildScope {
 public:
  explicit TableBuildScope(std::shared_ptr<const TableBuildStop> stop);
  ~TableBuildScope();
  TableBuildScope(const TableBuildScope&) = delete;
  TableBuildScope& operator=(const TableBuildScope&) = delete;

 private:
  std::shared_ptr<const TableBuildStop> stop_;
  const TableBuildScope* outer_;
  friend struct TableBuildWatch;
};

// While one is alive, every table build of the process stops at its next frame and one that
// begins makes none: the plug-in library's last deinit holds one while it joins the threads
// that may be building (the bridge's), so that no join waits for a build. Builds run on their
// callers' threads, so nothing needs starting again afterwards.
class StopTableBuilds {
 public:
  StopTableBuilds();
  ~StopTableBuilds();
  StopTableBuilds(const StopTableBuilds&) = delete;
  StopTableBuilds& operator=(const StopTableBuilds&) = delete;
};

// A frame of a table build as the test seam below sees it: a recipe frame rendered, or the
// tables of one cycle made.
class TableFrame {
 public:
  TableFrame(std::size_t index, bool made, const TableBuildStop* stop) : index(index), made(made), stop_(stop) {}
  std::size_t index;  // the frame's place in its pass
  bool made;          // false: about to be made; true: made
  // Whether the build this frame belongs to has been asked to stop, and a wait for it.
  bool stop_asked() const;
  void wait_for_stop() const;

 private:
  const TableBuildStop* stop_;
};
using TableFrameHook = void (*)(const TableFrame&);
// Test seam: called on the building thread before each frame of a table build (it may block; a
// stop asked meanwhile stops the build there) and after each frame is made. Null: none.
void set_table_frame_hook(TableFrameHook hook);

// Morph position p in [0, 1] over K frames: the two frames it falls between and the mix.
struct MorphPoint {
  std::size_t i0 = 0, i1 = 0;
  float t = 0.0f;
};
MorphPoint morph_point(float position, std::size_t frames);

// One voice: inputs (frequency in Hz, morph position, phase modulation in radians), 1 output.
// The read phase is fract(pm / 2 pi + phase); the running phase is not moved by the modulation.
// A fresh oscillator runs from phase 0; reset and the seeding call set the start phase.
class MorphTableOsc final : public audio_node::UnitImpl<MorphTableOsc> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC0A1ULL;
  MorphTableOsc(std::vector<TableSet> tables, float start_phase);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  const std::vector<TableSet>& tables() const { return tables_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  std::vector<TableSet> tables_;
  float start_phase_;
  std::size_t table_hint_ = 0;
  std::uint64_t seed_ = 0;
  float phase_ = 0.0f;
  float sample_duration_ = 1.0f / 44100.0f;
};

// 2 to 16 voices: inputs (frequency in Hz, morph position, unison detune in cents, unison width),
// one output (mono) or two (stereo: left, right). Voice i plays f * 2^(clamp(det, 0, 50) *
// spread_i / 1200); the sum is scaled by 1/sqrt(V). Reset spreads the voices evenly around the
// cycle from the start phase; a fresh oscillator starts every voice at 0.
class UnisonTableOsc final : public audio_node::UnitImpl<UnisonTableOsc> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B10C4EC0A2ULL;
  static constexpr std::size_t kMaxVoices = 16;
  // `spread` holds 2 to 16 values (more are dropped, fewer than 2 give one voice at 0).
  UnisonTableOsc(std::vector<TableSet> tables, std::span<const float> spread, float start_phase, bool stereo);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  const std::vector<TableSet>& tables() const { return tables_; }
  std::size_t voices() const { return voices_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  void set_detune(float det);
  void set_width(float width);
  std::vector<TableSet> tables_;
  std::size_t voices_;
  bool stereo_;
  std::array<float, kMaxVoices> spread_{};
  std::array<float, kMaxVoices> voice_phases_{};
  std::array<std::size_t, kMaxVoices> voice_hints_{};
  float start_phase_;
  float gain_;
  float sample_duration_ = 1.0f / 44100.0f;
  // Derived from the last detune and width; recomputed only when they move.
  float detune_ = 0.0f;
  std::array<float, kMaxVoices> ratio_{};
  float width_ = 0.0f;
  std::array<float, kMaxVoices> left_{};
  std::array<float, kMaxVoices> right_{};
};

// The arguments of a table oscillator as the leaf passes them: a stack's, the morph position and
// the phase modulation.
struct WavetableOscArgs {
  StackArgs stack;
  BoundArg position;
  BoundArg phase_mod;
};

// The oscillator over table sets (one per frame): one MorphTableOsc when the rounded unison is
// below 2 or phase_mod
// is not a constant zero, else one UnisonTableOsc. No input beyond the argument networks'.
Compiled<NetPtr> build_wavetable_osc(std::vector<TableSet> tables, WavetableOscArgs args);
// The same over frames, which become table sets by frames_to_tables.
Compiled<NetPtr> build_wavetable_osc(std::span<const std::span<const float>> frames, WavetableOscArgs args);
// The same over 32 frames of a formula at positions j / 31; a frame that does not render is silent.
Compiled<NetPtr> build_formula_wavetable_osc(std::string_view formula, WavetableOscArgs args);
// The same over frames cut from a sample: frame_size (at least 2) samples each, at most 64 spread
// evenly from the first whole frame to the last. The frames are read in place.
Compiled<NetPtr> build_sample_wavetable_osc(std::span<const float> samples, std::uint32_t frame_size,
                                            WavetableOscArgs args);
// Where each frame of a sample starts and how long it is, as build_sample_wavetable_osc cuts it.
std::vector<std::span<const float>> sample_frames(std::span<const float> samples, std::uint32_t frame_size);

}  // namespace kivel::dsp_compile
