#pragma once
// The editor's gestures on their way to the host: a bounded lock-free ring that the editor (and
// the plug-in's audio thread, for values a commit queued) fill and that process or params.flush
// empty into output events. A full ring drops what does not fit, but never the end of a gesture
// whose begin went out: each accepted begin keeps one cell for its end, and a dropped begin
// drops its values and end too, so the host never sees half a gesture.
//
// Threads: any thread may push; allocation-free after construction.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "kivel/platform/bounded_queue.hpp"
#include "kivel/clap/abi.hpp"

namespace kivel::clap::detail {

struct Gesture {
  enum class Kind : std::uint8_t { begin, value, end } kind = Kind::begin;
  ClapId id = 0;
  double value = 0.0;
};

template <std::size_t N>
class GestureRing {
public:
  // One state per parameter row, made before any thread pushes.
  void set_param_count(std::size_t count) {
    states_ = std::make_unique<State[]>(count);
    count_ = count;
  }

  bool begin(std::size_t row, ClapId id) noexcept {
    State* s = state(row);
    if (!take(2)) {
      if (s) s->dropped.fetch_add(1, std::memory_order_relaxed);
      return false;
    }
    if (s) s->open.fetch_add(1, std::memory_order_relaxed);
    else give(1);  // no row to remember the end by: nothing is kept for it
    return push({Gesture::Kind::begin, id, 0.0});
  }

  bool value(std::size_t row, ClapId id, double v) noexcept {
    State* s = state(row);
    if (s && s->dropped.load(std::memory_order_relaxed) > 0) return false;
    if (!take(1)) return false;
    return push({Gesture::Kind::value, id, v});
  }

  bool end(std::size_t row, ClapId id) noexcept {
    if (State* s = state(row)) {
      if (decrement(s->dropped)) return false;
      // The cell kept at the begin.
      if (decrement(s->open)) return push({Gesture::Kind::end, id, 0.0});
    }
    if (!take(1)) return false;
    return push({Gesture::Kind::end, id, 0.0});
  }

  bool pop(Gesture& out) noexcept {
    if (!queue_.pop(out)) return false;
    give(1);
    return true;
  }

  static constexpr std::size_t capacity() { return N; }

private:
  struct State {
    std::atomic<std::uint32_t> open{0};     // begins out whose end is still to come
    std::atomic<std::uint32_t> dropped{0};  // begins dropped whose end is still to come
  };

  State* state(std::size_t row) noexcept { return row < count_ ? &states_[row] : nullptr; }

  static bool decrement(std::atomic<std::uint32_t>& n) noexcept {
    std::uint32_t v = n.load(std::memory_order_relaxed);
    while (v > 0) {
      if (n.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) return true;
    }
    return false;
  }

  // Free cells: N minus the queued events and the cells kept for ends.
  bool take(std::int64_t n) noexcept {
    std::int64_t v = budget_.load(std::memory_order_relaxed);
    while (v >= n) {
      if (budget_.compare_exchange_weak(v, v - n, std::memory_order_acq_rel)) return true;
    }
    return false;
  }
  void give(std::int64_t n) noexcept { budget_.fetch_add(n, std::memory_order_acq_rel); }

  // The budget guarantees a free cell; a failure here would be a broken count, and the event is
  // dropped rather than waited for.
  bool push(const Gesture& g) noexcept {
    if (queue_.push(g)) return true;
    give(1);
    return false;
  }

  platform::BoundedQueue<Gesture, N> queue_;
  std::atomic<std::int64_t> budget_{static_cast<std::int64_t>(N)};
  std::unique_ptr<State[]> states_;
  std::size_t count_ = 0;
};

}  // namespace kivel::clap::detail
