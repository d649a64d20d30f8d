/*
 * Gathers audio load figures for registered instances and turns them into samples, snapshots and
 * log events. record_block adds to relaxed atomics in a TelemetryCell without taking a lock; tick
 * drains the cells into bounded histories, and lookup copies those histories out under the same
 * mutex. TelemetryWatcher::cycle calls tick and decides what is worth logging, while
 * TelemetryWatcherThread repeats cycle on a background thread until stop. Because tick zeroes the
 * counters it reads, two callers ticking one registry would split the figures between them.
 */
#include "kivel/observability/telemetry.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <limits>

#include "kivel/observability/observability.hpp"
#include "kivel/platform/platform.hpp"

namespace kivel::observability {

namespace {

// With the sign bit cleared, float bits sort as unsigned integers in the same order as the
// magnitudes: -0.5 gives 0x3F000000, below 0x3F800000 for 1.0. That lets raise_bits keep a maximum
// with integer compares. A NaN sorts above infinity, so it stays in the cell until the next tick.
std::uint32_t abs_bits(float v) noexcept { return std::bit_cast<std::uint32_t>(v) & 0x7FFFFFFFu; }

// Raises the stored sign-cleared float bits to `bits` when larger.
void raise_bits(std::atomic<std::uint32_t>& cell, std::uint32_t bits) noexcept {
  std::uint32_t seen = cell.load(std::memory_order_relaxed);
  // A failed exchange reloads `seen`, so the loop ends as soon as another thread has stored a
  // value at least as large.
  while (bits > seen && !cell.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
  }
}

float bits_float(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

}  // namespace

// Time the block lasts when played, in whole nanoseconds: 512 frames at 48000 Hz give 10666666.
// Zero means that no deadline is known.
std::uint64_t block_deadline_ns(std::uint32_t frames, double sample_rate) noexcept {
  // The negated test also turns away a NaN rate, which `sample_rate <= 0.0` would let through.
  if (!(sample_rate > 0.0)) return 0;
  const double ns = static_cast<double>(frames) * 1e9 / sample_rate;
  // The literal is 2^64. Casting a double that large to uint64_t is undefined, so such values are
  // clamped before the cast below.
  if (!(ns < 18446744073709551616.0)) return std::numeric_limits<std::uint64_t>::max();
  return ns > 0.0 ? static_cast<std::uint64_t>(ns) : 0;
}

// Each field is updated on its own, so a tick that runs in between may put parts of one block into
// two successive readings.
void TelemetryCell::record_block(std::uint64_t block_ns, std::uint32_t frames, double sample_rate,
                                 float output_peak, float output_dc, std::uint32_t active_voices) noexcept {
  constexpr auto relaxed = std::memory_order_relaxed;
  blocks.fetch_add(1, relaxed);
  busy_ns.fetch_add(block_ns, relaxed);
  std::uint64_t seen = max_block_ns.load(relaxed);
  while (block_ns > seen && !max_block_ns.compare_exchange_weak(seen, block_ns, relaxed)) {
  }
  const std::uint64_t deadline = block_deadline_ns(frames, sample_rate);
  // Stored, not summed: tick divides the mean block time by the deadline of the latest block.
  deadline_ns.store(deadline, relaxed);
  // An unknown deadline counts no xrun, and a block that takes exactly its deadline is still on
  // time.
  if (deadline != 0 && deadline < block_ns) xruns.fetch_add(1, relaxed);
  raise_bits(peak, abs_bits(output_peak));
  raise_bits(dc, abs_bits(output_dc));
  voices.store(active_voices, relaxed);
}

// State that may outlive the registry: release holds a temporary shared reference to it while it
// erases an entry. The mutex guards `entries` and their histories, but not the atomics inside the
// cells.
struct TelemetryHandle::Shared {
  struct Entry {
    std::string name;
    std::string kind;
    std::shared_ptr<TelemetryCell> cell;
    std::deque<TelemetrySample> history;
    // Set by a tick that found new blocks, so it stays empty until the instance has played.
    std::optional<TelemetryTime> last_tick;
  };
  mutable std::mutex mutex;
  std::vector<Entry> entries;
};

TelemetryHandle& TelemetryHandle::operator=(TelemetryHandle&& other) noexcept {
  if (this != &other) {
    // Must run before the moves, since it needs the old name_ and registry_ to find the entry
    // being given up.
    release();
    name_ = std::move(other.name_);
    cell_ = std::move(other.cell_);
    registry_ = std::move(other.registry_);
  }
  return *this;
}

TelemetryHandle::~TelemetryHandle() { release(); }

// Clearing registry_ first makes a second call return early. `shared` is declared before the lock,
// so the mutex is released before the list can be freed.
void TelemetryHandle::release() noexcept {
  auto shared = registry_.lock();
  registry_.reset();
  if (!shared) return;
  std::lock_guard lock(shared->mutex);
  std::erase_if(shared->entries, [&](const Shared::Entry& e) { return e.name == name_; });
}

TelemetryRegistry::TelemetryRegistry() : shared_(std::make_shared<TelemetryHandle::Shared>()) {}

TelemetryHandle TelemetryRegistry::register_instance(std::string name, std::string kind) {
  TelemetryHandle handle;
  // Copied here because `name` is moved into the entry below.
  handle.name_ = name;
  handle.cell_ = std::make_shared<TelemetryCell>();
  handle.registry_ = shared_;
  std::lock_guard lock(shared_->mutex);
  shared_->entries.push_back({std::move(name), std::move(kind), handle.cell_, {}, std::nullopt});
  return handle;
}

std::size_t TelemetryRegistry::size() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->entries.size();
}

// Returns a copy, so the caller can use the snapshot without the lock. An instance that has not
// played yet has an empty history and is not active.
std::optional<TelemetrySnapshot> TelemetryRegistry::lookup(std::string_view name, TelemetryTime now,
                                                           bool logging_on) const {
  std::lock_guard lock(shared_->mutex);
  for (const auto& e : shared_->entries) {
    if (e.name != name) continue;
    TelemetrySnapshot snap;
    snap.instance = e.name;
    snap.kind = e.kind;
    snap.history.assign(e.history.begin(), e.history.end());
    if (!snap.history.empty()) snap.latest = snap.history.back();
    for (const auto& s : snap.history) {
      snap.recent_xruns += s.xruns;
      if (!std::isnan(s.cpu_pct)) snap.max_cpu_pct = std::max(snap.max_cpu_pct, s.cpu_pct);
    }
    snap.logging_on = logging_on;
    snap.active = e.last_tick.has_value() &&
                  std::chrono::duration_cast<std::chrono::seconds>(now - *e.last_tick) < kTelemetryActiveWindow;
    return snap;
  }
  return std::nullopt;
}

// exchange(0) reads and clears in one step, so a count added meanwhile lands in this reading or
// the next and is not lost.
std::vector<TelemetryReading> TelemetryRegistry::tick(TelemetryTime now) {
  constexpr auto relaxed = std::memory_order_relaxed;
  std::vector<TelemetryReading> readings;
  std::lock_guard lock(shared_->mutex);
  for (auto& e : shared_->entries) {
    TelemetryCell& c = *e.cell;
    const std::uint64_t blocks = c.blocks.exchange(0, relaxed);
    const std::uint64_t busy = c.busy_ns.exchange(0, relaxed);
    const std::uint64_t max_block = c.max_block_ns.exchange(0, relaxed);
    const std::uint64_t xruns = c.xruns.exchange(0, relaxed);
    const std::uint32_t peak = c.peak.exchange(0, relaxed);
    const std::uint32_t dc = c.dc.exchange(0, relaxed);
    // The deadline and the voice count are latest values, not totals, so they are read without
    // being cleared.
    const std::uint64_t deadline = c.deadline_ns.load(relaxed);
    const std::uint32_t voices = c.voices.load(relaxed);
    const std::uint64_t resets = c.engine_resets.exchange(0, relaxed);
    // An idle instance gets no sample and keeps its old last_tick, which lets lookup report it as
    // inactive after a while.
    if (blocks == 0) continue;
    TelemetrySample s;
    s.xruns = xruns;
    // Mean block time as a share of the deadline: 100 blocks with 200000000 ns busy and a deadline
    // of 10000000 ns give 20 percent. An unknown deadline reads as 0.
    s.cpu_pct = deadline == 0 ? 0.0f
                              : static_cast<float>(static_cast<double>(busy) / static_cast<double>(blocks) /
                                                   static_cast<double>(deadline) * 100.0);
    s.peak = bits_float(peak);
    s.dc = bits_float(dc);
    s.voices = voices;
    s.max_block_ms = static_cast<float>(static_cast<double>(max_block) / 1e6);
    s.deadline_ms = static_cast<float>(static_cast<double>(deadline) / 1e6);
    // Making room before the push keeps the history within kTelemetryHistory samples.
    if (e.history.size() >= kTelemetryHistory) e.history.pop_front();
    e.history.push_back(s);
    e.last_tick = now;
    readings.push_back({e.name, e.kind, s, resets});
  }
  return readings;
}

TelemetryRegistry& process_telemetry() {
  // Freed with the library; handles dropped later find their registry gone and do nothing.
  static TelemetryRegistry registry;
  return registry;
}

TelemetryHandle register_telemetry(std::string name, std::string kind) {
  return process_telemetry().register_instance(std::move(name), std::move(kind));
}

std::optional<TelemetrySnapshot> lookup_telemetry(std::string_view name) {
  return process_telemetry().lookup(name, TelemetryClock::now(), diagnostics_enabled());
}

TelemetryWatcher::TelemetryWatcher(TelemetryRegistry& registry, LogSink sink)
    : registry_(registry), sink_(std::move(sink)) {}

// Ticks even with diagnostics off, so counters are drained and histories go on filling. Engine
// resets are reported before the diagnostics check and are not throttled.
void TelemetryWatcher::cycle(TelemetryTime now, bool diagnostics_on) {
  std::vector<TelemetryReading> readings = registry_.tick(now);
  const auto emit = [&](LogRecord record) {
    if (sink_) sink_(record);
    else log_event(record);
  };
  for (const auto& r : readings) {
    if (r.engine_resets == 0) continue;
    emit({Level::warn, "telemetry", "engine reset after non-finite output",
          {{"instance", r.name}, {"kind", r.kind}, {"resets", r.engine_resets}}});
  }
  if (!diagnostics_on) {
    // Forgetting the past means that playing instances are logged at once when diagnostics come
    // back on.
    throttle_.clear();
    return;
  }
  // Drops instances without a reading this time, so one that falls idle is logged immediately when
  // it plays again.
  std::erase_if(throttle_, [&](const auto& kv) {
    return std::none_of(readings.begin(), readings.end(), [&](const TelemetryReading& r) { return r.name == kv.first; });
  });
  for (const auto& r : readings) {
    const TelemetrySample& s = r.sample;
    // Bands keep small load changes quiet: 55 to 75 stays in level 1, while 79 to 81 moves to
    // level 2. Exactly 80 is still level 1.
    const int level = s.cpu_pct > 80.0f ? 2 : (s.cpu_pct > 50.0f ? 1 : 0);
    const bool audible = s.peak > 0.001f;
    const auto found = throttle_.find(r.name);
    // A reading is skipped when nothing notable changed and the last logged one is recent. An xrun
    // gets through regardless.
    if (found != throttle_.end() && s.xruns == 0 && found->second.level == level &&
        found->second.voices == s.voices && found->second.audible == audible &&
        std::chrono::duration_cast<std::chrono::seconds>(now - found->second.at) < kTelemetryThrottle) {
      continue;
    }
    // `at` is the time of the last logged reading, so a steady instance is logged again once
    // kTelemetryThrottle has passed.
    throttle_[r.name] = Throttle{now, s.voices, level, audible};
    emit({Level::info, "telemetry", "audio",
          {{"instance", r.name},
           {"kind", r.kind},
           {"voices", s.voices},
           {"peak", fmt::format("{:.3f}", s.peak)},
           {"dc", fmt::format("{:.5f}", s.dc)},
           {"cpu_pct", fmt::format("{:.1f}", s.cpu_pct)},
           {"max_block_ms", fmt::format("{:.3f}", s.max_block_ms)},
           {"deadline_ms", fmt::format("{:.3f}", s.deadline_ms)},
           {"xruns", s.xruns}}});
    if (s.cpu_pct > 80.0f || s.xruns > 0) {
      emit({Level::warn, "telemetry",
            "audio OVERLOADED \xE2\x80\x94 likely glitching (an offline render can't show this; check for "
            "global FX in the per-voice graph)",
            {{"instance", r.name}, {"cpu_pct", fmt::format("{:.1f}", s.cpu_pct)}, {"xruns", s.xruns}}});
    }
  }
}

// Returns true if a thread is already held, and then ignores the new options. The thread keeps a
// reference to `registry`, which must outlive it.
bool TelemetryWatcherThread::start(TelemetryRegistry& registry, WatcherOptions options) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) return true;
  if (!options.clock) options.clock = [] { return TelemetryClock::now(); };
  if (!options.diagnostics) options.diagnostics = [] { return diagnostics_enabled(); };
  if (!options.sleep) {
    options.sleep = [](std::stop_token stop) {
      // Locals are enough because nothing but the stop token or the timeout ends this wait. The
      // predicate is constantly false, so wait_for returns false in both cases and stop_requested
      // tells them apart.
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock l(m);
      // Answers false as soon as a stop is asked, true after a full period.
      return !cv.wait_for(l, stop, kTelemetryPeriod, [] { return false; }) && !stop.stop_requested();
    };
  }
  try {
    thread_ = std::jthread([&registry, opts = std::move(options)](std::stop_token stop) {
      platform::set_current_thread_name("kivel-telemetry");
      guarded_void([&] {
        TelemetryWatcher watcher(registry, opts.sink);
        // Sleeping comes first, so the first reading is taken after one full period. A custom
        // sleep has to return once a stop is requested, or stop would wait on it forever.
        while (opts.sleep(stop)) {
          if (stop.stop_requested()) break;
          watcher.cycle(opts.clock(), opts.diagnostics());
        }
      });
    });
  } catch (...) {
    // No watcher: readings are never taken and snapshots stay empty.
    return false;
  }
  return true;
}

// Joins with mutex_ held, so a concurrent start waits for the old thread to end. A callback run by
// the watcher must not call start, stop or running, as it would wait for that same mutex.
void TelemetryWatcherThread::stop() noexcept {
  std::lock_guard lock(mutex_);
  if (!thread_.joinable()) return;
  thread_.request_stop();
  thread_.join();
  thread_ = std::jthread();
}

bool TelemetryWatcherThread::running() const noexcept {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

namespace {
TelemetryWatcherThread& process_watcher() {
  static TelemetryWatcherThread watcher;
  return watcher;
}
}  // namespace

// Exceptions are swallowed, since one leaving a noexcept function would end the process.
void spawn_telemetry_watcher() noexcept {
  try {
    (void)process_watcher().start(process_telemetry());
  } catch (...) {
  }
}

// Harmless when nothing was started: stop finds no joinable thread and returns.
void stop_telemetry_watcher() noexcept { process_watcher().stop(); }

}  // namespace kivel::observability
