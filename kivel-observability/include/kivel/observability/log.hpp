#pragma once
// Structured log events: a level, a target naming the component ("kivel_daw_shell", "telemetry",
// "panic"), a message and key=value fields. Events go to the process's log file once
// init_observability has run; the first 64 events before it are kept and written then, under
// the filter, with their own times. Never call these on the audio thread.
//
//   log_event(Level::info, "kivel_daw_shell", "host reset", {{"instance", id}, {"kind", "synth"}});

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace kivel::observability {

enum class Level : std::uint8_t { trace, debug, info, warn, error, off };

// "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "OFF".
[[nodiscard]] std::string_view level_text(Level level) noexcept;

struct LogField {
  std::string key;
  std::string value;
  LogField(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  LogField(std::string k, std::string_view v) : key(std::move(k)), value(v) {}
  LogField(std::string k, const char* v) : key(std::move(k)), value(v) {}
  // Numbers and booleans in their plain text form.
  template <class T>
    requires(std::is_arithmetic_v<T>)
  LogField(std::string k, T v) : key(std::move(k)), value(fmt::format("{}", v)) {}
  friend bool operator==(const LogField&, const LogField&) = default;
};

struct LogRecord {
  Level level = Level::info;
  std::string target;
  std::string message;
  std::vector<LogField> fields;
};

// The `KIVEL_LOG` filter: a default level and per-target levels. A target directive covers its
// sub-targets ("a" covers "a::b"); the longest matching target decides.
struct LogFilter {
  Level default_level = Level::info;
  std::vector<std::pair<std::string, Level>> targets;

  // "level" or "level,target=level,…" (a target directive alone leaves the default at "error").
  // Levels are trace, debug, info, warn (or warning), error and off, in any letter case.
  // Anything else does not parse.
  [[nodiscard]] static std::optional<LogFilter> parse(std::string_view directives);
  [[nodiscard]] bool enabled(Level level, std::string_view target) const noexcept;
  // The most verbose level any directive lets through.
  [[nodiscard]] Level most_verbose() const noexcept;
};

// Writes one event when logging is set up and the filter lets it through.
void log_event(const LogRecord& record) noexcept;
void log_event(Level level, std::string_view target, std::string_view message,
               std::vector<LogField> fields = {}) noexcept;

// True when an event of that level and target would be written (always before the set-up, when
// every event is kept).
[[nodiscard]] bool log_enabled(Level level, std::string_view target) noexcept;

// The text of one event as the log file holds it after the timestamp: level, message, fields.
[[nodiscard]] std::string format_event_line(const LogRecord& record);

}  // namespace kivel::observability
