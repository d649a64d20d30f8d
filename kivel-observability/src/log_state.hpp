#pragma once
// The process's logging state, written once by the set-up and read by every event.

#include <atomic>
#include <memory>

#include <spdlog/spdlog.h>

#include "kivel/observability/log.hpp"

namespace kivel::observability::detail {

struct LogState {
  // Set after filter and logger are in place; events before it go nowhere.
  std::atomic<bool> installed{false};
  LogFilter filter;
  std::shared_ptr<spdlog::logger> logger;
};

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
