#pragma once
// The interface of every compiled renderer (the stereo effect engines, the voice bank), and the
// per-sample tick callback through which the caller steps its controls.
//
// Threads: engines are built on the applying thread, run on the audio thread (inside the engine
// slot's lock) or on an offline render's thread, and are destroyed off the audio thread. The
// process operations allocate, lock and log nothing.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "kivel/runtime/context.hpp"

namespace kivel::runtime {

// A non-owning callable: a function pointer and its context, called once per frame. Copying it
// copies two pointers; it never allocates.
struct TickFn {
  void (*fn)(void*) = nullptr;
  void* context = nullptr;
  // `n` calls in a row as one, where the caller gives that form.
  void (*many)(void*, std::size_t) = nullptr;

  void operator()() const {
    if (fn != nullptr) fn(context);
  }
  void repeat(std::size_t n) const {
    if (many != nullptr) {
      many(context, n);
    } else if (fn != nullptr) {
      for (std::size_t i = 0; i < n; ++i) fn(context);
    }
  }
  // Calls `object.operator()()`; the object must outlive every call.
  template <class F>
  static TickFn of(F& object) {
    return TickFn{[](void* p) { (*static_cast<F*>(p))(); }, &object, nullptr};
  }
  // The same, with `object(n)` for n calls in a row.
  template <class F>
  static TickFn of_repeating(F& object) {
    return TickFn{[](void* p) { (*static_cast<F*>(p))(); }, &object,
                  [](void* p, std::size_t n) { (*static_cast<F*>(p))(n); }};
  }
  static TickFn none() { return {}; }
};

// Every sample list given to an engine holds at least `frames` samples; inputs and outputs do
// not overlap unless the engine says so.
class Engine {
 public:
  virtual ~Engine() = default;
  Engine() = default;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  virtual void process_mono(const float* input, float* output, std::size_t frames) = 0;
  virtual void process_stereo(const float* left_in, const float* right_in, float* left_out, float* right_out,
                              std::size_t frames) = 0;
  // Standard forms: per frame, tick, then the plain form on that one frame.
  virtual void process_mono_ticked(const float* input, float* output, std::size_t frames, TickFn tick);
  virtual void process_stereo_ticked(const float* left_in, const float* right_in, float* left_out,
                                     float* right_out, std::size_t frames, TickFn tick);
  virtual bool accepts_midi() const { return false; }
  virtual std::size_t active_voices() const { return 0; }
  virtual void note_on(std::uint8_t note, float velocity) {
    (void)note;
    (void)velocity;
  }
  virtual void note_off(std::uint8_t note) { (void)note; }
  virtual void release_all() {}
  virtual std::uint32_t latency_samples() const = 0;
  virtual std::shared_ptr<EngineTaps> taps() const = 0;
  // True when the next `frames` of output are exact zeros for inputs of exact zeros (an engine
  // that takes no input ignores them), whatever the controls do meanwhile: nothing sounds and no
  // unit holds state that could. The engine has then moved on as that render would have (its
  // clock); the caller writes the zeros instead of rendering. False changes nothing. Audio
  // thread; allocates nothing.
  virtual bool skip_silent(const float* left_in, const float* right_in, std::size_t frames) {
    (void)left_in;
    (void)right_in;
    (void)frames;
    return false;
  }
  // Back to silence: every unit's state as the build left it (lines, filters, envelopes,
  // voices); controls and settings stay. Audio thread; allocates nothing.
  virtual void reset() {}
};

using EnginePtr = std::unique_ptr<Engine>;

}  // namespace kivel::runtime
