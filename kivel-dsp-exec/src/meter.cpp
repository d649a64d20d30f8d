/*
 * Measures the level of audio units and collects the results per node. MeterScope::wrap puts a
 * MeteredUnit around a unit and ties it to a cell of the bank; the wrapper runs the inner unit
 * first, then publishes the output's peak and flags into that cell with atomics, taking no lock.
 * The bank finds cells through an index from (scope number, node id) to a position in entries_, so
 * index, entries and scope tables must change together under its mutex. Each snapshot reads the
 * peaks and lets them decay, so how often it is called sets how fast a meter falls.
 */
#include "kivel/dsp_exec/meter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <functional>
#include <unordered_map>

namespace kivel::dsp_exec {

namespace an = kivel::audio_node;

namespace {

constexpr float kSnapshotDecay = 0.72f;

// Classifies one sample into the local peak and flags of a metering pass.
inline void classify(float x, float& peak, std::uint8_t& flags) {
  // NaN must be tested first: it fails both comparisons below and would end in the last branch
  // without a flag. Infinities set a flag but stay out of the peak, which therefore remains
  // finite.
  if (std::isnan(x)) {
    flags |= kMeterFlagNan;
  } else if (x >= INFINITY) {
    flags |= kMeterFlagPosInf;
  } else if (x <= -INFINITY) {
    flags |= kMeterFlagNegInf;
  } else {
    peak = std::max(peak, std::fabs(x));
  }
}

}  // namespace

std::size_t MeterKeyHash::operator()(const MeterKey& key) const {
  return std::hash<std::string>{}(key.scope) ^ (std::hash<std::uint32_t>{}(key.node_id) * 0x9E3779B97F4A7C15ull);
}

// ---------------------------------------------------------------------------------------------
// MeterCell

float MeterCell::peak() const { return std::bit_cast<float>(peak_bits_.load(std::memory_order_relaxed)); }

void MeterCell::publish(float peak, std::uint8_t flags) {
  if (peak > 0.0f) {
    // For values >= 0 the larger bit pattern, compared as unsigned, is the larger number.
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(peak);
    std::uint32_t current = peak_bits_.load(std::memory_order_relaxed);
    // A failed exchange reloads current, so the loop ends either when this peak is stored or when
    // another thread has published one at least as large.
    while (bits > current && !peak_bits_.compare_exchange_weak(current, bits, std::memory_order_relaxed)) {
    }
  }
  if (flags != 0) flags_.fetch_or(flags, std::memory_order_relaxed);
}

float MeterCell::read_and_decay() {
  // A load then a store, not a read-modify-write: a rise published in between is overwritten by
  // the decayed value, which the next block corrects.
  const float peak = std::bit_cast<float>(peak_bits_.load(std::memory_order_relaxed));
  // A peak of 1.0 with no new signal reads 1.0, then 0.72, then about 0.518 on successive calls.
  if (peak > 0.0f) peak_bits_.store(std::bit_cast<std::uint32_t>(peak * kSnapshotDecay), std::memory_order_relaxed);
  return peak;
}

// ---------------------------------------------------------------------------------------------
// NodeMeterBank

NodeMeterBank::NodeMeterBank() : enabled_(std::make_shared<std::atomic<bool>>(false)) {}

void NodeMeterBank::set_enabled(bool on) { enabled_->store(on, std::memory_order_relaxed); }

bool NodeMeterBank::enabled() const { return enabled_->load(std::memory_order_relaxed); }

// All four tables go together: index_ holds positions in entries_, and entries hold positions in
// scopes_. The current chunk and its fill count stay, so cells made later never reuse one that a
// unit still holds.
void NodeMeterBank::clear() {
  std::lock_guard lock(mutex_);
  index_.clear();
  entries_.clear();
  scope_numbers_.clear();
  scopes_.clear();
}

std::uint32_t NodeMeterBank::scope_number(std::string_view scope) {
  // Keys come in runs of one scope (one graph compile at a time): try the latest first.
  if (!scopes_.empty() && scopes_.back() == scope) return static_cast<std::uint32_t>(scopes_.size() - 1);
  // A scope's number is its position in scopes_, which snapshot uses to get the text back, so both
  // containers must grow in step.
  auto [it, added] = scope_numbers_.try_emplace(std::string(scope), static_cast<std::uint32_t>(scopes_.size()));
  if (added) scopes_.emplace_back(scope);
  return it->second;
}

MeterCellPtr NodeMeterBank::new_cell() {
  if (chunk_used_ == kCellsPerChunk) {
    chunk_ = std::make_shared<std::array<MeterCell, kCellsPerChunk>>();
    chunk_used_ = 0;
  }
  // A share of the chunk: the chunk lives while any of its cells is held.
  return MeterCellPtr(chunk_, &(*chunk_)[chunk_used_++]);
}

std::size_t NodeMeterBank::KeyIndex::home(std::uint64_t key) const {
  // Fibonacci hashing: the ids of one scope count up, and the multiply spreads them over the table.
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
}

void NodeMeterBank::KeyIndex::grow() {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<std::size_t>(64, 2 * old.size()), Slot{});
  // The home slot depends on the table size, so every key is placed anew. The old keys are
  // distinct, so looking for an empty slot is enough.
  for (const Slot& s : old) {
    if (s.value == kEmpty) continue;
    std::size_t at = home(s.key);
    while (slots_[at].value != kEmpty) at = (at + 1) & (slots_.size() - 1);
    slots_[at] = s;
  }
}

