#include "kivel/platform/secure.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include <fmt/format.h>

namespace kivel::platform {

std::optional<std::string> random_hex(std::size_t bytes) {
  std::vector<std::byte> raw(bytes);
  if (!random_bytes(raw)) return std::nullopt;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (const std::byte b : raw) {
    const auto v = static_cast<unsigned>(b);
    out.push_back(kDigits[v >> 4]);
    out.push_back(kDigits[v & 0xF]);
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) noexcept {
  // Every byte of the longer text is visited whatever the contents.
  const std::size_t n = a.size() > b.size() ? a.size() : b.size();
  unsigned diff = a.size() == b.size() ? 0U : 1U;
  for (std::size_t i = 0; i < n; ++i) {
    const auto x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
    const auto y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
    diff |= x ^ y;
  }
  return diff == 0;
}

std::expected<void, FileError> ensure_private_folder(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) {
      const int code = errno;
      return std::unexpected(FileError{code, fmt::format("cannot inspect {}: {}", path,
                                                         std::error_code(code, std::generic_category()).message())});
    }
    if (auto made = create_folders(path, Access::owner_only); !made) return std::unexpected(made.error());
    if (::lstat(path.c_str(), &st) != 0) {
      const int code = errno;
      return std::unexpected(FileError{code, fmt::format("cannot inspect {}: {}", path,
                                                         std::error_code(code, std::generic_category()).message())});
    }
  }
  if (S_ISLNK(st.st_mode)) return std::unexpected(FileError{ELOOP, fmt::format("{} is a symbolic link", path)});
  if (!S_ISDIR(st.st_mode)) return std::unexpected(FileError{ENOTDIR, fmt::format("{} is not a folder", path)});
  if (st.st_uid != ::geteuid()) return std::unexpected(FileError{EPERM, fmt::format("{} belongs to another user", path)});
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    const int code = errno;
    return std::unexpected(FileError{code, fmt::format("cannot make {} private: {}", path,
                                                       std::error_code(code, std::generic_category()).message())});
  }
  return {};
}

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return std::string(dir);
  return "/tmp";
}

}  // namespace kivel::platform
