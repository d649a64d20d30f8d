#pragma once
// Shared f32 value cell: reference-counted, written whole and read whole with atomic 32-bit
// accesses, no lock. Host slots, transport values and modulation values travel in these.

#include <atomic>
#include <memory>

namespace kivel::audio_node {

class SharedValue {
 public:
  explicit SharedValue(float initial = 0.0f) : cell_(std::make_shared<std::atomic<float>>(initial)) {}
  // Any thread; relaxed, since only the value itself is relied on.
  float value() const { return cell_->load(std::memory_order_relaxed); }
  void set(float v) const { cell_->store(v, std::memory_order_relaxed); }
  // Number of handles to the cell (for tests and diagnostics).
  long use_count() const { return cell_.use_count(); }
  bool same_cell(const SharedValue& other) const { return cell_ == other.cell_; }

 private:
  static_assert(std::atomic<float>::is_always_lock_free, "shared values must be lock-free");
  std::shared_ptr<std::atomic<float>> cell_;
};

}  // namespace kivel::audio_node
