#pragma once
// Shared f32 value cell: reference-counted, written whole and read whole with atomic 32-bit
// accesses, no lock. Host slots, transport values and modulation values travel in these.

#include <atomic>
#include <memory>
#include <utility>
#include <vector>

namespace kivel::audio_node {

// While a unit is being cloned (UnitImpl::clone holds one of these for the outermost clone on
// the thread), each private cell met in the copy is replaced by one fresh counterpart, the same
// for every unit of the copy that holds it: the copy's reader and writer of a compile-made cell
// stay connected to each other and apart from the original's.
class CloneScope {
 public:
  CloneScope() { ++state().depth; }
  ~CloneScope() {
    State& s = state();
    if (--s.depth == 0) s.counterparts.clear();
  }
  CloneScope(const CloneScope&) = delete;
  CloneScope& operator=(const CloneScope&) = delete;

  using Cell = std::shared_ptr<std::atomic<float>>;
  // The counterpart of `cell` in the copy being made, or the cell itself outside a clone.
  static Cell counterpart(const Cell& cell) {
    State& s = state();
    if (s.depth == 0 || !cell) return cell;
    for (const auto& [original, copy] : s.counterparts) {
      if (original == cell) return copy;
    }
    Cell fresh = std::make_shared<std::atomic<float>>(cell->load(std::memory_order_relaxed));
    s.counterparts.emplace_back(cell, fresh);
    return fresh;
  }

 private:
  struct State {
    int depth = 0;
    std::vector<std::pair<Cell, Cell>> counterparts;
  };
  static State& state() {
    thread_local State s;
    return s;
  }
};

class SharedValue {
 public:
  explicit SharedValue(float initial = 0.0f) : cell_(std::make_shared<std::atomic<float>>(initial)) {}
  // A cell that a compile makes for one network (a parameter driver and its readers): a clone
  // of that network gets a cell of its own. Host-slot, transport and voice cells are not
  // private: every copy shares them.
  static SharedValue private_cell(float initial = 0.0f) {
    SharedValue v(initial);
    v.private_ = true;
    return v;
  }
  SharedValue(const SharedValue& other)
      : cell_(other.private_ ? CloneScope::counterpart(other.cell_) : other.cell_), private_(other.private_) {}
  SharedValue(SharedValue&&) noexcept = default;
  SharedValue& operator=(const SharedValue& other) {
    if (this != &other) {
      cell_ = other.private_ ? CloneScope::counterpart(other.cell_) : other.cell_;
      private_ = other.private_;
    }
    return *this;
  }
  SharedValue& operator=(SharedValue&&) noexcept = default;
  bool is_private() const { return private_; }
  // Any thread; relaxed, since only the value itself is relied on.
  float value() const { return cell_->load(std::memory_order_relaxed); }
  void set(float v) const { cell_->store(v, std::memory_order_relaxed); }
  // Number of handles to the cell (for tests and diagnostics).
  long use_count() const { return cell_.use_count(); }
  bool same_cell(const SharedValue& other) const { return cell_ == other.cell_; }

 private:
  static_assert(std::atomic<float>::is_always_lock_free, "shared values must be lock-free");
  std::shared_ptr<std::atomic<float>> cell_;
  bool private_ = false;
};

}  // namespace kivel::audio_node
