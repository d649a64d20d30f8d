#pragma once
// The control bridge: the live control values between the host slots and a compiled engine.
// One entry per distinct (outer node id, slot wire) pair of a spec's bindings, numbered by node
// id, then wire text, byte by byte. The owner writes targets; each tick moves every value one
// sample toward its target through a 10 ms one-pole; engines read values by index.
//
// Threads: built on the applying thread. Targets may be written from any thread (each entry is
// an atomic float), and so may the sample rate (an atomic coefficient that the next tick reads);
// tick and value run on the audio thread (or before it starts) and allocate nothing. The compile
// reads only the index, of a bridge no engine uses yet.

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/spec/spec.hpp"
#include "kivel/wire/slot_wire.hpp"

namespace kivel::runtime {

using wire::SlotWire;

class ControlBridge {
 public:
  // One entry per (node id, wire) in ascending order, each starting at its value. A target that
  // is not finite (a host's NaN, an overflowed curve) becomes the fallback, here and only here,
  // so no engine reads a non-finite control.
  struct Entry {
    std::string node_id;
    SlotWire wire;
    float value = 0.0f;
    float fallback = 0.0f;
    // The values the entry's binding targets span (lo <= hi).
    float lo = -std::numeric_limits<float>::max();
    float hi = std::numeric_limits<float>::max();
  };
  ControlBridge(const std::vector<Entry>& entries, float sample_rate);
  ControlBridge(const ControlBridge&) = delete;
  ControlBridge& operator=(const ControlBridge&) = delete;

  std::optional<std::size_t> index_of(std::string_view node_id, const SlotWire& wire) const;
  std::size_t size() const { return size_; }

  // Indices come from index_of of the same bridge; others read 0 and write nothing.
  float value(std::size_t i) const { return i < size_ ? values_[i] : 0.0f; }
  float target(std::size_t i) const { return i < size_ ? targets_[i].load(std::memory_order_relaxed) : 0.0f; }
  float fallback(std::size_t i) const { return i < size_ ? fallbacks_[i] : 0.0f; }
  // The span of entry i's binding targets, {lo, hi}.
  std::pair<float, float> range(std::size_t i) const {
    return i < size_ ? std::pair{ranges_[2 * i], ranges_[2 * i + 1]} : std::pair{0.0f, 0.0f};
  }
  // A target that changes marks the bridge, so a tick copies the targets only after a change
  // and otherwise runs its one-pole over plain arrays.
  void set_target(std::size_t i, float v) {
    if (i < size_ && !std::isfinite(v)) v = fallbacks_[i];
    if (i < size_ && !(targets_[i].load(std::memory_order_relaxed) == v)) {
      targets_[i].store(v, std::memory_order_relaxed);
      changed_.store(true, std::memory_order_release);
    }
  }
  void tick() {
    // Inside a run, with the next ticks worked out and no target or coefficient changed since:
    // the next row. At rest under the same targets and coefficient: nothing.
    const bool unchanged = !changed_.load(std::memory_order_relaxed);
    const float c = coefficient_.load(std::memory_order_relaxed);
    if (ready_ > 0 && unchanged && c == ready_coefficient_) {
      --ready_;
      ++glide_step_;
      values_ += size_;
      ++moves_;
      return;
    }
    if (resting_ && unchanged && c == resting_coefficient_) return;
    tick_rows();
  }
  // Audio thread: how many ticks (and settles) so far moved a value: two equal readings tell
  // that no value moved between them.
  std::uint32_t moves() const { return moves_; }
  // Whether tick() would now change nothing (and so leave this true): at rest, no target or
  // coefficient changed since.
  bool at_rest() const {
    const bool unchanged = !changed_.load(std::memory_order_relaxed);
    const float c = coefficient_.load(std::memory_order_relaxed);
    return unchanged && resting_ && c == resting_coefficient_ && !(ready_ > 0 && c == ready_coefficient_);
  }
  // values := targets: a bridge that no engine runs yet starts at the live knob positions.
  // Ends a glide.
  void settle();

