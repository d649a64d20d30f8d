#pragma once
// The three small records that accompany every engine:
//   EngineContext  the audio configuration a compile receives (buses, banks, block size, rate)
//   EngineShared   the host transport snapshot of one instance, read by every engine it builds
//   EngineTaps     the named tap values an engine hands out
//
// Threads: a context is built and copied on the applying thread. The snapshot is written by the
// audio thread at the start of each block and read by the engines on that thread, and later by
// the editor; its fields are relaxed atomics so any thread may read them.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kivel/dsp_exec/external.hpp"
#include "kivel/dsp_exec/meter.hpp"
#include "kivel/dsp_exec/mod_value.hpp"

namespace kivel::runtime {

using dsp_exec::ExternalBusPtr;

// Longest block one process call may carry; hosts with longer blocks split them.
inline constexpr std::size_t kMaxEngineBlock = 16384;

class EngineContext {
 public:
  // No buses, two new empty banks, 512 frames, 48 kHz.
  EngineContext();

  std::vector<ExternalBusPtr> external_buses;
  std::shared_ptr<dsp_exec::NodeMeterBank> meter_bank;
  std::shared_ptr<dsp_exec::ModValueBank> mod_bank;
  float sample_rate = 48000.0f;

  std::size_t max_block() const { return max_block_; }
  // Clamped to 1..kMaxEngineBlock.
  void set_max_block(std::size_t frames);

 private:
  std::size_t max_block_ = 512;
};

// What a reader takes from the snapshot: the defaults stand in for what the host did not give.
struct TransportValues {
  float tempo = 120.0f;
  float position = 0.0f;
  float playing = 0.0f;
};

class EngineShared {
 public:
  static constexpr std::uint32_t kPlaying = 1u << 0;
  static constexpr std::uint32_t kTempo = 1u << 1;
  static constexpr std::uint32_t kPosition = 1u << 2;
  static constexpr std::uint32_t kTimeSignature = 1u << 3;

  // Every field zero: not playing, no tempo, no position, no time signature.
  EngineShared() = default;
  static std::shared_ptr<EngineShared> create() { return std::make_shared<EngineShared>(); }

  // The host transport of the current block. A value the host does not give, or that fails its
  // test (tempo > 0 and finite, position finite, both signature parts > 0), keeps the stored
  // field and clears its flag bit.
  void publish(bool playing, std::optional<double> tempo, std::optional<double> position,
               std::optional<std::int32_t> numerator, std::optional<std::int32_t> denominator);

  // flags read once: tempo 120, position 0 and playing 0 where the host gave nothing.
  TransportValues read() const;

  double tempo() const { return tempo_.load(std::memory_order_relaxed); }
  double position() const { return position_.load(std::memory_order_relaxed); }
  std::uint32_t flags() const { return flags_.load(std::memory_order_relaxed); }
  std::int32_t numerator() const { return numerator_.load(std::memory_order_relaxed); }
  std::int32_t denominator() const { return denominator_.load(std::memory_order_relaxed); }
  std::uint32_t generation() const { return generation_.load(std::memory_order_relaxed); }

 private:
  std::atomic<double> tempo_{0.0};
  std::atomic<double> position_{0.0};
  std::atomic<std::uint32_t> flags_{0};
  std::atomic<std::int32_t> numerator_{0};
  std::atomic<std::int32_t> denominator_{0};
  std::atomic<std::uint32_t> generation_{0};
};

class EngineTaps {
 public:
  static constexpr std::size_t kMaxTaps = 32;

  // The first kMaxTaps names, each with the value 0.
  explicit EngineTaps(std::vector<std::string> names = {});
  static std::shared_ptr<EngineTaps> create(std::vector<std::string> names = {}) {
    return std::make_shared<EngineTaps>(std::move(names));
  }

  const std::vector<std::string>& names() const { return names_; }
  std::size_t size() const { return names_.size(); }
  // Index out of range reads 0 and writes nothing.
  float value(std::size_t i) const;
  void set_value(std::size_t i, float v);

 private:
  std::vector<std::string> names_;
  std::unique_ptr<std::atomic<float>[]> values_;
};

}  // namespace kivel::runtime
