/*
 * Publishes the latest output level of audio units so that another part of the program can read it
 * while audio runs. ModScope asks a ModValueBank for the cell under a key and returns it with the
 * bank's enabled flag; a ModTap takes that handle, wraps a unit and writes the first output
 * channel into the cell. The bank's mutex guards only its map, so taps write without locking. The
 * flag starts off, and cells receive nothing until set_enabled(true).
 */
#include "kivel/dsp_exec/mod_value.hpp"

#include <algorithm>
#include <bit>

namespace kivel::dsp_exec {

namespace an = kivel::audio_node;

namespace {

// The per-sample path stores on the first tick and then on every 16th.
constexpr std::uint8_t kTickInterval = 16;

// Masking the sign bit lets one compare reject both infinities and every NaN: negative infinity,
// 0xFF800000, becomes 0x7F800000 and fails the test.
bool finite_bits(std::uint32_t bits) { return (bits & 0x7FFFFFFFu) < 0x7F800000u; }

}  // namespace

std::strong_ordering operator<=>(const ModTarget& a, const ModTarget& b) {
  if (auto c = a.kind <=> b.kind; c != 0) return c;
  // std::string compares through char_traits<char>, which orders bytes as unsigned char.
  return a.name.compare(b.name) <=> 0;
}

// This order sorts the bank's map, so snapshot lists readings by scope, then node number, then
// target.
std::strong_ordering operator<=>(const ModKey& a, const ModKey& b) {
  if (auto c = a.scope.compare(b.scope) <=> 0; c != 0) return c;
  if (auto c = a.node_id <=> b.node_id; c != 0) return c;
  return a.target <=> b.target;
}

float ModCell::value() const { return std::bit_cast<float>(bits()); }

// ---------------------------------------------------------------------------------------------
// ModValueBank

ModValueBank::ModValueBank() : enabled_(std::make_shared<std::atomic<bool>>(false)) {}

// Handles share this flag, so the switch reaches taps that already exist. Relaxed order is enough
// because the flag publishes no other data.
void ModValueBank::set_enabled(bool on) { enabled_->store(on, std::memory_order_relaxed); }

bool ModValueBank::enabled() const { return enabled_->load(std::memory_order_relaxed); }

// Taps keep their own share of a cell, so they can still write after this, but snapshot no longer
// sees those cells. Registering the same key again makes a new one.
void ModValueBank::clear() {
  std::map<ModKey, ModCellPtr> old;
  {
    std::lock_guard lock(mutex_);
    old.swap(cells_);
  }
  // `old` drops the bank's shares outside the lock.
}

// Registering a key twice gives the same cell, so both handles write to one value.
ModCellPtr ModValueBank::cell_for(const ModKey& key) {
  std::lock_guard lock(mutex_);
  auto it = cells_.find(key);
  if (it == cells_.end()) it = cells_.emplace(key, std::make_shared<ModCell>()).first;
  return it->second;
}

std::vector<ModValueReading> ModValueBank::snapshot() {
  std::lock_guard lock(mutex_);
  std::vector<ModValueReading> readings;
  for (const auto& [key, cell] : cells_) {
    // Loaded once, so the value tested is the value reported even if a tap writes in between.
    const std::uint32_t bits = cell->bits();
    if (!finite_bits(bits)) continue;
    readings.push_back({key.scope, key.target, key.node_id, std::bit_cast<float>(bits)});
  }
  return readings;
}

// ---------------------------------------------------------------------------------------------
// ModScope

ModScope::ModScope(std::shared_ptr<ModValueBank> bank, std::string scope)
    : bank_(bank ? std::move(bank) : std::make_shared<ModValueBank>()), scope_(std::move(scope)) {}

ModHandle ModScope::register_node(std::uint32_t node) const {
  return {bank_->cell_for({scope_, node, ModTarget::output()}), bank_->enabled_flag()};
}

ModHandle ModScope::register_arg(std::uint32_t node, std::string name) const {
  return {bank_->cell_for({scope_, node, ModTarget::arg(std::move(name))}), bank_->enabled_flag()};
}

// ---------------------------------------------------------------------------------------------
// ModTap

std::expected<std::unique_ptr<ModTap>, ExecError> ModTap::create(ModHandle handle, an::UnitPtr unit) {
  // Checked before construction because the constructor reads the channel counts through the unit.
  if (!unit) return std::unexpected(ExecError{ExecError::Kind::NullUnit, kNoStep});
  if (!handle.cell || !handle.enabled) return std::unexpected(ExecError{ExecError::Kind::MissingCell});
  return std::unique_ptr<ModTap>(new ModTap(std::move(unit), std::move(handle), false, 0.0f, 1.0f));
}

std::expected<std::unique_ptr<ModTap>, ExecError> ModTap::normalised(ModHandle handle, an::UnitPtr unit, float lo,
                                                                    float hi) {
  if (!unit) return std::unexpected(ExecError{ExecError::Kind::NullUnit, kNoStep});
  if (!handle.cell || !handle.enabled) return std::unexpected(ExecError{ExecError::Kind::MissingCell});
  // With lo 20 and hi 220 this is 0.005, so a sample of 70 is stored as 0.25. If hi equals lo the
  // factor is infinite, every scaled value is infinite or NaN, and store drops it.
  const float inverse_range = 1.0f / (hi - lo);
  return std::unique_ptr<ModTap>(new ModTap(std::move(unit), std::move(handle), true, lo, inverse_range));
}

// The base is initialised first, so the counts are read before inner is moved from.
ModTap::ModTap(an::UnitPtr inner, ModHandle handle, bool normalise, float lo, float inverse_range)
    : UnitImpl(inner->inputs(), inner->outputs()),
      inner_(std::move(inner)),
      cell_(std::move(handle.cell)),
      enabled_(std::move(handle.enabled)),
      normalise_(normalise),
      lo_(lo),
      inverse_range_(inverse_range) {}

// The inner unit is cloned but the cell and flag are shared, so a copy reports into the same cell
// as its source.
ModTap::ModTap(const ModTap& other)
    : UnitImpl(other),
      inner_(other.inner_->clone()),
      cell_(other.cell_),
      enabled_(other.enabled_),
      normalise_(other.normalise_),
      lo_(other.lo_),
      inverse_range_(other.inverse_range_),
      countdown_(other.countdown_) {}

void ModTap::reset() {
  inner_->reset();
  // Makes the next tick store at once; the cell keeps its last value until then.
  countdown_ = 0;
}

void ModTap::route(std::span<const an::Signal> input, std::span<an::Signal> output) const {
  inner_->route(input, output);
}

std::uint64_t ModTap::ping(bool probe, std::uint64_t hash) { return inner_->ping(probe, AudioUnit::ping(probe, hash)); }

std::size_t ModTap::footprint() const { return inner_->footprint() + sizeof(ModTap); }

void ModTap::store(float v) {
  if (normalise_) v = (v - lo_) * inverse_range_;
  if (!enabled_->load(std::memory_order_relaxed)) return;
  // Must come before the clamp, which would turn NaN into 0 and positive infinity into 1.
  if (!finite_bits(std::bit_cast<std::uint32_t>(v))) return;
  const float w = std::min(1.0f, std::max(0.0f, v));
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(w);
  // A plain load and store: the value is only ever replaced whole, and an unchanged one is skipped.
  if (bits != cell_->bits()) cell_->store_bits(bits);
}

void ModTap::tick_frame(const float* input, float* output) {
  inner_->tick(std::span<const float>(input, inputs()), std::span<float>(output, outputs()));
  if (countdown_ > 0) {
    --countdown_;
    return;
  }
  // Fifteen ticks are skipped after each store, so stores fall on ticks 1, 17 and 33. The count
  // runs even while the flag is off.
  countdown_ = kTickInterval - 1;
  if (outputs() > 0) store(output[0]);
}

void ModTap::process_block(std::size_t size, an::BufferRef input, an::BufferMut output) {
  inner_->process(size, input, output);
  // One store per block, from its last sample, without touching the tick countdown.
  if (outputs() > 0 && output.channels() > 0) store(output.channel(0)[size - 1]);
}

}  // namespace kivel::dsp_exec
