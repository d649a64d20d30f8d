#pragma once
// A value behind a mutex that remembers an abnormal exit: a guard released while an exception
// unwinds through it marks the value poisoned, and every later lock reports that instead of
// handing out a value that may be half changed.
//
//   PoisonMutex<Store> store;
//   auto guard = store.lock();
//   if (!guard) return fail("store poisoned");
//   (*guard)->insert(...);

#include <exception>
#include <mutex>
#include <optional>
#include <utility>

namespace kivel::platform {

template <class T>
class PoisonMutex {
public:
  class Guard {
  public:
    Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)), unwinding_(other.unwinding_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ == nullptr) return;
      if (std::uncaught_exceptions() > unwinding_) owner_->poisoned_ = true;
      owner_->mutex_.unlock();
    }
    T* operator->() const noexcept { return &owner_->value_; }
    T& operator*() const noexcept { return owner_->value_; }

  private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex* owner) noexcept : owner_(owner), unwinding_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    int unwinding_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  // The guard, or none when an earlier holder left abnormally.
  std::optional<Guard> lock() {
    mutex_.lock();
    if (poisoned_) {
      mutex_.unlock();
      return std::nullopt;
    }
    return std::optional<Guard>(Guard(this));
  }

  // Access for the rare user that must act even on a poisoned value (removal on shutdown).
  template <class F>
  void with_even_poisoned(F&& f) {
    std::lock_guard lock(mutex_);
    f(value_);
  }

  [[nodiscard]] bool poisoned() {
    std::lock_guard lock(mutex_);
    return poisoned_;
  }

private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace kivel::platform
