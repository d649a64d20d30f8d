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

namespace {

std::string system_reason(int code) { return std::error_code(code, std::generic_category()).message(); }

FileError inspect_failure(const std::string& path, int code) {
  return FileError{code, fmt::format("cannot inspect {}: {}", path, system_reason(code))};
}

// What the entry itself is (a symbolic link is not followed) and who owns it.
std::expected<void, FileError> owned_entry(const std::string& path, const struct stat& st, bool folder) {
  if (S_ISLNK(st.st_mode)) return std::unexpected(FileError{ELOOP, fmt::format("{} is a symbolic link", path)});
  if (folder && !S_ISDIR(st.st_mode)) return std::unexpected(FileError{ENOTDIR, fmt::format("{} is not a folder", path)});
  if (!folder && !S_ISREG(st.st_mode)) {
    return std::unexpected(FileError{EINVAL, fmt::format("{} is not a regular file", path)});
  }
  if (st.st_uid != ::geteuid()) return std::unexpected(FileError{EPERM, fmt::format("{} belongs to another user", path)});
  return {};
}

}  // namespace

std::expected<void, FileError> ensure_private_folder(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return std::unexpected(inspect_failure(path, errno));
    if (auto made = create_folders(path, Access::owner_only); !made) return std::unexpected(made.error());
    if (::lstat(path.c_str(), &st) != 0) return std::unexpected(inspect_failure(path, errno));
  }
  if (auto owned = owned_entry(path, st, true); !owned) return owned;
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0) {
    const int code = errno;
    return std::unexpected(FileError{code, fmt::format("cannot make {} private: {}", path, system_reason(code))});
  }
  return {};
}

std::expected<void, FileError> check_own_folder(const std::string& path, bool check_mode) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(inspect_failure(path, errno));
  if (auto owned = owned_entry(path, st, true); !owned) return owned;
  if (check_mode && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(
        FileError{EPERM, fmt::format("{} may be written by other users (mode {:o})", path, st.st_mode & 07777)});
  }
  return {};
}

std::expected<void, FileError> check_own_file(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(inspect_failure(path, errno));
  return owned_entry(path, st, false);
}

std::string temp_folder() {
  const char* dir = std::getenv("TMPDIR");
  if (dir != nullptr && dir[0] == '/') return std::string(dir);
  return "/tmp";
}

}  // namespace kivel::platform