  // Glides (audio thread): targets that move in straight lines between control points, each
  // tick a step along the line, so that a target moving every sample costs the owner nothing
  // between them. begin_glide starts a run of `ticks` ticks in which every entry holds the
  // target it has now until glide gives it a line: that entry's target is `now` at the next
  // tick and reaches `end` as the run ends, where it then holds (target reads `end` from the
  // start); outside a run glide sets `end`. A set_target during a run puts that entry on the
  // value set. Non-finite ends become the fallback, as targets do.
  void begin_glide(std::uint32_t ticks);
  void glide(std::size_t i, float now, float end) {
    if (i >= size_) return;
    const std::uint32_t left = glide_left();
    if (left == 0) {
      set_target(i, end);
      return;
    }
    line(i, now, end, left);
  }
  // glide(index[k], now[k], end[k]) for k from 0 to n, in that order.
  void glide(const std::size_t* index, const float* now, const float* end, std::size_t n);
  // glide from where the entry's target stands at the next tick.
  void aim(std::size_t i, float end) {
    if (i < size_) glide(i, glide_left() > 0 ? from_[i] + slope_[i] * static_cast<float>(glide_step_) : end, end);
  }
  // Ticks of the current run not yet taken (0 when none runs).
  std::uint32_t glide_left() const { return gliding_ ? glide_ticks_ - glide_step_ : 0; }
  // Any thread: the host's initialize sets it on a bridge the audio thread may be ticking.
  void set_sample_rate(float sample_rate);
  float coefficient() const { return coefficient_.load(std::memory_order_relaxed); }

 private:
  // glide's line for entry i < size_ with `left` > 0 ticks of the run to go.
  void line(std::size_t i, float now, float end, std::uint32_t left) {
    if (!std::isfinite(now)) now = fallbacks_[i];
    if (!std::isfinite(end)) end = fallbacks_[i];
    // The line through `now` at the next tick; at a run's first tick, `now` itself.
    const bool first = glide_step_ == 0;
    float slope = first ? (end - now) * glide_inverse_ : (end - now) / static_cast<float>(left);
    float from = first ? now : now - slope * static_cast<float>(glide_step_);
    // Ends a whole float range apart: the target steps at the run's end instead.
    if (!std::isfinite(slope) || !std::isfinite(from)) {
      slope = 0.0f;
      from = now;
    }
    from_[i] = from;
    slope_[i] = slope;
    end_[i] = end;
    targets_[i].store(end, std::memory_order_relaxed);
    ready_ = 0;
  }
  void tick_rows();

  std::size_t size_ = 0;
  std::unique_ptr<std::atomic<float>[]> targets_;
  // Within a run the one-pole is worked out up to kAheadRows − 1 ticks ahead into the rows
  // after the first, the lanes held in registers from one tick to the next; a tick then moves
  // `values_` on by a row. The same numbers, tick by tick, as one tick at a time. Outside a run
  // the row `values_` stands on is updated in place.
  static constexpr std::uint32_t kAheadRows = 8;
  std::unique_ptr<float[]> rows_;
  float* values_ = nullptr;
  std::uint32_t ready_ = 0;  // rows worked out past the current one (audio thread)
  float ready_coefficient_ = 0.0f;
  // The targets as the audio thread last copied them.
  std::unique_ptr<float[]> seen_;
  std::unique_ptr<float[]> fallbacks_;
  std::unique_ptr<float[]> ranges_;
  // The run (audio thread): target = from + slope × step, `end` once it is over.
  std::unique_ptr<float[]> from_;
  std::unique_ptr<float[]> slope_;
  std::unique_ptr<float[]> end_;
  bool gliding_ = false;
  std::uint32_t glide_ticks_ = 0;
  std::uint32_t glide_step_ = 0;
  float glide_inverse_ = 0.0f;  // 1 / glide_ticks_
  std::atomic<bool> changed_{false};
  // Outside a run: the last tick moved no value, under this coefficient (audio thread; never
  // set in a run).
  bool resting_ = false;
  float resting_coefficient_ = 0.0f;
  std::uint32_t moves_ = 0;
  std::map<std::string, std::map<SlotWire, std::size_t>, std::less<>> index_;
  std::atomic<float> coefficient_{1.0f};
};

// 1 − exp((−1 / r) / 0.01) in 32-bit float, r the rate raised to 1 (NaN counts as 1).
float bridge_coefficient(float sample_rate);

// The bridge of a spec's bindings, each entry starting at the value the spec holds for it.
// Never fails: an entry nothing in the spec reaches starts at 0.
std::shared_ptr<ControlBridge> build_control_bridge(const spec::KivelSpec& spec, float sample_rate);

}  // namespace kivel::runtime
