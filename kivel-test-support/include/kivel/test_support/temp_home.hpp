#pragma once
// Tests of code that reads and writes under the user's home folder: a fresh folder set as HOME for
// the test's lifetime (the listen variables cleared), file helpers inside it, and the capture of
// what a command prints.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "kivel/test_support/temp_dir.hpp"

namespace kivel::test_support {

inline std::string read_file(const std::filesystem::path& p) { return slurp(p); }

class TempHome {
public:
  explicit TempHome(std::string_view name)
      : path(std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    ::setenv("HOME", path.c_str(), 1);
    for (const char* v : {"APPDATA", "XDG_CONFIG_HOME", "KIVEL_LISTEN_URL", "KIVEL_LISTEN_API_KEY"}) ::unsetenv(v);
  }
  ~TempHome() {
    std::filesystem::remove_all(path);
    for (const char* v : {"KIVEL_LISTEN_URL", "KIVEL_LISTEN_API_KEY"}) ::unsetenv(v);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  [[nodiscard]] std::string file(const std::string& rel) const { return (path / rel).string(); }
  void put(const std::string& rel, const std::string& text) const {
    std::filesystem::create_directories((path / rel).parent_path());
    std::ofstream(path / rel, std::ios::binary) << text;
  }
  [[nodiscard]] std::string read(const std::string& rel) const { return read_file(path / rel); }

  std::filesystem::path path;
};

struct Captured {
  int status = 0;
  std::string out;
  std::string err;
};

// Runs a command that prints to standard output and error and answers its status.
template <class F>
Captured capture_output(F&& command) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = command();
  std::fflush(stdout);
  std::fflush(stderr);
  Captured c;
  c.status = status;
  c.out = testing::internal::GetCapturedStdout();
  c.err = testing::internal::GetCapturedStderr();
  return c;
}

}  // namespace kivel::test_support
