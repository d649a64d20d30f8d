#pragma once
// Holds a thread of the code under test at a hook until the test lets it go, so that the test
// acts while that thread stands still, as a stopped process would: arm the gate, wait until a
// thread is held at it, act, release. An unarmed gate lets every thread through; an armed one
// holds the first that comes.
//
//   settings.on_accept = [&] { gate.pass(); };
//   gate.arm(); …; gate.wait_holding(); …; gate.release();

#include <condition_variable>
#include <mutex>

namespace kivel::test_support {

class HoldGate {
public:
  // Called from the hook.
  void pass() {
    std::unique_lock lock(mutex_);
    if (!armed_) return;
    armed_ = false;
    holding_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return !holding_; });
  }
  void arm() {
    std::lock_guard lock(mutex_);
    armed_ = true;
  }
  void wait_holding() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return holding_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool holding_ = false;
};

}  // namespace kivel::test_support
