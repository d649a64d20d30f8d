#include "kivel/runtime/reaper.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <semaphore>
#include <thread>

#include "kivel/platform/platform.hpp"

namespace kivel::runtime {
namespace {

// Bounded multi-producer queue of engine pointers (sequence-numbered cells): a send is a few
// atomic operations and fails at once when every cell is taken.
class RetirementQueue {
 public:
  RetirementQueue() {
    for (std::size_t i = 0; i < cells_.size(); ++i) cells_[i].seq.store(i, std::memory_order_relaxed);
  }

  bool push(Engine* engine) {
    std::size_t pos = head_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
      cell = &cells_[pos % cells_.size()];
      const std::size_t seq = cell->seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos);
      if (diff == 0) {
        if (head_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return false;
      } else {
        pos = head_.load(std::memory_order_relaxed);
      }
    }
    cell->engine = engine;
    cell->seq.store(pos + 1, std::memory_order_release);
    return true;
  }

  Engine* pop() {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    Cell* cell = nullptr;
    for (;;) {
      cell = &cells_[pos % cells_.size()];
      const std::size_t seq = cell->seq.load(std::memory_order_acquire);
      const auto diff = static_cast<std::intptr_t>(seq) - static_cast<std::intptr_t>(pos + 1);
      if (diff == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) break;
      } else if (diff < 0) {
        return nullptr;
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
    Engine* engine = cell->engine;
    cell->seq.store(pos + cells_.size(), std::memory_order_release);
    return engine;
  }

  std::size_t size() const {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    return head >= tail ? head - tail : 0;
  }

 private:
  struct Cell {
    std::atomic<std::size_t> seq{0};
    Engine* engine = nullptr;
  };
  std::array<Cell, kRetirementQueueCapacity> cells_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

class Reaper {
 public:
  ~Reaper() { stop(); }

  bool start() {
    std::lock_guard lock(control_);
    if (thread_.joinable()) return true;
    stopping_.store(false, std::memory_order_relaxed);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (...) {
      return false;
    }
    accepting_.store(true, std::memory_order_release);
    return true;
  }

  void stop() {
    std::lock_guard lock(control_);
    accepting_.store(false, std::memory_order_seq_cst);
    // A send that saw the reaper accepting finishes its push before the queue is drained.
    while (senders_.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
    if (thread_.joinable()) {
      stopping_.store(true, std::memory_order_release);
      work_.release();
      thread_.join();
      // What the reaper left uncounted, so a later start begins with none.
      while (work_.try_acquire()) {
      }
    }
    drain();
  }

  bool running() const { return accepting_.load(std::memory_order_acquire); }

  EnginePtr send(EnginePtr engine) {
    if (!engine) return engine;
    senders_.fetch_add(1, std::memory_order_seq_cst);
    if (accepting_.load(std::memory_order_seq_cst) && queue_.push(engine.get())) {
      (void)engine.release();
      work_.release();
    }
    senders_.fetch_sub(1, std::memory_order_seq_cst);
    return engine;
  }

  std::size_t waiting() const { return queue_.size(); }

 private:
  void drain() {
    while (Engine* engine = queue_.pop()) delete engine;
  }

  // Sleeps until a send or the stop posts the semaphore: an idle reaper never wakes.
  void run() {
    platform::set_current_thread_name("kivel-engine-reaper");
    for (;;) {
      work_.acquire();
      if (stopping_.load(std::memory_order_acquire)) return;
      drain();
    }
  }

  RetirementQueue queue_;
  std::atomic<bool> accepting_{false};
  std::atomic<int> senders_{0};
  std::mutex control_;
  // One post per engine sent and one for the stop. Its post is an atomic add and, with the reaper
  // asleep, a futex wake: no lock, no allocation, so the audio thread may make it.
  std::counting_semaphore<> work_{0};
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

Reaper& reaper() {
  static Reaper instance;
  return instance;
}

}  // namespace

bool start_engine_reaper() { return reaper().start(); }
void stop_engine_reaper() { reaper().stop(); }
bool engine_reaper_running() { return reaper().running(); }
EnginePtr retire_engine(EnginePtr engine) { return reaper().send(std::move(engine)); }
std::size_t engines_waiting() { return reaper().waiting(); }

}  // namespace kivel::runtime
