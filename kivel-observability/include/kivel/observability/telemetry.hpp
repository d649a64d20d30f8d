#pragma once
// Audio-health telemetry. The audio thread writes a live instance's counters into its
// TelemetryCell once per block (relaxed atomics and compare-and-swap maxima, nothing else); the
// watcher thread "kivel-telemetry" turns them into a reading every 2 s, keeps the last 15 per
// instance and, while the diagnostics switch is on, logs an "audio" line per instance (about
// every 30 s while nothing changes) and a warning when an instance is overloaded; a reset of an
// instance's engine after non-finite output is logged once, whatever the switch.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kivel/observability/log.hpp"

namespace kivel::observability {

using TelemetryClock = std::chrono::steady_clock;
using TelemetryTime = TelemetryClock::time_point;

inline constexpr std::size_t kTelemetryHistory = 15;
inline constexpr std::chrono::seconds kTelemetryPeriod{2};
inline constexpr std::chrono::seconds kTelemetryActiveWindow{5};
inline constexpr std::chrono::seconds kTelemetryThrottle{30};

struct TelemetryCell {
  std::atomic<std::uint64_t> blocks{0};
  std::atomic<std::uint64_t> busy_ns{0};
  std::atomic<std::uint64_t> max_block_ns{0};
  std::atomic<std::uint64_t> deadline_ns{0};
  std::atomic<std::uint64_t> xruns{0};
  std::atomic<std::uint32_t> peak{0};  // f32 bit pattern
  std::atomic<std::uint32_t> dc{0};    // f32 bit pattern
  std::atomic<std::uint32_t> voices{0};
  // Resets of the playing engine after runs of non-finite output, added by the audio thread.
  std::atomic<std::uint64_t> engine_resets{0};

  // One block's writes, on the audio thread: lock-free and allocation-free.
  void record_block(std::uint64_t block_ns, std::uint32_t frames, double sample_rate, float output_peak,
                    float output_dc, std::uint32_t active_voices) noexcept;
};

// The block's duration in nanoseconds, saturated to 64 bits; 0 when the rate is not positive.
[[nodiscard]] std::uint64_t block_deadline_ns(std::uint32_t frames, double sample_rate) noexcept;

struct TelemetrySample {
  std::uint64_t xruns = 0;
  float cpu_pct = 0.0f;
  float peak = 0.0f;
  float dc = 0.0f;
  std::uint32_t voices = 0;
  float max_block_ms = 0.0f;
  float deadline_ms = 0.0f;
  friend bool operator==(const TelemetrySample&, const TelemetrySample&) = default;
};

struct TelemetrySnapshot {
  std::optional<TelemetrySample> latest;
  std::string instance;
  std::string kind;
  std::vector<TelemetrySample> history;  // oldest first
  std::uint64_t recent_xruns = 0;
  float max_cpu_pct = 0.0f;
  bool logging_on = true;
  bool active = false;
};

// One reading of a watcher tick.
struct TelemetryReading {
  std::string name;
  std::string kind;
  TelemetrySample sample;
  std::uint64_t engine_resets = 0;  // since the last reading
};

class TelemetryRegistry;

// What registration returns; dropping it removes every entry of its name.
class TelemetryHandle {
public:
  TelemetryHandle() = default;
  TelemetryHandle(TelemetryHandle&&) noexcept = default;
  TelemetryHandle& operator=(TelemetryHandle&& other) noexcept;
  TelemetryHandle(const TelemetryHandle&) = delete;
  TelemetryHandle& operator=(const TelemetryHandle&) = delete;
  ~TelemetryHandle();

  [[nodiscard]] const std::string& name() const noexcept { return name_; }
  // The cell the audio processing writes; null for a default handle.
  [[nodiscard]] const std::shared_ptr<TelemetryCell>& cell() const noexcept { return cell_; }

private:
  friend class TelemetryRegistry;
  struct Shared;
  void release() noexcept;
  std::string name_;
  std::shared_ptr<TelemetryCell> cell_;
  std::weak_ptr<Shared> registry_;
};

// The list of registered instances, in registration order, behind one lock. Names are not unique.
class TelemetryRegistry {
public:
  TelemetryRegistry();
  TelemetryHandle register_instance(std::string name, std::string kind);
  // The first entry of that name; `logging_on` is the switch given.
  [[nodiscard]] std::optional<TelemetrySnapshot> lookup(std::string_view name, TelemetryTime now,
                                                        bool logging_on) const;
  // One watcher tick over every entry, in registry order.
  std::vector<TelemetryReading> tick(TelemetryTime now);
  [[nodiscard]] std::size_t size() const;

private:
  friend class TelemetryHandle;
  std::shared_ptr<TelemetryHandle::Shared> shared_;
};

// The process-wide registry.
TelemetryRegistry& process_telemetry();
TelemetryHandle register_telemetry(std::string name, std::string kind);
std::optional<TelemetrySnapshot> lookup_telemetry(std::string_view name);

// Where the watcher's lines go: the process log unless a test hands in its own.
using LogSink = std::function<void(const LogRecord&)>;

// The watcher's decision per cycle: ticks the registry, then (switch on) writes the throttled
// "audio" lines and the overload warnings. Its throttle table lives as long as the object.
class TelemetryWatcher {
public:
  explicit TelemetryWatcher(TelemetryRegistry& registry, LogSink sink = {});
  void cycle(TelemetryTime now, bool diagnostics_on);

private:
  struct Throttle {
    TelemetryTime at;
    std::uint32_t voices = 0;
    int level = 0;
    bool audible = false;
  };
  TelemetryRegistry& registry_;
  LogSink sink_;
  std::map<std::string, Throttle, std::less<>> throttle_;
};

// The watcher thread. `sleep` waits one period and answers false once a stop is asked; `clock`
// gives the monotonic time. Both are injectable for tests; the defaults are the real ones.
struct WatcherOptions {
  std::function<TelemetryTime()> clock;
  std::function<bool(std::stop_token)> sleep;
  std::function<bool()> diagnostics;
  LogSink sink;
};

class TelemetryWatcherThread {
public:
  TelemetryWatcherThread() = default;
  ~TelemetryWatcherThread() { stop(); }
  TelemetryWatcherThread(const TelemetryWatcherThread&) = delete;
  TelemetryWatcherThread& operator=(const TelemetryWatcherThread&) = delete;

  // Starts the thread unless it runs; false when it could not be started.
  bool start(TelemetryRegistry& registry, WatcherOptions options = {});
  // Wakes the thread, lets it finish its cycle and joins it.
  void stop() noexcept;
  [[nodiscard]] bool running() const noexcept;

private:
  mutable std::mutex mutex_;
  std::jthread thread_;
};

// Starts the process's watcher on the process registry (once; again after a stop).
void spawn_telemetry_watcher() noexcept;
void stop_telemetry_watcher() noexcept;

}  // namespace kivel::observability
