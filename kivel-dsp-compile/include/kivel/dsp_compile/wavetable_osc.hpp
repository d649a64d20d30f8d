#pragma once
// The table engine of the oscillator: frames of single cycles become band-limited table sets,
// played with a morph between neighbouring frames, as one phase-modulated voice or as 2 to 16
// detuned unison voices in mono or stereo.
//
// Tables are made on the compiling thread and never change (a live instance's recipe may start
// on a few of its frames and take the full list, made in the background, when it is published);
// clones of an oscillator and oscillators built from identical frames share them (a
// process-wide cache holds them weakly, so a set lives as long as its last oscillator). Per sample a voice costs two table reads (one
// when the position sits on a frame), a phase update and, in the stereo form, a pan that is
// recomputed only when the width moves.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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
// One set per frame, in frame order: each frame resampled to 2048 points and scaled so that its
// tables peak at 1 (a silent frame stays silent).
std::vector<TableSet> frames_to_tables(std::span<const std::span<const float>> frames);
// The sets of a recipe's frames (rendered, level-matched, then as frames_to_tables), remembered
// while every set is alive, so a second oscillator of the same recipe renders nothing.
std::expected<std::vector<TableSet>, wavetable::RecipeError> recipe_table_sets(const wavetable::Recipe& recipe,
                                                                              std::size_t frames);
// Table sets the process-wide cache currently holds alive (for tests and diagnostics).
std::size_t live_table_sets();

// The full sets of a recipe that a background thread is still building. `sets()` may be read
// once `ready()` is true and never changes after; it holds as many sets as the list the
// oscillator started with.
class LaterTables {
 public:
  bool ready() const { return ready_.load(std::memory_order_acquire); }
  const std::vector<TableSet>& sets() const { return sets_; }
  // Blocks until the sets are published (off the audio thread).
  void wait() const { ready_.wait(false, std::memory_order_acquire); }
  // Once, by the builder.
  void publish(std::vector<TableSet> sets);

 private:
  std::vector<TableSet> sets_;
  std::atomic<bool> ready_{false};
};
using LaterTablesPtr = std::shared_ptr<const LaterTables>;

// A recipe's sets as an oscillator starts with them, and the full ones that replace them later
// (null when `now` is already full).
struct RecipeTables {
  std::vector<TableSet> now;
  LaterTablesPtr later;
};

// While one is alive on a thread, a recipe whose sets are not cached is built on that thread
// only for the frames its oscillator's starting position morphs between (every other frame
// plays the nearer of them), and the full sets follow from a background thread, which starts on
// them when the outermost scope ends (so it never competes with the compile itself). For live
// instances, where a quick first sound counts; an offline render builds without one, so it
// never depends on timing.
class DeferTableBuilds {
 public:
  DeferTableBuilds();
  ~DeferTableBuilds();
  DeferTableBuilds(const DeferTableBuilds&) = delete;
  DeferTableBuilds& operator=(const DeferTableBuilds&) = delete;
  // The outermost scope alive on this thread, or null.
  static DeferTableBuilds* active();
  void hold(std::function<void()> job) { held_.push_back(std::move(job)); }

 private:
  DeferTableBuilds* outer_;
  std::vector<std::function<void()>> held_;
};

// recipe_table_sets, deferred as DeferTableBuilds says: `position` (clamped to [0, 1]) is where
// the oscillator starts morphing from.
std::expected<RecipeTables, wavetable::RecipeError> recipe_tables(const wavetable::Recipe& recipe, std::size_t frames,
                                                                  float position);
// Blocks until every deferred build queued so far (by scopes that have ended) has published.
void wait_for_deferred_tables();
// Stops the background builder's thread and drops the builds it has not begun (what plays them
// is gone): the plug-in library's last deinit, so that no thread of the library outlives it. A
// later deferred build starts it again.
void stop_deferred_table_builder();

// The sets an oscillator reads: those it was built with until the full ones it waits for are
// published, then those. The check is one atomic load a block; nothing is taken or freed.
class OscTables {
 public:
  OscTables(std::vector<TableSet> first, LaterTablesPtr later) : first_(std::move(first)), later_(std::move(later)) {}
  const std::vector<TableSet>& now() {
    if (!full_ && later_ && later_->ready()) full_ = true;
    return full_ ? later_->sets() : first_;
  }
  const std::vector<TableSet>& now() const { return later_ && later_->ready() ? later_->sets() : first_; }

 private:
  std::vector<TableSet> first_;
  LaterTablesPtr later_;
  bool full_ = false;
};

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
  MorphTableOsc(std::vector<TableSet> tables, float start_phase, LaterTablesPtr later = nullptr);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  const std::vector<TableSet>& tables() const { return tables_.now(); }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  OscTables tables_;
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
  UnisonTableOsc(std::vector<TableSet> tables, std::span<const float> spread, float start_phase, bool stereo,
                 LaterTablesPtr later = nullptr);
  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override;
  const std::vector<TableSet>& tables() const { return tables_.now(); }
  std::size_t voices() const { return voices_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  void set_detune(float det);
  void set_width(float width);
  OscTables tables_;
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
// `later`, when given, replaces `tables` once it is ready.
Compiled<NetPtr> build_wavetable_osc(std::vector<TableSet> tables, WavetableOscArgs args, LaterTablesPtr later = nullptr);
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
