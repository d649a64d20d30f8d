/*
 * Gives the slot tests engines whose output is simple arithmetic, so a sample tells which engine
 * produced it. A test that wants to watch a destruction passes a Death, which the engine's
 * destructor fills in; it is held by plain pointer and must outlive the engine.
 */
#pragma once
// Tiny engines for the slot tests: out = gain × in + offset, optionally telling who destroyed
// them and holding the destroying thread until released.

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

#include <pthread.h>

#include <array>
#include "kivel/runtime/engine.hpp"

namespace kivel::runtime::testing {

struct Death {
  // Set last, so a thread that sees true can read the thread id and name written before it.
  std::atomic<bool> died{false};
  std::thread::id thread;
  std::string thread_name;
  std::atomic<bool>* hold = nullptr;  // while set and true, the destructor waits
};

class TestEngine final : public Engine {
 public:
  TestEngine(float gain, float offset, Death* death = nullptr) : gain_(gain), offset_(offset), death_(death) {}
  ~TestEngine() override {
    if (death_ == nullptr) return;
    death_->thread = std::this_thread::get_id();
    // Linux thread names take at most 16 bytes with the terminator. If the call fails, thread_name
    // stays as it was.
    std::array<char, 16> name{};
    if (pthread_getname_np(pthread_self(), name.data(), name.size()) == 0) death_->thread_name = name.data();
    if (death_->hold != nullptr) {
      while (death_->hold->load()) std::this_thread::yield();
    }
    death_->died = true;
  }
  void process_mono(const float* in, float* out, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) out[i] = gain_ * in[i] + offset_;
  }
  void process_stereo(const float* l, const float* r, float* lo, float* ro, std::size_t frames) override {
    for (std::size_t i = 0; i < frames; ++i) {
      lo[i] = gain_ * l[i] + offset_;
      // The right channel is negated so swapped channels show up: gain 2 and offset 1 turn an
      // input of 1 into 3 and -3.
      ro[i] = -(gain_ * r[i] + offset_);
    }
  }
  std::uint32_t latency_samples() const override { return 7; }
  std::shared_ptr<EngineTaps> taps() const override { return nullptr; }

 private:
  float gain_, offset_;
  Death* death_;
};

// With gain 0, finite input drops out: mono and left give v, right gives -v.
inline EnginePtr constant(float v, Death* death = nullptr) { return std::make_unique<TestEngine>(0.0f, v, death); }

}  // namespace kivel::runtime::testing
