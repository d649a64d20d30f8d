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
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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
  };
  ControlBridge(const std::vector<Entry>& entries, float sample_rate);
  ControlBridge(const ControlBridge&) = delete;
  ControlBridge& operator=(const ControlBridge&) = delete;

  std::optional<std::size_t> index_of(std::string_view node_id, const SlotWire& wire) const;
  std::size_t size() const { return size_; }

  // Indices come from index_of of the same bridge; others read 0 and write nothing.
  float value(std::size_t i) const { return i < size_ ? values_[i] : 0.0f; }
  float target(std::size_t i) const { return i < size_ ? targets_[i].load(std::memory_order_relaxed) : 0.0f; }
  // A target that changes marks the bridge, so a tick copies the targets only after a change
  // and otherwise runs its one-pole over plain arrays.
  void set_target(std::size_t i, float v) {
    if (i < size_ && !std::isfinite(v)) v = fallbacks_[i];
    if (i < size_ && !(targets_[i].load(std::memory_order_relaxed) == v)) {
      targets_[i].store(v, std::memory_order_relaxed);
      changed_.store(true, std::memory_order_release);
    }
  }
  void tick();
  // values := targets: a bridge that no engine runs yet starts at the live knob positions.
  void settle();
  // Any thread: the host's initialize sets it on a bridge the audio thread may be ticking.
  void set_sample_rate(float sample_rate);
  float coefficient() const { return coefficient_.load(std::memory_order_relaxed); }

 private:
  std::size_t size_ = 0;
  std::unique_ptr<std::atomic<float>[]> targets_;
  std::unique_ptr<float[]> values_;
  // The targets as the audio thread last copied them.
  std::unique_ptr<float[]> seen_;
  std::unique_ptr<float[]> fallbacks_;
  std::atomic<bool> changed_{false};
  std::map<std::string, std::map<SlotWire, std::size_t>, std::less<>> index_;
  std::atomic<float> coefficient_{1.0f};
};

// 1 − exp((−1 / r) / 0.01) in 32-bit float, r the rate raised to 1 (NaN counts as 1).
float bridge_coefficient(float sample_rate);

// The bridge of a spec's bindings, each entry starting at the value the spec holds for it.
// Never fails: an entry nothing in the spec reaches starts at 0.
std::shared_ptr<ControlBridge> build_control_bridge(const spec::KivelSpec& spec, float sample_rate);

}  // namespace kivel::runtime
