/*
 * Turns filter directives into level decisions and carries log events to the spdlog logger. Until
 * install_logger has run, log_event queues each event with its time under pending_mutex; the
 * installation then replays the queue through the filter. After that, events skip the mutex and go
 * through the filter straight to the logger. The installed flag, stored with release and loaded
 * with acquire, is what makes the unlocked reads of filter and logger valid.
 */
#include "kivel/observability/log.hpp"

#include <algorithm>
#include <cctype>

#include "log_state.hpp"

namespace kivel::observability {

namespace {

std::optional<Level> parse_level(std::string_view text) {
  // Works on a lowered copy, so "Warn" and "WARNING" both give Level::warn; empty or unknown text
  // gives nullopt, which makes LogFilter::parse refuse the whole string.
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "trace") return Level::trace;
  if (lower == "debug") return Level::debug;
  if (lower == "info") return Level::info;
  if (lower == "warn" || lower == "warning") return Level::warn;
  if (lower == "error") return Level::error;
  if (lower == "off") return Level::off;
  return std::nullopt;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Since '=' and white space are not in this set, a target with a space inside it fails the parse.
bool is_target_text(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ':' || c == '-' || c == '.';
  });
}

// True when `target` is `prefix` or one of its sub-targets ("a" covers "a::b", not "ab").
bool covers(std::string_view prefix, std::string_view target) {
  if (!target.starts_with(prefix)) return false;
  return target.size() == prefix.size() || target.substr(prefix.size()).starts_with("::");
}

}  // namespace

std::string_view level_text(Level level) noexcept {
  switch (level) {
    case Level::trace: return "TRACE";
    case Level::debug: return "DEBUG";
    case Level::info: return "INFO";
    case Level::warn: return "WARN";
    case Level::error: return "ERROR";
    case Level::off: return "OFF";
  }
  return "OFF";
}

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
  LogFilter filter;
  bool has_default = false;
  bool any = false;
  std::size_t at = 0;
  // The bound is inclusive and the last part sets `at` to size + 1, which ends the loop. For
  // "info," the second round starts at 5, finds an empty part and skips it.
  while (at <= directives.size()) {
    const std::size_t comma = std::min(directives.find(',', at), directives.size());
    const std::string_view part = trim_ascii(directives.substr(at, comma - at));
    at = comma + 1;
    if (part.empty()) continue;
    any = true;
    // Splits at the first '=', so "a=b=info" is refused because "b=info" is no level.
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(part);
      if (!level) return std::nullopt;
      // With several bare levels the last one wins: "info,debug" gives debug.
      filter.default_level = *level;
      has_default = true;
      continue;
    }
    const std::string_view target = trim_ascii(part.substr(0, eq));
    auto level = parse_level(trim_ascii(part.substr(eq + 1)));
    if (!level || !is_target_text(target)) return std::nullopt;
    filter.targets.emplace_back(std::string(target), *level);
  }
  // Empty text, or only commas and spaces, counts as not parsed, so the caller can fall back to
  // its own default filter.
  if (!any) return std::nullopt;
  if (!has_default) filter.default_level = Level::error;
  return filter;
}

bool LogFilter::enabled(Level level, std::string_view target) const noexcept {
  // off is the highest enumerator and would pass the comparison below against any threshold, so it
  // is refused first.
  if (level == Level::off) return false;
  Level threshold = default_level;
  std::size_t best = 0;
  bool matched = false;
  for (const auto& [prefix, l] : targets) {
    // On equal lengths the later directive wins. With "a=warn,a::b=trace", the target "a::b::c"
    // matches both and gets trace from the longer one.
    if (covers(prefix, target) && (!matched || prefix.size() >= best)) {
      threshold = l;
      best = prefix.size();
      matched = true;
    }
  }
  return threshold != Level::off && level >= threshold;
}

// The logger's own level is set from this, so spdlog doesn't drop an event that a target directive
// lets through: "warn,a=trace" gives trace.
Level LogFilter::most_verbose() const noexcept {
  Level out = default_level;
  for (const auto& t : targets) out = std::min(out, t.second);
  return out;
}

// Gives, for example, "INFO host reset instance=3 kind=synth"; fields keep their order.
std::string format_event_line(const LogRecord& record) {
  std::string line = fmt::format("{} {}", level_text(record.level), record.message);
  for (const auto& f : record.fields) {
    line += ' ';
    line += f.key;
    line += '=';
    line += f.value;
  }
  return line;
}

namespace detail {

// The caller must have filled state.filter before this call, because the replay uses it and other
// threads read it without a lock once installed is set.
void install_logger(LogState& state, std::shared_ptr<spdlog::logger> logger) {
  std::lock_guard lock(state.pending_mutex);
  state.logger = std::move(logger);
  state.installed.store(true, std::memory_order_release);
  for (const PendingEvent& e : state.pending) {
    if (!state.filter.enabled(e.record.level, e.record.target)) continue;
    // Passes the kept time, so the line shows when the event happened, not when the log opened.
    state.logger->log(e.when, spdlog::source_loc{}, spdlog_level(e.record.level), format_event_line(e.record));
  }
  if (state.pending_dropped > 0) {
    state.logger->log(spdlog::level::warn, fmt::format("WARN {} events before the log opened were dropped",
                                                       state.pending_dropped));
  }
  state.pending.clear();
  state.pending.shrink_to_fit();
  state.pending_dropped = 0;
}

}  // namespace detail

void log_event(const LogRecord& record) noexcept {
  try {
    detail::LogState& state = detail::log_state();
    if (!state.installed.load(std::memory_order_acquire)) {
      std::lock_guard lock(state.pending_mutex);
      // Checked again under the lock: the set-up may have finished meanwhile.
      if (!state.installed.load(std::memory_order_acquire)) {
        // The earliest events are kept; later ones only raise the counter that install_logger
        // reports.
        if (state.pending.size() < detail::kMaxPendingEvents) {
          state.pending.push_back({std::chrono::system_clock::now(), record});
        } else {
          ++state.pending_dropped;
        }
        return;
      }
    }
    if (!state.filter.enabled(record.level, record.target)) return;
    if (state.logger) state.logger->log(detail::spdlog_level(record.level), format_event_line(record));
  } catch (...) {
    // Logging never takes its caller down.
  }
}

void log_event(Level level, std::string_view target, std::string_view message,
               std::vector<LogField> fields) noexcept {
  try {
    // The strings are built inside the try because their allocation may throw in a noexcept
    // function.
    log_event(LogRecord{level, std::string(target), std::string(message), std::move(fields)});
  } catch (...) {
  }
}

bool log_enabled(Level level, std::string_view target) noexcept {
  detail::LogState& state = detail::log_state();
  // Before the set-up every event is kept, since the filter is not known yet.
  return !state.installed.load(std::memory_order_acquire) || state.filter.enabled(level, target);
}

}  // namespace kivel::observability