std::pair<std::uint32_t, bool> NodeMeterBank::KeyIndex::try_emplace(std::uint64_t key, std::uint32_t next) {
  // At most half full, so a probe run stays short.
  if (2 * (size_ + 1) > slots_.size()) grow();
  std::size_t at = home(key);
  while (slots_[at].value != kEmpty) {
    if (slots_[at].key == key) return {slots_[at].value, false};
    at = (at + 1) & (slots_.size() - 1);
  }
  slots_[at] = Slot{key, next};
  ++size_;
  return {next, true};
}

void NodeMeterBank::KeyIndex::clear() {
  slots_.clear();
  size_ = 0;
}

// The caller must hold mutex_. A new key is indexed under the current size of entries_, so the
// push_back below has to follow before anything else is appended.
MeterCellPtr NodeMeterBank::cell_for_locked(std::string_view scope, std::uint32_t node_id) {
  const std::uint32_t number = scope_number(scope);
  auto [at, added] = index_.try_emplace(index_key(number, node_id), static_cast<std::uint32_t>(entries_.size()));
  if (!added) return entries_[at].cell;
  MeterCellPtr cell = new_cell();
  entries_.push_back({number, node_id, cell});
  return cell;
}

MeterCellPtr NodeMeterBank::cell_for(const MeterKey& key) {
  std::lock_guard lock(mutex_);
  return cell_for_locked(key.scope, key.node_id);
}

void NodeMeterBank::alias_locked(std::string_view scope_a, std::uint32_t a, std::string_view scope_b,
                                 std::uint32_t b) {
  // Must come before entries_.size() is read below, because it may append an entry for b and shift
  // the position a will get.
  MeterCellPtr cell = cell_for_locked(scope_b, b);
  const std::uint32_t number = scope_number(scope_a);
  const bool added = index_.try_emplace(index_key(number, a), static_cast<std::uint32_t>(entries_.size())).second;
  // A key that already has a cell keeps it; the alias takes effect only if a was not registered
  // before.
  if (!added) return;
  entries_.push_back({number, a, std::move(cell)});
}

void NodeMeterBank::alias(const MeterKey& a, const MeterKey& b) {
  std::lock_guard lock(mutex_);
  alias_locked(a.scope, a.node_id, b.scope, b.node_id);
}

std::vector<MeterReading> NodeMeterBank::snapshot() {
  std::lock_guard lock(mutex_);
  // Aliased entries share a cell, and reading it decays it. Remembering the first result gives
  // them all the same reading; otherwise a second alias of a cell at 1.0 would show 0.72.
  std::unordered_map<const MeterCell*, std::pair<float, std::uint8_t>> seen;
  std::vector<MeterReading> readings;
  readings.reserve(entries_.size());
  for (const Entry& entry : entries_) {
    const MeterCell* cell = entry.cell.get();
    auto it = seen.find(cell);
    if (it == seen.end()) {
      const std::uint8_t flags = entry.cell->flags();
      const float peak = entry.cell->read_and_decay();
      it = seen.emplace(cell, std::pair{peak, flags}).first;
    }
    readings.push_back({scopes_[entry.scope], entry.node_id, it->second.first, it->second.second});
  }
  return readings;
}

// ---------------------------------------------------------------------------------------------
// MeterScope

MeterScope::MeterScope(std::shared_ptr<NodeMeterBank> bank, std::string scope)
    : bank_(bank ? std::move(bank) : std::make_shared<NodeMeterBank>()), scope_(std::move(scope)) {}

void MeterScope::alias(std::uint32_t a, std::uint32_t b) const {
  std::lock_guard lock(bank_->mutex_);
  bank_->alias_locked(scope_, a, scope_, b);
}

