#include "kivel/platform/spawn.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include <fmt/format.h>

#include "kivel/platform/platform.hpp"

extern char** environ;

namespace kivel::platform {

namespace {

SpawnError spawn_error(SpawnErrorKind kind, int code, std::string text) {
  return SpawnError{kind, code, std::move(text)};
}

// The attribute and file-action records of posix_spawn, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions{};
  posix_spawnattr_t attr{};
  bool actions_ready = false;
  bool attr_ready = false;
  ~SpawnSetup() {
    if (actions_ready) posix_spawn_file_actions_destroy(&actions);
    if (attr_ready) posix_spawnattr_destroy(&attr);
  }
};

ExitStatus status_of(int raw) {
  ExitStatus s;
  if (WIFEXITED(raw)) {
    s.exited = true;
    s.code = WEXITSTATUS(raw);
  } else if (WIFSIGNALED(raw)) {
    s.signaled = true;
    s.signal = WTERMSIG(raw);
  }
  return s;
}

}  // namespace

std::expected<ChildProcess, SpawnError> ChildProcess::spawn(const std::vector<std::string>& argv,
                                                            SpawnOptions options) {
  if (argv.empty() || argv.front().empty()) {
    return std::unexpected(spawn_error(SpawnErrorKind::invalid_argument, EINVAL, "no program to start"));
  }
  for (const auto& arg : argv) {
    if (arg.find('\0') != std::string::npos) {
      return std::unexpected(spawn_error(SpawnErrorKind::invalid_argument, EINVAL,
                                         fmt::format("an argument of {} holds a zero byte", argv.front().c_str())));
    }
  }

  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    const int code = errno;
    return std::unexpected(spawn_error(SpawnErrorKind::start_failed, code,
                                       fmt::format("cannot start {}: {}", argv.front(), os_error_text(code))));
  }
  const int read_end = fds[0];
  const int write_end = fds[1];
  auto close_both = [&] {
    ::close(read_end);
    ::close(write_end);
  };

  SpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.actions);
  setup.actions_ready = rc == 0;
  if (rc == 0) rc = posix_spawnattr_init(&setup.attr);
  setup.attr_ready = setup.actions_ready && rc == 0;
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.actions, write_end, 1);
  if (rc == 0 && options.discard_stderr) {
    rc = posix_spawn_file_actions_addopen(&setup.actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Whatever the host has open (sockets, device files, the DAW's own pipes) stays out of the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  // The host may block or catch signals; the program starts with the defaults and nothing blocked.
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc != 0) {
    close_both();
    return std::unexpected(spawn_error(SpawnErrorKind::start_failed, rc,
                                       fmt::format("cannot start {}: {}", argv.front(), os_error_text(rc))));
  }

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  pid_t pid = -1;
  rc = posix_spawnp(&pid, args[0], &setup.actions, &setup.attr, args.data(), environ);
  ::close(write_end);
  if (rc != 0) {
    ::close(read_end);
    const SpawnErrorKind kind = rc == ENOENT ? SpawnErrorKind::not_found : SpawnErrorKind::start_failed;
    return std::unexpected(
        spawn_error(kind, rc, fmt::format("cannot start {}: {}", argv.front(), os_error_text(rc))));
  }
  // Reading never blocks the caller's thread.
  const int fl = ::fcntl(read_end, F_GETFL);
  if (fl >= 0) ::fcntl(read_end, F_SETFL, fl | O_NONBLOCK);

  ChildProcess child;
  child.pid_ = pid;
  child.out_fd_ = read_end;
  child.max_output_ = options.max_output;
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      out_fd_(std::exchange(other.out_fd_, -1)),
      max_output_(other.max_output_),
      output_(std::move(other.output_)),
      truncated_(other.truncated_),
      status_(std::exchange(other.status_, std::nullopt)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  if (this == &other) return *this;
  if (running()) {
    kill();
    (void)reap(0);
  }
  close_pipe();
  pid_ = std::exchange(other.pid_, -1);
  out_fd_ = std::exchange(other.out_fd_, -1);
  max_output_ = other.max_output_;
  output_ = std::move(other.output_);
  truncated_ = other.truncated_;
  status_ = std::exchange(other.status_, std::nullopt);
  return *this;
}

ChildProcess::~ChildProcess() {
  if (running()) {
    kill();
    (void)reap(0);
  }
  close_pipe();
}

void ChildProcess::close_pipe() noexcept {
  if (out_fd_ >= 0) ::close(out_fd_);
  out_fd_ = -1;
}

void ChildProcess::drain() noexcept {
  if (out_fd_ < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
    if (n > 0) {
      const std::size_t room = output_.size() < max_output_ ? max_output_ - output_.size() : 0;
      const std::size_t take = std::min(room, static_cast<std::size_t>(n));
      // A failed append (no memory) only loses output; the child is still reaped.
      try {
        output_.append(buffer, take);
      } catch (...) {
        truncated_ = true;
      }
      if (take < static_cast<std::size_t>(n)) truncated_ = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) close_pipe();  // every writer is gone
    return;                    // EAGAIN: nothing more for now; any other error: try again later
  }
}

std::expected<std::optional<ExitStatus>, SpawnError> ChildProcess::reap(int flags) {
  if (status_) return status_;
  if (pid_ <= 0) return std::unexpected(spawn_error(SpawnErrorKind::wait_failed, ECHILD, "no program was started"));
  int raw = 0;
  pid_t got = -1;
  do {
    got = ::waitpid(pid_, &raw, flags);
  } while (got < 0 && errno == EINTR);
  if (got == 0) return std::optional<ExitStatus>{};
  if (got < 0) {
    const int code = errno;
    // Nothing is left to wait for: count the program as ended so it is never waited for again.
    status_ = ExitStatus{};
    return std::unexpected(spawn_error(SpawnErrorKind::wait_failed, code,
                                       fmt::format("cannot learn how process {} ended: {}", pid_, os_error_text(code))));
  }
  status_ = status_of(raw);
  return status_;
}

std::expected<std::optional<ExitStatus>, SpawnError> ChildProcess::poll() {
  drain();
  auto done = reap(WNOHANG);
  // What the program wrote just before it ended is already in the pipe.
  if (done && *done) drain();
  return done;
}

void ChildProcess::kill() noexcept {
  if (running()) ::kill(pid_, SIGKILL);
}

std::expected<ExitStatus, SpawnError> ChildProcess::wait() {
  for (;;) {
    drain();
    if (out_fd_ < 0) break;
    // Wait for output or the end of the program without spinning.
    auto done = reap(WNOHANG);
    if (!done) return std::unexpected(done.error());
    if (*done) {
      drain();
      return **done;
    }
    pollfd watch{out_fd_, POLLIN, 0};
    ::poll(&watch, 1, 10);
  }
  auto done = reap(0);
  if (!done) return std::unexpected(done.error());
  return **done;
}

}  // namespace kivel::platform
