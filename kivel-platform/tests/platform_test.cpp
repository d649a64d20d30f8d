#include "kivel/platform/platform.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kivel/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kivel::platform;

namespace {

struct TempDir : kivel::test_support::TempDir {
  TempDir() : kivel::test_support::TempDir("kivel-platform") {}
};

using kivel::test_support::slurp;

struct EnvGuard {
  std::string name;
  std::optional<std::string> old;
  explicit EnvGuard(std::string n) : name(std::move(n)) {
    if (const char* v = std::getenv(name.c_str())) old = v;
  }
  ~EnvGuard() {
    if (old) ::setenv(name.c_str(), old->c_str(), 1);
    else ::unsetenv(name.c_str());
  }
};

}  // namespace

TEST(Home, HomeAloneAndEmptyCountsAsUnset) {
  EnvGuard guard("HOME");
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(home_folder(), std::optional<std::string>("/home/someone"));
  ::setenv("HOME", "", 1);
  EXPECT_EQ(home_folder(), std::nullopt);
  ::unsetenv("HOME");
  ::setenv("USERPROFILE", "/elsewhere", 1);
  EXPECT_EQ(home_folder(), std::nullopt);
  ::unsetenv("USERPROFILE");
}

TEST(Paths, AbsoluteAgainstTheCurrentFolder) {
  const std::string cwd = fs::current_path().string();
  EXPECT_EQ(absolute_path("a/./b"), cwd + "/a/b");
  EXPECT_EQ(absolute_path(""), fs::path(cwd + "/.").lexically_normal().string());
  EXPECT_EQ(absolute_path("/x/y/../z"), "/x/z");
}

TEST(AtomicReplace, WritesReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = (dir.path / "doc.json").string();
  ASSERT_TRUE(atomic_replace(target, "first", "json.tmp"));
  ASSERT_TRUE(atomic_replace(target, "second", "json.tmp"));
  EXPECT_EQ(slurp(target), "second");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(AtomicReplace, OwnerOnlyFilesAndFolders) {
  TempDir dir;
  const std::string folder = (dir.path / "a" / "b").string();
  ASSERT_TRUE(create_folders(folder, Access::owner_only));
  struct stat st{};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat((dir.path / "a").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string file = folder + "/token";
  ASSERT_TRUE(atomic_replace(file, "secret", "tmp", Access::owner_only));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicReplace, AFailedRenameKeepsTheOldContentAndCleansUp) {
  TempDir dir;
  // A non-empty folder at the target: the rename must fail.
  const fs::path target = dir.path / "occupied";
  fs::create_directory(target);
  std::ofstream(target / "inside") << "old";
  auto r = atomic_replace(target.string(), "new", "json.tmp");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find(target.string()), std::string::npos);
  EXPECT_EQ(slurp(target / "inside"), "old");
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path)) ++entries;
  EXPECT_EQ(entries, 1u);
  // A folder that does not exist cannot take the temporary file.
  EXPECT_FALSE(atomic_replace((dir.path / "missing" / "x").string(), "y", "tmp"));
}

TEST(AtomicReplace, AKilledWriterLeavesTheOldOrTheNewContent) {
  TempDir dir;
  const std::string target = (dir.path / "state.json").string();
  const std::string a(1 << 20, 'a');
  const std::string b(1 << 20, 'b');
  ASSERT_TRUE(atomic_replace(target, a, "json.tmp"));
  for (int round = 0; round < 6; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int i = 0;; ++i) (void)atomic_replace(target, (i % 2) ? a : b, "json.tmp");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + 7 * round));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    const std::string now = slurp(target);
    EXPECT_TRUE(now == a || now == b) << "size " << now.size();
  }
}

