#pragma once
// Live modulation values: where each modulator's phase and each modulated argument stands now,
// as a position from 0 to 1, for the faceplate to draw.
//
// A ModValueBank holds one ModCell per key (scope text, node id, target). A ModTap wraps the unit
// that produces the value and stores its output 0 into the cell from the audio thread: on the
// per-sample path on the first tick and every 16th after it, on the block path the block's last
// sample. A normalising tap maps lo .. hi to 0 .. 1 first; every stored value is clamped to
// 0 .. 1, and NaN or infinite values are never stored. A new cell holds NaN (no value yet) and
// stays out of snapshots until a tap stores into it.
//
// Threads: the bank's lock is taken only by clear and the registrations (compiling thread) and by
// snapshot (faceplate thread), never on the audio thread. The audio thread reads the enabled flag
// and loads and stores the cell word with plain atomic accesses.

#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kivel/audio_node/unit.hpp"
#include "kivel/dsp_exec/error.hpp"
#include "kivel/dsp_exec/meter.hpp"

namespace kivel::dsp_exec {

// What a value belongs to: a modulated argument of the node (by name), or the node's own output.
// Arguments order before the output, and by name among themselves (byte-wise).
struct ModTarget {
  enum class Kind : std::uint8_t { Arg, Output };
  Kind kind = Kind::Output;
  std::string name;  // Arg only

  static ModTarget arg(std::string name) { return {Kind::Arg, std::move(name)}; }
  static ModTarget output() { return {Kind::Output, {}}; }
  friend bool operator==(const ModTarget&, const ModTarget&) = default;
  friend std::strong_ordering operator<=>(const ModTarget& a, const ModTarget& b);
};

// Ordered by scope text (byte-wise, a prefix first), then node id, then target.
struct ModKey {
  std::string scope;
  std::uint32_t node_id = 0;
  ModTarget target;
  friend bool operator==(const ModKey&, const ModKey&) = default;
  friend std::strong_ordering operator<=>(const ModKey& a, const ModKey& b);
};

// One value as f32 bits; NaN (0x7FC00000) until first stored.
class ModCell {
 public:
  static constexpr std::uint32_t kEmptyBits = 0x7FC00000u;
  float value() const;
  std::uint32_t bits() const { return bits_.load(std::memory_order_relaxed); }
  void store_bits(std::uint32_t bits) { bits_.store(bits, std::memory_order_relaxed); }

 private:
  std::atomic<std::uint32_t> bits_{kEmptyBits};
};

using ModCellPtr = std::shared_ptr<ModCell>;

// What a registration hands to the unit builder: the cell and the bank's enabled flag.
struct ModHandle {
  ModCellPtr cell;
  EnabledFlag enabled;
};

struct ModValueReading {
  std::string scope;
  ModTarget target;
  std::uint32_t node_id = 0;
  float value = 0.0f;
};

class ModValueBank {
 public:
  ModValueBank();
  ModValueBank(const ModValueBank&) = delete;
  ModValueBank& operator=(const ModValueBank&) = delete;

  void set_enabled(bool on);
  bool enabled() const;
  const EnabledFlag& enabled_flag() const { return enabled_; }
  // Drops every key; cells live on while taps hold them. The enabled flag is kept.
  void clear();
  // The cell of the key, created (holding NaN) when missing.
  ModCellPtr cell_for(const ModKey& key);
  // Finite values only, in key order.
  std::vector<ModValueReading> snapshot();

 private:
  EnabledFlag enabled_;
  std::mutex mutex_;
  std::map<ModKey, ModCellPtr> cells_;
};

// The bank plus the scope text (the id of the spec node whose graph is being compiled).
class ModScope {
 public:
  // A null bank gets a private one, so a scope is always usable.
  ModScope(std::shared_ptr<ModValueBank> bank, std::string scope);

  const std::string& scope() const { return scope_; }
  const std::shared_ptr<ModValueBank>& bank() const { return bank_; }
  // The cell of (scope, node, output).
  ModHandle register_node(std::uint32_t node) const;
  // The cell of (scope, node, argument `name`).
  ModHandle register_arg(std::uint32_t node, std::string name) const;

 private:
  std::shared_ptr<ModValueBank> bank_;
  std::string scope_;
};

class ModTap final : public audio_node::UnitImpl<ModTap> {
 public:
  static constexpr std::uint64_t kId = 0x9EDA15B1ACE5E11F;

  // A plain tap: stores output 0 clamped to 0 .. 1. Refuses a null unit or a handle without a cell.
  static std::expected<std::unique_ptr<ModTap>, ExecError> create(ModHandle handle, audio_node::UnitPtr unit);
  // A normalising tap: stores (v - lo) / (hi - lo), clamped to 0 .. 1 (1 / (hi - lo) taken in f32).
  static std::expected<std::unique_ptr<ModTap>, ExecError> normalised(ModHandle handle, audio_node::UnitPtr unit,
                                                                      float lo, float hi);

  ModTap(const ModTap& other);
  ModTap& operator=(const ModTap&) = delete;

  std::uint64_t id() const override { return kId; }
  void reset() override;
  void set_sample_rate(double sample_rate) override { inner_->set_sample_rate(sample_rate); }
  void set(const audio_node::Setting& setting) override { inner_->set(setting); }
  void allocate() override { inner_->allocate(); }
  void prepare(double sample_rate) override {
    inner_->prepare(sample_rate);
    countdown_ = 0;
  }
  std::uint64_t hash_and_prepare(std::uint64_t hash, double sample_rate) override {
    const std::uint64_t h = inner_->hash_and_prepare(AudioUnit::ping(false, hash), sample_rate);
    countdown_ = 0;
    return h;
  }
  void route(std::span<const audio_node::Signal> input, std::span<audio_node::Signal> output) const override;
  std::uint64_t ping(bool probe, std::uint64_t hash) override;
  std::size_t footprint() const override;

  const ModCellPtr& cell() const { return cell_; }
  const audio_node::AudioUnit& inner() const { return *inner_; }

 protected:
  void tick_frame(const float* input, float* output) override;
  void process_block(std::size_t size, audio_node::BufferRef input, audio_node::BufferMut output) override;

 private:
  ModTap(audio_node::UnitPtr inner, ModHandle handle, bool normalise, float lo, float inverse_range);
  void store(float v);

  audio_node::UnitPtr inner_;
  ModCellPtr cell_;
  EnabledFlag enabled_;
  bool normalise_;
  float lo_;
  float inverse_range_;
  std::uint8_t countdown_ = 0;
};

}  // namespace kivel::dsp_exec
