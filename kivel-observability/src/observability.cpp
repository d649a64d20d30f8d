#include "kivel/observability/observability.hpp"

#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <expected>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "kivel/json/unicode.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/observability/telemetry.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/platform/secure.hpp"
#include "log_state.hpp"

namespace kivel::observability {
namespace fs = std::filesystem;

namespace detail {
LogState& log_state() {
  // An object, not a leaked pointer: a plug-in library's copy must be freed when it is unloaded.
  static LogState state;
  return state;
}
}  // namespace detail

namespace {

constexpr std::size_t kKeptLogs = 20;
// A diagnostics file is one character; anything this large is not one.
constexpr std::uint64_t kMaxDiagnosticsBytes = 4096;

std::atomic<bool> g_diagnostics{true};
std::once_flag g_init_once;

void load_diagnostics_flag() {
  auto text = platform::read_checked_file(diagnostics_flag_path(), kMaxDiagnosticsBytes);
  g_diagnostics.store(diagnostics_flag_from_text(text ? std::optional<std::string>(std::move(*text)) : std::nullopt),
                      std::memory_order_relaxed);
}

// The log folder is made 0700, and an existing one of ours narrowed to it, whatever the umask:
// other users have no business reading what a session logs. A link is left alone.
std::expected<void, platform::FileError> make_log_folder(const std::string& dir) {
  auto made = platform::create_folders(dir, platform::Access::owner_only);
  struct stat st{};
  if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
      (st.st_mode & 07777) != 0700) {
    ::chmod(dir.c_str(), 0700);
  }
  return made;
}

// Creates the log file 0600 before the sink opens it for appending, which keeps the mode; the
// reason when it cannot be made.
std::optional<std::string> make_private_log_file(const std::string& file) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fmt::format("cannot open {}: {}", file, platform::os_error_text(errno));
  ::fchmod(fd, 0600);
  ::close(fd);
  return std::nullopt;
}

// The process's log file in `dir`, opened; the reason when it cannot be.
std::expected<std::shared_ptr<spdlog::sinks::sink>, std::string> open_log(const std::string& dir,
                                                                          const std::string& file, bool shared) {
  if (shared) {
    if (auto made = make_log_folder(dir); !made) return std::unexpected(made.error().message());
  }
  prune_old_logs(dir);
  if (auto failed = make_private_log_file(file)) return std::unexpected(std::move(*failed));
  try {
    return std::make_shared<spdlog::sinks::basic_file_sink_mt>(file, false);
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// A folder of this process's user alone under the temporary folder, for when the log folder of
// the home cannot be used: the same name every time while it is ours, else a fresh one.
std::optional<std::string> fallback_log_dir() {
  const std::string dir = fmt::format("{}/kivel-logs-{}", platform::temp_folder(), ::geteuid());
  if (platform::ensure_private_folder(dir)) return dir;
  std::string pattern = platform::temp_folder() + "/kivel-logs-XXXXXX";
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  return std::nullopt;
}

void observability_init_once(std::string_view app_name) {
  const std::int64_t pid = platform::process_id();
  const std::string name = fmt::format("{}-{}.log", app_name, pid);
  const std::string dir = log_dir();
  std::string file = dir + "/" + name;

  detail::LogState& state = detail::log_state();
  const char* env = std::getenv("KIVEL_LOG");
  std::optional<LogFilter> filter = env ? LogFilter::parse(env) : std::nullopt;
  state.filter = filter ? *filter : LogFilter{};

  std::shared_ptr<spdlog::sinks::sink> sink;
  std::string moved;  // why the log is not where it belongs
  if (auto opened = open_log(dir, file, true)) {
    sink = std::move(*opened);
  } else {
    moved = opened.error();
    if (auto fallback = fallback_log_dir()) {
      file = *fallback + "/" + name;
      if (auto second = open_log(*fallback, file, false)) sink = std::move(*second);
    }
    if (!sink) {
      // No file anywhere: the host's standard error is all that is left.
      file = "standard error";
      sink = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    }
  }
  auto logger = std::make_shared<spdlog::logger>("kivel", sink);
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%fZ %v", spdlog::pattern_time_type::utc);
  logger->set_level(detail::spdlog_level(state.filter.most_verbose()));
  logger->flush_on(spdlog::level::trace);
  detail::install_logger(state, std::move(logger));

  load_diagnostics_flag();
  spawn_telemetry_watcher();
  log_event(Level::info, "kivel_observability", "kivel observability up",
            {{"kind", std::string(app_name)}, {"pid", pid}});
  if (!moved.empty()) {
    log_event(Level::warn, "kivel_observability",
              fmt::format("the log folder {} cannot be used ({}); this log is {}", dir, moved, file));
  }
}

std::string capture_backtrace() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    if (names) out += fmt::format("  {}: {}", i, names[i]);
    else out += fmt::format("  {}: {}", i, frames[i]);
  }
  std::free(names);
  return out;
}

