#pragma once
// Process set-up for logging: one log file per process (0600) under the user's `.kivel/logs`
// (0700, whatever the umask), old logs pruned, the diagnostics switch loaded from
// `.kivel/diagnostics`, the telemetry watcher started. When that folder cannot be used the log
// goes to a 0700 folder of this user's own under the temporary folder (`kivel-logs-<uid>`, or a
// fresh `kivel-logs-XXXXXX` when that name is taken), and its first lines say why.
// The panic event is written at our own catch sites: every C entry point and thread body of ours
// runs its work through `guarded`, which logs what escaped and answers a failure value.

#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <exception>
#include <optional>
#include <utility>

namespace kivel::observability {

// Runs the set-up once per process; later calls (any name) change nothing, apart from starting the
// telemetry watcher again after `stop_observability`. Safe from several threads at once.
void init_observability(std::string_view app_name) noexcept;

// Stops and joins the threads this library started (the telemetry watcher). A plug-in calls it
// from its last entry deinit, before the host may unload the library; the log stays usable.
void stop_observability() noexcept;

// The diagnostics switch: the watcher's audio-health lines and the editor's telemetry readout.
void set_diagnostics_enabled(bool on) noexcept;
[[nodiscard]] bool diagnostics_enabled() noexcept;

// The home folder of the user data: `HOME` when it is set, not empty and valid UTF-8, else ".".
[[nodiscard]] std::string user_data_home();
[[nodiscard]] std::string log_dir();
[[nodiscard]] std::string diagnostics_flag_path();

// The switch a diagnostics file's content gives: off exactly when the content, trimmed of white
// space, is "0"; a missing or unreadable file (none) or text that is not UTF-8 counts as on.
[[nodiscard]] bool diagnostics_flag_from_text(const std::optional<std::string>& content) noexcept;

// Deletes all but the 20 newest files whose extension is exactly "log"; failures are ignored.
void prune_old_logs(const std::string& folder) noexcept;

// Logs the panic event (target `panic`, a backtrace of the calling thread, field `location`).
void report_panic(std::string_view description, std::source_location where) noexcept;

// For programs only (a library must not own its host's handler): a terminate handler that logs the
// panic event for an uncaught exception and then runs the handler that was installed before.
void install_program_panic_hook() noexcept;

// Runs `body`; an exception that escapes it is logged as a panic and `failure` is answered.
template <class F, class R = std::invoke_result_t<F&>>
  requires(!std::is_void_v<R>)
R guarded(F&& body, R failure, std::source_location where = std::source_location::current()) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    report_panic(e.what(), where);
  } catch (...) {
    report_panic("unknown exception", where);
  }
  return failure;
}

// The same for bodies without a result; true when the body finished.
template <class F>
  requires(std::is_void_v<std::invoke_result_t<F&>>)
bool guarded_void(F&& body, std::source_location where = std::source_location::current()) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception& e) {
    report_panic(e.what(), where);
  } catch (...) {
    report_panic("unknown exception", where);
  }
  return false;
}

}  // namespace kivel::observability
