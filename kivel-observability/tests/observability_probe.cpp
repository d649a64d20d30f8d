// Runs the observability set-up in a process of its own, then the actions named on the command
// line, in order: init:NAME, event|LEVEL|TARGET|MESSAGE, events:N (N info events), umask:OCTAL,
// diag:0|1, print-diag, panic-thread, terminate, stop.
#include <sys/stat.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "kivel/observability/log.hpp"
#include "kivel/observability/observability.hpp"

using namespace kivel::observability;

namespace {
Level level_of(std::string_view s) {
  if (s == "debug") return Level::debug;
  if (s == "warn") return Level::warn;
  if (s == "error") return Level::error;
  return Level::info;
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a.starts_with("init:")) {
      init_observability(a.substr(5));
    } else if (a.starts_with("event|")) {
      const std::string_view rest = a.substr(6);
      const auto c1 = rest.find('|');
      const auto c2 = rest.find('|', c1 + 1);
      log_event(level_of(rest.substr(0, c1)), rest.substr(c1 + 1, c2 - c1 - 1), rest.substr(c2 + 1), {{"n", 7}});
    } else if (a.starts_with("events:")) {
      const int n = std::stoi(std::string(a.substr(7)));
      for (int k = 0; k < n; ++k) log_event(Level::info, "x", "numbered", {{"k", k}});
    } else if (a.starts_with("umask:")) {
      ::umask(static_cast<mode_t>(std::stoi(std::string(a.substr(6)), nullptr, 8)));
    } else if (a == "diag:0" || a == "diag:1") {
      set_diagnostics_enabled(a == "diag:1");
    } else if (a == "print-diag") {
      std::printf("%d\n", diagnostics_enabled() ? 1 : 0);
    } else if (a == "panic-thread") {
      std::thread t([] { guarded_void([] { throw std::runtime_error("worker failed"); }); });
      t.join();
    } else if (a == "terminate") {
      install_program_panic_hook();
      std::thread t([] { throw std::runtime_error("uncaught in worker"); });
      t.join();
    } else if (a == "stop") {
      stop_observability();
    }
  }
  stop_observability();
  return 0;
}