std::expected<std::unique_ptr<MeteredUnit>, ExecError> MeterScope::wrap(std::uint32_t node, an::UnitPtr unit) const {
  // Checked here because the MeteredUnit constructor reads the channel counts through the pointer.
  if (!unit) return std::unexpected(ExecError{ExecError::Kind::NullUnit, kNoStep});
  MeterCellPtr cell;
  {
    std::lock_guard lock(bank_->mutex_);
    // Wrapping the same node again returns the same cell, so both units feed one meter.
    cell = bank_->cell_for_locked(scope_, node);
  }
  return std::make_unique<MeteredUnit>(std::move(unit), std::move(cell), bank_->enabled_flag());
}

// ---------------------------------------------------------------------------------------------
// MeteredUnit

MeteredUnit::MeteredUnit(an::UnitPtr inner, MeterCellPtr cell, EnabledFlag enabled)
    : UnitImpl(inner->inputs(), inner->outputs()),
      inner_(std::move(inner)),
      cell_(std::move(cell)),
      enabled_(std::move(enabled)) {}

MeteredUnit::MeteredUnit(const MeteredUnit& other)
    : UnitImpl(other), inner_(other.inner_->clone()), cell_(other.cell_), enabled_(other.enabled_) {}

void MeteredUnit::route(std::span<const an::Signal> input, std::span<an::Signal> output) const {
  inner_->route(input, output);
}

std::uint64_t MeteredUnit::ping(bool probe, std::uint64_t hash) {
  return inner_->ping(probe, AudioUnit::ping(probe, hash));
}

std::size_t MeteredUnit::footprint() const { return inner_->footprint() + sizeof(MeteredUnit); }

void MeteredUnit::tick_frame(const float* input, float* output) {
  const std::size_t outputs = this->outputs();
  inner_->tick(std::span<const float>(input, inputs()), std::span<float>(output, outputs));
  if (outputs == 0 || !enabled_->load(std::memory_order_relaxed)) return;
  float peak = 0.0f;
  std::uint8_t flags = 0;
  // A single tick checks every output channel, while meter_block samples channel 0 only.
  for (std::size_t o = 0; o < outputs; ++o) classify(output[o], peak, flags);
  cell_->publish(peak, flags);
}

void MeteredUnit::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  inner_->process(size, input, output);
  meter_block(size, output);
}

void MeteredUnit::rest_process(std::size_t size, an::BufferRef input, an::BufferMut output, bool heard) {
  // With too few channels for the unit, the call goes through process instead of handing the
  // buffers straight to the inner unit.
  if (input.channels() < inputs() || output.channels() < outputs()) {
    process(size, input, output);
    return;
  }
  size = std::min(size, an::kMaxBlock);
  if (size == 0) return;
  inner_->rest_process(size, input, output, heard);
  // An output nobody hears is not metered, so the cell keeps its value until a snapshot decays it.
  if (heard) meter_block(size, output);
}

void MeteredUnit::process_group_block(std::span<an::AudioUnit* const> units, std::size_t size,
                                      std::span<const an::BufferRef> inputs, std::span<const an::BufferMut> outputs) {
  std::array<an::AudioUnit*, kMaxGroup> inner{};
  // Unwrapping lets the inner units run as one group. The cast requires every unit to be a
  // MeteredUnit, and the array allows at most kMaxGroup of them.
  for (std::size_t i = 0; i < units.size(); ++i) inner[i] = static_cast<MeteredUnit*>(units[i])->inner_.get();
  process_group(std::span(inner.data(), units.size()), size, inputs, outputs);
  for (std::size_t i = 0; i < units.size(); ++i) static_cast<MeteredUnit*>(units[i])->meter_block(size, outputs[i]);
}

void MeteredUnit::meter_block(std::size_t size, an::BufferMut output) {
  if (outputs() == 0 || output.channels() == 0 || !enabled_->load(std::memory_order_relaxed)) return;
  // Sparse on purpose: five samples of channel 0 keep metering cheap whatever the channel count.
  const float* y = output.channel(0);
  float peak = 0.0f;
  std::uint8_t flags = 0;
  for (std::size_t s = 0; s < size; s += 16) classify(y[s], peak, flags);
  // Needs size >= 1. For a block of 64 the loop reads samples 0, 16, 32 and 48, and this adds 63;
  // in a block of 1, sample 0 is read twice, which changes nothing.
  classify(y[size - 1], peak, flags);
  cell_->publish(peak, flags);
}

}  // namespace kivel::dsp_exec
