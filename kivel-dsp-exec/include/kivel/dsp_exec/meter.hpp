#pragma once
// Node meters: how loud each leaf node's output is and whether it produced NaN or infinities.
//
// A NodeMeterBank holds one MeterCell per metered key (scope text, node id). The graph compiler
// wraps each leaf's finished unit with MeterScope::wrap; the MeteredUnit raises its cell's peak
// and sets its flags from the audio thread. The faceplate reads the bank with snapshot once per
// frame, which also lets every peak decay by 0.72.
//
// Threads: the bank's lock is taken only by clear, alias and wrap (compiling thread) and by
// snapshot (faceplate thread), never on the audio thread. The audio thread touches only the cells
// (atomic maximum of the peak bits, atomic OR of the flags) and reads the shared enabled flag.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <array>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_exec/error.hpp"

namespace kivel::dsp_exec {

// Shared on/off switch of a bank; every unit that writes the bank holds a reference.
using EnabledFlag = std::shared_ptr<std::atomic<bool>>;

inline constexpr std::uint8_t kMeterFlagNan = 1;
inline constexpr std::uint8_t kMeterFlagPosInf = 2;
inline constexpr std::uint8_t kMeterFlagNegInf = 4;

struct MeterKey {
  std::string scope;
  std::uint32_t node_id = 0;
  friend bool operator==(const MeterKey&, const MeterKey&) = default;
};

struct MeterKeyHash {
  std::size_t operator()(const MeterKey& key) const;
};

// One meter: a peak (>= 0, as f32 bits) that only the snapshot lowers, and sticky flags.
class MeterCell {
 public:
  float peak() const;
  std::uint8_t flags() const { return flags_.load(std::memory_order_relaxed); }
  // Audio thread: raises the peak to at least `peak` and ORs in `flags`. Lock-free.
  void publish(float peak, std::uint8_t flags);
  // Snapshot: reads the peak, stores peak * 0.72 back when it is above 0, returns the read value.
  float read_and_decay();

 private:
  static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
  std::atomic<std::uint32_t> peak_bits_{0};
  std::atomic<std::uint8_t> flags_{0};
};

using MeterCellPtr = std::shared_ptr<MeterCell>;

struct MeterReading {
  std::string scope;
  std::uint32_t node_id = 0;
  float peak = 0.0f;
  std::uint8_t flags = 0;
};

class MeteredUnit;

class NodeMeterBank {
 public:
  NodeMeterBank();
  NodeMeterBank(const NodeMeterBank&) = delete;
  NodeMeterBank& operator=(const NodeMeterBank&) = delete;

  void set_enabled(bool on);
  bool enabled() const;
  const EnabledFlag& enabled_flag() const { return enabled_; }
  // Drops every key; cells live on while units hold them. The enabled flag is kept.
  void clear();
  // Makes key a read the cell of key b (creating b's cell when missing); a key that already has
  // a cell keeps it.
  void alias(const MeterKey& a, const MeterKey& b);
  // The cell of the key, created and listed when missing.
  MeterCellPtr cell_for(const MeterKey& key);
  // One reading per listed key in insertion order; each distinct cell decays once.
  std::vector<MeterReading> snapshot();

 private:
  friend class MeterScope;
  // Keys are held as (scope number, node id): one copy of each scope text, however many keys.
  struct Entry {
    std::uint32_t scope = 0;
    std::uint32_t node_id = 0;
    MeterCellPtr cell;
  };
  // Cells are made this many at a time, each handed out as a share of its chunk.
  static constexpr std::size_t kCellsPerChunk = 64;

  void alias_locked(std::string_view scope_a, std::uint32_t a, std::string_view scope_b, std::uint32_t b);
  MeterCellPtr cell_for_locked(std::string_view scope, std::uint32_t node_id);
  std::uint32_t scope_number(std::string_view scope);
  static std::uint64_t index_key(std::uint32_t scope, std::uint32_t node_id) {
    return (std::uint64_t{scope} << 32) | node_id;
  }
  MeterCellPtr new_cell();

