#pragma once
// The process's logging state, written once by the set-up and read by every event.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <spdlog/spdlog.h>

#include "kivel/observability/log.hpp"

namespace kivel::observability::detail {

// An event that came before the set-up, kept with its own time.
struct PendingEvent {
  std::chrono::system_clock::time_point when;
  LogRecord record;
};

// Events before the set-up (a start failure on another thread, say) are kept, at most this many,
// and written when the log opens.
inline constexpr std::size_t kMaxPendingEvents = 64;

struct LogState {
  // Set after filter and logger are in place, under `pending_mutex`.
  std::atomic<bool> installed{false};
  LogFilter filter;
  std::shared_ptr<spdlog::logger> logger;
  std::mutex pending_mutex;
  std::vector<PendingEvent> pending;
  std::size_t pending_dropped = 0;
};

// Installs the logger and writes the events kept before it, in their order.
void install_logger(LogState& state, std::shared_ptr<spdlog::logger> logger);

LogState& log_state();

inline spdlog::level::level_enum spdlog_level(Level level) {
  switch (level) {
    case Level::trace: return spdlog::level::trace;
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
    case Level::off: return spdlog::level::off;
  }
  return spdlog::level::off;
}

}  // namespace kivel::observability::detail
