#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "kivel/platform/secure.hpp"
#include "kivel/platform/socket.hpp"

#include "kivel/test_support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace kivel::platform;

namespace {

struct TempDir : kivel::test_support::TempDir {
  TempDir() : kivel::test_support::TempDir("kivel-secure") {}
};

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(RandomHex, LowercaseDigitsOfTheAskedLengthAndDifferentEachTime) {
  const auto a = random_hex(16);
  const auto b = random_hex(16);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 32U);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(*a, *b);
}

TEST(ConstantTimeEqual, ComparesWholeTexts) {
  EXPECT_TRUE(constant_time_equal("abc", "abc"));
  EXPECT_TRUE(constant_time_equal("", ""));
  EXPECT_FALSE(constant_time_equal("abc", "abd"));
  EXPECT_FALSE(constant_time_equal("abc", "ABC"));
  EXPECT_FALSE(constant_time_equal("abc", "abcd"));
  EXPECT_FALSE(constant_time_equal("", "a"));
}

TEST(PrivateFolder, CreatesMissingFoldersOwnerOnlyAndNarrowsAnOpenOne) {
  TempDir t;
  const fs::path deep = t.path / "a" / "b";
  ASSERT_TRUE(ensure_private_folder(deep.string()));
  EXPECT_EQ(mode_of(t.path / "a"), 0700U);
  EXPECT_EQ(mode_of(deep), 0700U);
  ::chmod(deep.c_str(), 0755);
  ASSERT_TRUE(ensure_private_folder(deep.string()));
  EXPECT_EQ(mode_of(deep), 0700U);
}

TEST(PrivateFolder, RefusesALinkAndAFile) {
  TempDir t;
  fs::create_directory(t.path / "real");
  fs::create_directory_symlink(t.path / "real", t.path / "link");
  auto link = ensure_private_folder((t.path / "link").string());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), (t.path / "link").string() + " is a symbolic link");
  { std::FILE* f = std::fopen((t.path / "file").c_str(), "w"); std::fclose(f); }
  auto file = ensure_private_folder((t.path / "file").string());
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), (t.path / "file").string() + " is not a folder");
}

TEST(LoopbackSocket, ListensOnLoopbackAndCarriesBytesBothWays) {
  auto listener = listen_loopback();
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_NE(listener->port, 0);
  std::thread client([port = listener->port] {
    auto s = connect_loopback(port);
    ASSERT_TRUE(s);
    ASSERT_TRUE(send_all(*s, "ping\n"));
    shutdown_send(*s);
    auto back = receive_all(*s);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "pong\n");
  });
  Accepted a;
  while ((a = accept_connection(listener->socket)).status == AcceptStatus::would_block) std::this_thread::yield();
  ASSERT_EQ(a.status, AcceptStatus::accepted);
  std::string got;
  char buf[64];
  for (;;) {
    const IoResult r = receive_some(a.socket, buf, sizeof buf);
    if (r.status == IoStatus::closed) break;
    if (r.status == IoStatus::done) got.append(buf, r.bytes);
    if (r.status == IoStatus::failed) break;
  }
  EXPECT_EQ(got, "ping\n");
  EXPECT_EQ(send_some(a.socket, "pong\n").status, IoStatus::done);
  a.socket.close();
  client.join();
}

}  // namespace

#include <stdexcept>

#include "kivel/platform/poison_mutex.hpp"

namespace {

TEST(PoisonMutex, AnExceptionThroughAGuardPoisonsTheValue) {
  kivel::platform::PoisonMutex<int> m(1);
  {
    auto g = m.lock();
    ASSERT_TRUE(g);
    **g = 2;
  }
  EXPECT_FALSE(m.poisoned());
  try {
    auto g = m.lock();
    **g = 3;
    throw std::runtime_error("mid-edit");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(m.poisoned());
  EXPECT_FALSE(m.lock());
  int seen = 0;
  m.with_even_poisoned([&](int& v) { seen = v; });
  EXPECT_EQ(seen, 3);
}

// A guard taken while another exception is already in flight (inside a catch-free destructor
// path) is not blamed for that one.
TEST(PoisonMutex, AGuardTakenDuringUnwindingIsNotBlamedForIt) {
  kivel::platform::PoisonMutex<int> m(0);
  struct LocksOnUnwind {
    kivel::platform::PoisonMutex<int>* m;
    ~LocksOnUnwind() {
      auto g = m->lock();
      if (g) **g = 7;
    }
  };
  try {
    LocksOnUnwind l{&m};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(m.poisoned());
}

}  // namespace
