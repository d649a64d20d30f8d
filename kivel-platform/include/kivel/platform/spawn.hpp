#pragma once
// Starting a helper program (a file chooser, an opener) without a shell: the argument list goes to
// the program as it is, its standard output comes back through a pipe, standard input reads
// /dev/null and no descriptor of ours from 3 up reaches it. The caller polls for the end without
// blocking, so a GUI thread can keep drawing while the program runs.
//
//   auto child = ChildProcess::spawn({"zenity", "--file-selection"});
//   if (!child) return fail(child.error().message());
//   while (true) { auto done = child->poll(); if (!done) ...; if (*done) break; sleep(10 ms); }
//   use(child->output());

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace kivel::platform {

enum class SpawnErrorKind : std::uint8_t {
  invalid_argument,  // an empty argument list, or an argument holding a zero byte
  not_found,         // no such program on the PATH
  start_failed,      // the system could not start it (permissions, resources)
  wait_failed,       // its end could not be learned (another part of the process reaped it)
};

struct SpawnError {
  SpawnErrorKind kind{};
  int code = 0;  // the system's error number where there is one
  std::string message_text;
  [[nodiscard]] const std::string& message() const { return message_text; }
};

struct SpawnOptions {
  // Standard output past this many bytes is read and thrown away; `output_truncated` tells.
  std::size_t max_output = 64 * 1024;
  // The program's standard error goes to /dev/null in place of ours.
  bool discard_stderr = false;
};

// How the program ended.
struct ExitStatus {
  bool exited = false;   // it returned or called exit: `code` holds its status
  int code = 0;
  bool signaled = false;  // a signal ended it: `signal` names it
  int signal = 0;
  [[nodiscard]] bool success() const noexcept { return exited && code == 0; }
};

// One running (or ended) program. Destroying it while the program still runs kills and reaps it,
// so no program outlives its owner and no zombie is left.
class ChildProcess {
public:
  // `argv[0]` is looked up on the PATH when it holds no slash.
  static std::expected<ChildProcess, SpawnError> spawn(const std::vector<std::string>& argv,
                                                       SpawnOptions options = {});

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Never blocks: takes what the program has written so far and asks the system whether it has
  // ended. None while it runs; its exit status once it has ended (and from then on).
  std::expected<std::optional<ExitStatus>, SpawnError> poll();
  // Sends SIGKILL to a program still running; the next poll reports it ended by signal 9.
  void kill() noexcept;
  // Blocks until the program ends.
  std::expected<ExitStatus, SpawnError> wait();

  [[nodiscard]] pid_t pid() const noexcept { return pid_; }
  [[nodiscard]] bool running() const noexcept { return pid_ > 0 && !status_; }
  // Everything read from the program's standard output (at most `max_output` bytes).
  [[nodiscard]] const std::string& output() const noexcept { return output_; }
  [[nodiscard]] bool output_truncated() const noexcept { return truncated_; }

private:
  ChildProcess() = default;
  void drain() noexcept;
  void close_pipe() noexcept;
  std::expected<std::optional<ExitStatus>, SpawnError> reap(int flags);

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::size_t max_output_ = 0;
  std::string output_;
  bool truncated_ = false;
  std::optional<ExitStatus> status_;
};

}  // namespace kivel::platform
