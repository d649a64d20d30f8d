#pragma once
// Test-only file helpers: a scratch folder that removes itself, and reading a whole file.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace kivel::test_support {

// A fresh folder under /tmp named from `prefix`, removed with everything in it at scope end.
struct TempDir {
  std::filesystem::path path;
  explicit TempDir(const std::string& prefix = "kivel-test") {
    std::string templ = "/tmp/" + prefix + "-XXXXXX";
    const char* made = ::mkdtemp(templ.data());
    path = made != nullptr ? std::filesystem::path(made) : std::filesystem::temp_directory_path();
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace kivel::test_support
