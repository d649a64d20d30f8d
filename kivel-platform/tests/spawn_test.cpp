#include "kivel/platform/spawn.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "kivel/platform/platform.hpp"
#include "kivel/test_support/temp_dir.hpp"

using namespace kivel::platform;

namespace {

struct Stubs : ::testing::Test {
  kivel::test_support::TempDir dir{"kivel-spawn"};

  // A shell script standing in for a helper program.
  std::string stub(const std::string& name, const std::string& body) {
    const auto path = dir.path / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0700);
    return path.string();
  }

  // Polls as a GUI thread would, every 10 ms, for at most a minute (a loaded machine is slow).
  static ExitStatus finish(ChildProcess& child) {
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < until;) {
      auto done = child.poll();
      EXPECT_TRUE(done) << (done ? "" : done.error().message());
      if (!done) return {};
      if (*done) return **done;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the program did not end";
    return {};
  }
};

}  // namespace

TEST_F(Stubs, APrintedPathComesBackThroughThePipe) {
  auto child = ChildProcess::spawn({stub("pick", "printf '/tmp/my take.wav\\n'")});
  ASSERT_TRUE(child) << child.error().message();
  const ExitStatus status = finish(*child);
  EXPECT_TRUE(status.success());
  EXPECT_EQ(child->output(), "/tmp/my take.wav\n");
  EXPECT_FALSE(child->output_truncated());
  EXPECT_FALSE(child->running());
  // Polling an ended program keeps its answer.
  auto again = child->poll();
  ASSERT_TRUE(again && *again);
  EXPECT_TRUE((*again)->success());
}

TEST_F(Stubs, ExitStatusesAndSignals) {
  auto canceled = ChildProcess::spawn({stub("cancel", "exit 1")});
  ASSERT_TRUE(canceled);
  const ExitStatus one = finish(*canceled);
  EXPECT_TRUE(one.exited);
  EXPECT_EQ(one.code, 1);
  EXPECT_FALSE(one.success());
  EXPECT_TRUE(canceled->output().empty());

  auto slow = ChildProcess::spawn({stub("slow", "exec sleep 30")});
  ASSERT_TRUE(slow);
  auto running = slow->poll();
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->has_value());
  EXPECT_TRUE(slow->running());
  slow->kill();
  const ExitStatus killed = finish(*slow);
  EXPECT_TRUE(killed.signaled);
  EXPECT_EQ(killed.signal, 9);
  EXPECT_FALSE(killed.success());
}

TEST_F(Stubs, AMissingProgramOrNoProgramIsAValue) {
  auto missing = ChildProcess::spawn({"kivel-no-such-program-here", "--x"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, SpawnErrorKind::not_found);
  EXPECT_EQ(missing.error().message().rfind("cannot start kivel-no-such-program-here: ", 0), 0u)
      << missing.error().message();

  auto by_path = ChildProcess::spawn({(dir.path / "absent").string()});
  ASSERT_FALSE(by_path);
  EXPECT_EQ(by_path.error().kind, SpawnErrorKind::not_found);

  EXPECT_EQ(ChildProcess::spawn({}).error().kind, SpawnErrorKind::invalid_argument);
  EXPECT_EQ(ChildProcess::spawn({std::string("a\0b", 3)}).error().kind, SpawnErrorKind::invalid_argument);

  // A file that is not a program.
  const auto plain = dir.path / "plain";
  std::ofstream(plain) << "text";
  ::chmod(plain.c_str(), 0600);
  auto refused = ChildProcess::spawn({plain.string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, SpawnErrorKind::start_failed);
}

TEST_F(Stubs, ArgumentsReachTheProgramUntouchedByAShell) {
  const std::string tricky = "$(touch pwned); `id` *.wav \"quoted\" 'single' \\ ;|&";
  auto child = ChildProcess::spawn({stub("echo", "printf '%s|%s' \"$1\" \"$2\""), tricky, ""});
  ASSERT_TRUE(child);
  EXPECT_TRUE(finish(*child).success());
  EXPECT_EQ(child->output(), tricky + "|");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

TEST_F(Stubs, NoDescriptorFromThreeUpReachesTheProgram) {
  // A descriptor the host left inheritable, as DAWs do.
  const int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 100), 100);
  ::close(fd);
  auto child = ChildProcess::spawn({stub("fds", "for n in 0 1 2 100; do [ -e /proc/$$/fd/$n ] && printf '%s ' $n; done; "
                                                "read line; printf 'stdin:%s' \"$line\"")});
  ::close(100);
  ASSERT_TRUE(child);
  finish(*child);
  EXPECT_EQ(child->output(), "0 1 2 stdin:");
}

TEST_F(Stubs, OutputPastTheCapIsDroppedAndTold) {
  SpawnOptions options;
  options.max_output = 4096;
  options.discard_stderr = true;
  auto child = ChildProcess::spawn({stub("flood", "head -c 100000 /dev/zero | tr '\\0' x; echo noise >&2")}, options);
  ASSERT_TRUE(child);
  EXPECT_TRUE(finish(*child).success());  // the program never blocks on a full pipe
  EXPECT_EQ(child->output().size(), 4096u);
  EXPECT_TRUE(child->output_truncated());
}

TEST_F(Stubs, DroppingARunningProgramKillsAndReapsIt) {
  pid_t pid = -1;
  {
    auto child = ChildProcess::spawn({stub("linger", "exec sleep 30")});
    ASSERT_TRUE(child);
    pid = child->pid();
    EXPECT_TRUE(process_alive(pid));
    ChildProcess moved = std::move(*child);
    EXPECT_FALSE(child->running());
    EXPECT_TRUE(moved.running());
  }
  // Reaped as well as killed: a zombie would still answer as alive.
  EXPECT_FALSE(process_alive(pid));

  auto waited = ChildProcess::spawn({stub("quick", "echo done")});
  ASSERT_TRUE(waited);
  auto status = waited->wait();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->success());
  EXPECT_EQ(waited->output(), "done\n");
}
