#pragma once
// Shared f32 value cell: reference-counted, written whole and read whole with atomic 32-bit
// accesses, no lock. Host slots, transport values and modulation values travel in these.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace kivel::audio_node {

class SharedValue;

// While a unit is being cloned (UnitImpl::clone holds one of these for the outermost clone on
// the thread), the copies of private cells are collected; when the outermost clone ends, every
// private cell whose writer was copied too gets one fresh counterpart, shared by all the copy's
// handles of it. The copy's writer and readers of a compile-made cell thus stay connected to each
// other and apart from the original's, while a copy that holds only readers keeps reading the
// original's cell.
class CloneScope {
 public:
  using Cell = std::shared_ptr<std::atomic<float>>;
  CloneScope() { ++state().depth; }
  ~CloneScope();
  CloneScope(const CloneScope&) = delete;
  CloneScope& operator=(const CloneScope&) = delete;

  static bool active() { return state().depth > 0; }
  static void adopt(SharedValue* copy, const Cell& cell);
  static void forget(SharedValue* copy);
  static void mark_writer(const Cell& cell);

 private:
  struct Entry {
    Cell cell;
    bool written = false;
    std::vector<SharedValue*> copies;
  };
  struct State {
    int depth = 0;
    std::vector<Entry> entries;
  };
  static State& state() {
    thread_local State s;
    return s;
  }
  static Entry& entry(const Cell& cell) {
    State& s = state();
    for (Entry& e : s.entries) {
      if (e.cell == cell) return e;
    }
    s.entries.push_back(Entry{cell, false, {}});
    return s.entries.back();
  }
};

class SharedValue {
 public:
  explicit SharedValue(float initial = 0.0f) : cell_(std::make_shared<std::atomic<float>>(initial)) {}
  // A cell that a compile makes for one network (a parameter driver and its readers): a clone
  // that copies the driver gets a cell of its own. Host-slot, transport and voice cells are not
  // private: every copy shares them.
  static SharedValue private_cell(float initial = 0.0f) {
    SharedValue v(initial);
    v.private_ = true;
    return v;
  }
  SharedValue(const SharedValue& other) : cell_(other.cell_), private_(other.private_), bounds_(other.bounds_) { adopt(); }
  SharedValue(SharedValue&& other) noexcept
      : cell_(std::move(other.cell_)), private_(other.private_), bounds_(other.bounds_) {
    if (private_ && CloneScope::active()) {
      CloneScope::forget(&other);
      adopt();
    }
  }
  SharedValue& operator=(const SharedValue& other) {
    if (this != &other) {
      forget();
      cell_ = other.cell_;
      private_ = other.private_;
      bounds_ = other.bounds_;
      adopt();
    }
    return *this;
  }
  SharedValue& operator=(SharedValue&& other) noexcept {
    if (this != &other) {
      forget();
      if (other.private_) CloneScope::forget(&other);
      cell_ = std::move(other.cell_);
      private_ = other.private_;
      bounds_ = other.bounds_;
      adopt();
    }
    return *this;
  }
  ~SharedValue() { forget(); }
  bool is_private() const { return private_; }
  // Tells a clone in progress that the unit holding this handle writes the cell.
  void mark_written() const {
    if (private_ && CloneScope::active()) CloneScope::mark_writer(cell_);
  }
  // A handle on the same cell whose reads are held to [lo, hi] (lo <= hi), a non-finite value read
  // as `fallback` (held there too): how an argument reads the host-slot cell bound to it, whoever
  // wrote the cell. Bounds the handle already has narrow the new ones, and its fallback stands in
  // where none is given (else 0, or the end of [lo, hi] nearest it).
  [[nodiscard]] SharedValue bounded(float lo, float hi, std::optional<float> fallback = std::nullopt) const {
    SharedValue v(*this);
    float f = 0.0f;
    if (bounds_.on) {
      const float narrow_lo = std::clamp(bounds_.lo, lo, hi);
      hi = std::clamp(bounds_.hi, lo, hi);
      lo = narrow_lo;
      f = bounds_.fallback;
    }
    if (fallback && std::isfinite(*fallback)) f = *fallback;
    v.bounds_ = Bounds{lo, hi, std::clamp(f, lo, hi), true};
    return v;
  }
  // Any thread; relaxed, since only the value itself is relied on.
  float value() const {
    const float v = cell_->load(std::memory_order_relaxed);
    if (!bounds_.on) return v;
    return std::isfinite(v) ? std::min(std::max(v, bounds_.lo), bounds_.hi) : bounds_.fallback;
  }
  void set(float v) const { cell_->store(v, std::memory_order_relaxed); }
  // Whether every read gives a finite value (held to finite bounds), whatever the cell holds.
  bool reads_finite() const { return bounds_.on && std::isfinite(bounds_.lo) && std::isfinite(bounds_.hi); }
  // Number of handles to the cell (for tests and diagnostics).
  long use_count() const { return cell_.use_count(); }
  bool same_cell(const SharedValue& other) const { return cell_ == other.cell_; }

 private:
  static_assert(std::atomic<float>::is_always_lock_free, "shared values must be lock-free");
  friend class CloneScope;
  void adopt() {
    if (private_ && cell_ && CloneScope::active()) CloneScope::adopt(this, cell_);
  }
  void forget() {
    if (private_ && CloneScope::active()) CloneScope::forget(this);
  }
  struct Bounds {
    float lo = 0.0f;
    float hi = 0.0f;
    float fallback = 0.0f;
    bool on = false;
  };
  std::shared_ptr<std::atomic<float>> cell_;
  bool private_ = false;
  Bounds bounds_;
};

inline void CloneScope::adopt(SharedValue* copy, const Cell& cell) { entry(cell).copies.push_back(copy); }

inline void CloneScope::forget(SharedValue* copy) {
  for (Entry& e : state().entries) {
    for (auto& c : e.copies) {
      if (c == copy) c = nullptr;
    }
  }
}

inline void CloneScope::mark_writer(const Cell& cell) { entry(cell).written = true; }

inline CloneScope::~CloneScope() {
  State& s = state();
  if (--s.depth > 0) return;
  for (Entry& e : s.entries) {
    if (!e.written) continue;
    Cell fresh = std::make_shared<std::atomic<float>>(e.cell->load(std::memory_order_relaxed));
    for (SharedValue* c : e.copies) {
      if (c) c->cell_ = fresh;
    }
  }
  s.entries.clear();
}


}  // namespace kivel::audio_node
