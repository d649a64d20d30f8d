#pragma once
// A test's hold on table builds through their frame hook: it counts the frames begun and made
// (and those made after their build was asked to stop), and holds at its boundary each frame that
// `hold` picks, until the test releases it or until its build is asked to stop; a frame held for
// a stop then runs `after_stop` once, on its own thread. One watch at a time per process.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <utility>

#include "kivel/dsp_compile/wavetable_osc.hpp"

namespace kivel::dsp_compile::test {

class FrameWatch {
 public:
  enum class Hold { no, until_released, until_stop };

  FrameWatch() {
    current() = this;
    set_table_frame_hook(&on_frame);
  }
  ~FrameWatch() {
    set_table_frame_hook(nullptr);
    current() = nullptr;
  }
  FrameWatch(const FrameWatch&) = delete;
  FrameWatch& operator=(const FrameWatch&) = delete;

  // Called under the watch's lock for every frame about to begin, `begun` already counting it.
  std::function<Hold(const FrameWatch&)> hold;
  std::function<void()> after_stop;
  std::size_t begun = 0, made = 0, held = 0, made_after_stop = 0;

  // Holds `pass` frames back from nothing, then every later one until its build is stopped.
  void hold_after(std::size_t pass) {
    hold = [pass](const FrameWatch& w) { return w.begun > pass ? Hold::until_stop : Hold::no; };
  }
  // Blocks until `done` holds; it reads the counts under the lock.
  template <class Done>
  void wait(Done done) {
    std::unique_lock guard(lock_);
    changed_.wait(guard, [&] { return done(*this); });
  }
  // Runs `change` under the lock, for what `hold` reads.
  template <class Change>
  void with_lock(Change change) {
    std::lock_guard guard(lock_);
    change();
  }
  void release() {
    with_lock([&] { released_ = true; });
    changed_.notify_all();
  }

 private:
  static FrameWatch*& current() {
    static FrameWatch* watch = nullptr;
    return watch;
  }
  static void on_frame(const TableFrame& frame) {
    FrameWatch& w = *current();
    std::unique_lock guard(w.lock_);
    if (frame.made) {
      ++w.made;
      w.made_after_stop += frame.stop_asked() ? 1 : 0;
      w.changed_.notify_all();
      return;
    }
    ++w.begun;
    const Hold h = w.hold ? w.hold(w) : Hold::no;
    if (h == Hold::no) return;
    ++w.held;
    w.changed_.notify_all();
    if (h == Hold::until_released) {
      w.changed_.wait(guard, [&] { return w.released_; });
      return;
    }
    guard.unlock();
    frame.wait_for_stop();
    guard.lock();
    if (auto run = std::exchange(w.after_stop, nullptr)) {
      guard.unlock();
      run();
    }
  }

  std::mutex lock_;
  std::condition_variable changed_;
  bool released_ = false;
};

}  // namespace kivel::dsp_compile::test