std::terminate_handler g_previous_terminate = nullptr;

void terminate_with_panic_event() {
  std::string what = "terminate called without an active exception";
  if (auto current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
      what = "unknown exception";
    }
  }
  report_panic(what, std::source_location::current());
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

}  // namespace

std::string user_data_home() {
  auto home = platform::home_folder();
  if (!home || !json::is_valid_utf8(*home)) return ".";
  return *home;
}

std::string log_dir() { return user_data_home() + "/.kivel/logs"; }
std::string diagnostics_flag_path() { return user_data_home() + "/.kivel/diagnostics"; }

bool diagnostics_flag_from_text(const std::optional<std::string>& content) noexcept {
  if (!content || !json::is_valid_utf8(*content)) return true;
  return json::trim_unicode_space(*content) != "0";
}

void prune_old_logs(const std::string& folder) noexcept {
  try {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) return;
    std::vector<std::pair<fs::file_time_type, fs::path>> logs;
    for (const fs::directory_entry& entry : it) {
      if (entry.path().extension() != ".log") continue;
      std::error_code tec;
      const auto when = entry.last_write_time(tec);
      if (tec) continue;
      logs.emplace_back(when, entry.path());
    }
    if (logs.size() <= kKeptLogs) return;
    std::sort(logs.begin(), logs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t i = kKeptLogs; i < logs.size(); ++i) {
      std::error_code rec;
      fs::remove(logs[i].second, rec);
    }
  } catch (...) {
  }
}

void init_observability(std::string_view app_name) noexcept {
  try {
    std::call_once(g_init_once, [&] { observability_init_once(app_name); });
    spawn_telemetry_watcher();
  } catch (...) {
  }
}

void stop_observability() noexcept {
  stop_telemetry_watcher();
  try {
    if (auto& logger = detail::log_state().logger) logger->flush();
  } catch (...) {
  }
}

void set_diagnostics_enabled(bool on) noexcept {
  g_diagnostics.store(on, std::memory_order_relaxed);
  try {
    // Best-effort: the `.kivel` folder is not made here and a failed write is ignored.
    (void)platform::atomic_replace(diagnostics_flag_path(), on ? "1" : "0", "tmp");
    log_event(Level::info, "kivel_observability", "diagnostics logging toggled", {{"on", on}});
  } catch (...) {
  }
}

bool diagnostics_enabled() noexcept { return g_diagnostics.load(std::memory_order_relaxed); }

void report_panic(std::string_view description, std::source_location where) noexcept {
  try {
    const std::string location = fmt::format("{}:{}", where.file_name(), where.line());
    log_event(Level::error, "panic",
              fmt::format("PANIC: panicked at {}:{}:\n{}\n{}", location, where.column(), description,
                          capture_backtrace()),
              {{"location", location}});
  } catch (...) {
  }
}

void install_program_panic_hook() noexcept {
  std::terminate_handler previous = std::set_terminate(terminate_with_panic_event);
  if (previous != terminate_with_panic_event) g_previous_terminate = previous;
}

}  // namespace kivel::observability