TEST(AtomicReplace, TheTemporaryFileOfAWriterKilledBeforeItsRenameIsSweptOnceStale) {
  TempDir dir;
  const std::string target = (dir.path / "song.mid").string();
  // The child is killed by the file-size limit in the middle of its write, after the temporary
  // file was made and before the rename.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    const rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    (void)atomic_replace(target, std::string(1 << 20, 'm'), "mid.tmp");
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  std::vector<fs::path> left;
  for (const auto& e : fs::directory_iterator(dir.path)) left.push_back(e.path());
  ASSERT_EQ(left.size(), 1u);
  const fs::path killed = left[0];
  EXPECT_NE(killed.filename().string().find(".song.mid." + std::to_string(child) + "."), std::string::npos) << killed;
  EXPECT_FALSE(fs::exists(target));

  auto age = [](const fs::path& p, std::chrono::hours hours) {
    const auto t = std::chrono::duration_cast<std::chrono::seconds>(
        (std::chrono::system_clock::now() - hours).time_since_epoch());
    const struct timespec times[2] = {{t.count(), 0}, {t.count(), 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  };
  const std::string dead = std::to_string(child);
  const std::string alive = std::to_string(::getpid());
  struct Kept {
    std::string name;
    bool aged;
  };
  const Kept kept[] = {
      {".other.mid." + dead + ".0.0123456789abcdef.mid.tmp", false},  // dead writer, but recent
      {".other.mid." + alive + ".0.0123456789abcdef.mid.tmp", true},  // an old one of a live writer
      {".other.wav." + dead + ".0.0123456789abcdef.wav.tmp", true},   // another writer's suffix
      {".notes." + dead + ".mid.tmp", true},                           // not of our form
      {"draft.mid.tmp", true},
  };
  for (const Kept& k : kept) {
    std::ofstream(dir.path / k.name) << "x";
    if (k.aged) age(dir.path / k.name, std::chrono::hours(2));
  }
  age(killed, std::chrono::hours(2));

  // The next writer's start: a child, whose first write into the folder sweeps it.
  const pid_t next = ::fork();
  ASSERT_GE(next, 0);
  if (next == 0) ::_exit(atomic_replace((dir.path / "other.mid").string(), "MThd", "mid.tmp") ? 0 : 1);
  ::waitpid(next, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(fs::exists(killed));
  for (const Kept& k : kept) EXPECT_TRUE(fs::exists(dir.path / k.name)) << k.name;
  EXPECT_EQ(slurp(dir.path / "other.mid"), "MThd");
  // Nothing more is stale; a folder that cannot be read sweeps nothing.
  EXPECT_EQ(remove_stale_temps(dir.path.string(), "mid.tmp"), 0u);
  EXPECT_EQ(remove_stale_temps((dir.path / "missing").string(), "mid.tmp"), 0u);
}

TEST(CheckedReader, ReadsOnlyRegularFilesUnderTheCap) {
  TempDir dir;
  const fs::path file = dir.path / "f.txt";
  std::ofstream(file) << "hello";
  auto ok = read_checked_file(file.string(), 5);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "hello");

  auto big = read_checked_file(file.string(), 4);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().kind, ReadErrorKind::too_large);
  EXPECT_EQ(big.error().size, 5u);

  auto missing = read_checked_file((dir.path / "none").string(), 10);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ReadErrorKind::open_failed);

  auto folder = read_checked_file(dir.path.string(), 10);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ReadErrorKind::not_regular_file);

  // A FIFO without a writer would block a plain open forever.
  const fs::path fifo = dir.path / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto pipe = read_checked_file(fifo.string(), 10);
  ASSERT_FALSE(pipe);
  EXPECT_EQ(pipe.error().kind, ReadErrorKind::not_regular_file);

  auto device = read_checked_file("/dev/zero", 10);
  ASSERT_FALSE(device);
  EXPECT_EQ(device.error().kind, ReadErrorKind::not_regular_file);
}

// A file another process of this user wrote: a link to it is not followed, and a file of another
// user (where the test can give one away) is refused.
TEST(CheckedReader, AnOwnFileIsNoLinkAndNoOtherUsers) {
  TempDir dir;
  const fs::path file = dir.path / "own.json";
  std::ofstream(file) << "{}";
  EXPECT_EQ(read_own_file(file.string(), 10).value_or("x"), "{}");
  fs::create_symlink(file, dir.path / "link.json");
  auto link = read_own_file((dir.path / "link.json").string(), 10);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().kind, ReadErrorKind::open_failed);
  EXPECT_EQ(link.error().code, ELOOP);
  if (::geteuid() != 0) return;
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  auto foreign = read_own_file(file.string(), 10);
  ASSERT_FALSE(foreign);
  EXPECT_EQ(foreign.error().kind, ReadErrorKind::foreign_owner);
  EXPECT_EQ(foreign.error().message(), file.string() + " belongs to another user");
}

TEST(Processes, OwnPidIsAliveAReapedChildIsNot) {
  EXPECT_TRUE(process_alive(process_id()));
  EXPECT_EQ(process_id(), static_cast<std::int64_t>(::getpid()));
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_FALSE(process_alive(child));
  EXPECT_FALSE(process_alive(0));
  EXPECT_FALSE(process_alive(-1));
  EXPECT_FALSE(process_alive(std::int64_t{1} << 40));
}

TEST(Threads, NamesAreCutTo15BytesAtACharacterBoundary) {
  EXPECT_EQ(thread_name_for_system("kivel-telemetry"), "kivel-telemetry");
  EXPECT_EQ(thread_name_for_system("kivel-bridge-server"), "kivel-bridge-se");
  // "€" is three bytes starting at byte 14: it cannot be kept whole.
  EXPECT_EQ(thread_name_for_system("abcdefghijklmn\xE2\x82\xAC"), "abcdefghijklmn");
  std::string seen;
  std::thread t([&] {
    set_current_thread_name("kivel-a-very-long-thread-name");
    char buf[32] = {};
    ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
    seen = buf;
  });
  t.join();
  EXPECT_EQ(seen, "kivel-a-very-lo");
}

TEST(Random, FillsFromTheKernel) {
  std::array<std::byte, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
}

TEST(IoErrorKinds, NamesAndCategories) {
  using kivel::platform::IoErrorKind;
  EXPECT_EQ(kivel::platform::io_error_kind_name(IoErrorKind::not_found), "NotFound");
  EXPECT_EQ(kivel::platform::io_error_kind_name(IoErrorKind::stale_network_file_handle), "StaleNetworkFileHandle");
  EXPECT_EQ(kivel::platform::io_error_kind_name(IoErrorKind::uncategorized), "Uncategorized");
  const std::pair<int, std::string_view> cases[] = {
      {ENOENT, "NotFound"},     {EACCES, "PermissionDenied"}, {EPERM, "PermissionDenied"},
      {EISDIR, "IsADirectory"}, {EXDEV, "CrossesDevices"},     {EAGAIN, "WouldBlock"},
      {ENOSPC, "StorageFull"},  {0, "Uncategorized"},
  };
  for (const auto& [code, name] : cases) {
    EXPECT_EQ(kivel::platform::io_error_kind_name(kivel::platform::io_error_kind_from_code(code)), name) << code;
  }
  EXPECT_EQ(kivel::platform::os_error_text(ENOENT), "No such file or directory (os error 2)");
}