  // Positions in entries_ by key, open addressing in one block: a large graph's keys make no
  // allocation each, and dropping the bank frees one block rather than a node per key.
  class KeyIndex {
   public:
    // The position held for `key`, or `next` stored for it when it had none; true when new.
    std::pair<std::uint32_t, bool> try_emplace(std::uint64_t key, std::uint32_t next);
    void clear();

   private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;
    struct Slot {
      std::uint64_t key = 0;
      std::uint32_t value = kEmpty;
    };
    std::size_t home(std::uint64_t key) const;
    void grow();
    std::vector<Slot> slots_;
    std::size_t size_ = 0;
  };

  EnabledFlag enabled_;
  std::mutex mutex_;
  std::vector<std::string> scopes_;
  std::unordered_map<std::string, std::uint32_t> scope_numbers_;
  std::vector<Entry> entries_;
  KeyIndex index_;  // -> position in entries_
  std::shared_ptr<std::array<MeterCell, kCellsPerChunk>> chunk_;
  std::size_t chunk_used_ = kCellsPerChunk;
};

// The bank plus the scope text (the id of the spec node whose graph is being compiled).
class MeterScope {
 public:
  // A null bank gets a private one, so a scope is always usable.
  MeterScope(std::shared_ptr<NodeMeterBank> bank, std::string scope);

  const std::string& scope() const { return scope_; }
  const std::shared_ptr<NodeMeterBank>& bank() const { return bank_; }
  // Node a shows the meter of node b.
  void alias(std::uint32_t a, std::uint32_t b) const;
  // Wraps the unit so that it meters into the cell of (scope, node). A null unit is refused.
  std::expected<std::unique_ptr<MeteredUnit>, ExecError> wrap(std::uint32_t node,
                                                              audio_node::UnitPtr unit) const;

 private:
  std::shared_ptr<NodeMeterBank> bank_;
  std::string scope_;
};

// A unit that runs another and meters its output. tick looks at every output sample; process
// looks only at channel 0, samples 0, 16, 32 and 48 (those below size) and sample size - 1.
class MeteredUnit final : public audio_node::UnitImpl<MeteredUnit> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B1ACE5E11E;

  // The inner unit must not be null (MeterScope::wrap checks).
  MeteredUnit(audio_node::UnitPtr inner, MeterCellPtr cell, EnabledFlag enabled);
  MeteredUnit(const MeteredUnit& other);
  MeteredUnit& operator=(const MeteredUnit&) = delete;

  std::uint64_t id() const override { return kId; }
  void reset() override { inner_->reset(); }
  void set_sample_rate(double sample_rate) override { inner_->set_sample_rate(sample_rate); }
  void set(const audio_node::Setting& setting) override { inner_->set(setting); }
  void allocate() override { inner_->allocate(); }
  void prepare(double sample_rate) override { inner_->prepare(sample_rate); }
  std::uint64_t hash_and_prepare(std::uint64_t hash, double sample_rate) override {
    return inner_->hash_and_prepare(AudioUnit::ping(false, hash), sample_rate);
  }
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  std::size_t footprint() const override;
  // Idle skipping is the inner unit's; a passed-over block meters only outputs it wrote.
  bool rest_plan(std::span<const audio_node::Held> input, std::span<audio_node::Held> output) override {
    return inner_->rest_plan(input, output);
  }
  void rest_skip(std::size_t size) override { inner_->rest_skip(size); }
  void rest_clocks(audio_node::RestClocks& clocks) override { inner_->rest_clocks(clocks); }
  void rest_process(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output, bool heard) override;

  const MeterCellPtr& cell() const { return cell_; }
  const audio_node::AudioUnit& inner() const { return *inner_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;
  // The inner units as one group, then each one's meter.
  void process_group_block(std::span<audio_node::AudioUnit* const> units, std::size_t size,
                           std::span<const audio_node::BufferRef> inputs,
                           std::span<const audio_node::BufferMut> outputs) override;

 private:
  void meter_block(std::size_t size, audio_node::BufferMut output);
  audio_node::UnitPtr inner_;
  MeterCellPtr cell_;
  EnabledFlag enabled_;
};

}  // namespace kivel::dsp_exec
