#include "kivel/platform/platform.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "kivel/json/echo.hpp"

namespace kivel::platform {
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kIoErrorKindNames[] = {
    "NotFound",
    "PermissionDenied",
    "ConnectionRefused",
    "ConnectionReset",
    "HostUnreachable",
    "NetworkUnreachable",
    "ConnectionAborted",
    "NotConnected",
    "AddrInUse",
    "AddrNotAvailable",
    "NetworkDown",
    "BrokenPipe",
    "AlreadyExists",
    "WouldBlock",
    "NotADirectory",
    "IsADirectory",
    "DirectoryNotEmpty",
    "ReadOnlyFilesystem",
    "FilesystemLoop",
    "StaleNetworkFileHandle",
    "InvalidInput",
    "InvalidData",
    "TimedOut",
    "WriteZero",
    "StorageFull",
    "NotSeekable",
    "QuotaExceeded",
    "FileTooLarge",
    "ResourceBusy",
    "ExecutableFileBusy",
    "Deadlock",
    "CrossesDevices",
    "TooManyLinks",
    "InvalidFilename",
    "ArgumentListTooLong",
    "Interrupted",
    "Unsupported",
    "UnexpectedEof",
    "OutOfMemory",
    "InProgress",
    "Other",
    "Uncategorized",
};
static_assert(std::size(kIoErrorKindNames) == static_cast<std::size_t>(IoErrorKind::uncategorized) + 1);
}  // namespace

std::string_view io_error_kind_name(IoErrorKind kind) noexcept {
  const auto i = static_cast<std::size_t>(kind);
  return i < std::size(kIoErrorKindNames) ? kIoErrorKindNames[i] : "Uncategorized";
}

IoErrorKind io_error_kind_from_code(int code) noexcept {
  using K = IoErrorKind;
  switch (code) {
    case E2BIG: return K::argument_list_too_long;
    case EADDRINUSE: return K::addr_in_use;
    case EADDRNOTAVAIL: return K::addr_not_available;
    case EBUSY: return K::resource_busy;
    case ECONNABORTED: return K::connection_aborted;
    case ECONNREFUSED: return K::connection_refused;
    case ECONNRESET: return K::connection_reset;
    case EDEADLK: return K::deadlock;
    case EDQUOT: return K::quota_exceeded;
    case EEXIST: return K::already_exists;
    case EFBIG: return K::file_too_large;
    case EHOSTUNREACH: return K::host_unreachable;
    case EINTR: return K::interrupted;
    case EINVAL: return K::invalid_input;
    case EISDIR: return K::is_a_directory;
    case ELOOP: return K::filesystem_loop;
    case ENOENT: return K::not_found;
    case ENOMEM: return K::out_of_memory;
    case ENOSPC: return K::storage_full;
    case ENOSYS: return K::unsupported;
    case EMLINK: return K::too_many_links;
    case ENAMETOOLONG: return K::invalid_filename;
    case ENETDOWN: return K::network_down;
    case ENETUNREACH: return K::network_unreachable;
    case ENOTCONN: return K::not_connected;
    case ENOTDIR: return K::not_a_directory;
    case ENOTEMPTY: return K::directory_not_empty;
    case EPIPE: return K::broken_pipe;
    case EROFS: return K::read_only_filesystem;
    case ESPIPE: return K::not_seekable;
    case ESTALE: return K::stale_network_file_handle;
    case ETIMEDOUT: return K::timed_out;
    case ETXTBSY: return K::executable_file_busy;
    case EXDEV: return K::crosses_devices;
    case EINPROGRESS: return K::in_progress;
    case EACCES:
    case EPERM: return K::permission_denied;
    case EAGAIN: return K::would_block;
    default: return K::uncategorized;
  }
}

std::string os_error_text(int code) {
  return fmt::format("{} (os error {})", std::error_code(code, std::generic_category()).message(), code);
}

namespace {

std::string errno_text(int code) { return std::error_code(code, std::generic_category()).message(); }

FileError file_error(int code, std::string_view what, std::string_view path) {
  return FileError{code, fmt::format("{} {}: {}", what, json::echo(path), errno_text(code))};
}

// Writes every byte, looping over short writes and interrupted calls.
bool write_all(int fd, std::string_view bytes, int& code) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      code = errno;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The folder part of a path, "." when it has none.
std::string folder_of(const std::string& path) {
  const fs::path parent = fs::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

std::string unique_tag() {
  static std::atomic<std::uint64_t> counter{0};
  std::uint64_t random = 0;
  if (!random_bytes(std::as_writable_bytes(std::span(&random, 1)))) random = 0;
  return fmt::format("{}.{}.{:016x}", ::getpid(), counter.fetch_add(1, std::memory_order_relaxed), random);
}

}  // namespace

std::optional<std::string> home_folder() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::string(home);
}

std::string absolute_path(std::string_view path) {
  std::error_code ec;
  fs::path p = path.empty() ? fs::path(".") : fs::path(path);
  fs::path abs = fs::absolute(p, ec);
  if (ec) return std::string(path);
  return abs.lexically_normal().string();
}

std::expected<void, FileError> create_folders(const std::string& path, Access access) {
  if (path.empty()) return {};
  // Walk down from the first missing folder so that each one made here gets the asked mode.
  fs::path target(path);
  fs::path built;
  for (const auto& part : target) {
    built /= part;
    struct stat st{};
    if (::stat(built.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(file_error(ENOTDIR, "cannot create folder", built.string()));
      continue;
    }
    const mode_t mode = access == Access::owner_only ? 0700 : 0777;
    if (::mkdir(built.c_str(), mode) != 0 && errno != EEXIST) {
      return std::unexpected(file_error(errno, "cannot create folder", built.string()));
    }
    // The umask may have taken bits away; owner-only folders must be exactly 0700.
    if (access == Access::owner_only) ::chmod(built.c_str(), 0700);
  }
  return {};
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The writer's process id when `name` is `.<name>.<pid>.<count>.<16 hex>.<suffix>`, read from
// the right since the target's own name may hold dots.
std::optional<std::int64_t> temp_writer_pid(std::string_view name, std::string_view suffix) {
  if (suffix.empty() || !name.starts_with('.') || name.size() < suffix.size() + 2) return std::nullopt;
  if (!name.ends_with(suffix) || name[name.size() - suffix.size() - 1] != '.') return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - suffix.size() - 2);
  const auto last_field = [&rest]() -> std::optional<std::string_view> {
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    const std::string_view field = rest.substr(dot + 1);
    rest = rest.substr(0, dot);
    return field;
  };
  const auto random = last_field();
  if (!random || random->size() != 16 ||
      !std::all_of(random->begin(), random->end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); })) {
    return std::nullopt;
  }
  const auto count = last_field();
  const auto pid = last_field();
  if (!count || !pid || !all_digits(*count) || !all_digits(*pid) || pid->size() > 18 || rest.empty()) {
    return std::nullopt;
  }
  std::int64_t value = 0;
  for (const char c : *pid) value = value * 10 + (c - '0');
  return value;
}

// The folders (with a suffix) swept by this process, as FNV-1a hashes; 0 is a free slot. Atomics
// without a destructor: a server thread may still write while the process exits. A hash clash or
// a full table only means one more sweep, which is harmless.
constinit std::array<std::atomic<std::uint64_t>, 256> g_swept_folders{};

bool first_sweep_of(std::string_view folder, std::string_view suffix) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  const auto mix = [&h](std::string_view text) {
    for (const char c : text) {
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
  };
  mix(folder);
  mix(std::string_view("\0", 1));
  mix(suffix);
  if (h == 0) h = 1;
  for (std::atomic<std::uint64_t>& slot : g_swept_folders) {
    std::uint64_t seen = slot.load(std::memory_order_relaxed);
    if (seen == 0 && slot.compare_exchange_strong(seen, h, std::memory_order_relaxed)) return true;
    if (seen == h) return false;
  }
  return true;
}

// Sweeps a folder once per process and suffix, before the first temporary file goes there.
void sweep_folder_once(const std::string& folder, std::string_view suffix) {
  if (first_sweep_of(folder, suffix)) (void)remove_stale_temps(folder, suffix);
}

std::expected<void, FileError> replace_file(const std::string& path, std::string_view bytes, std::string_view suffix,
                                            mode_t mode, bool force_mode) {
  const std::string folder = folder_of(path);
  const std::string base = fs::path(path).filename().string();
  sweep_folder_once(folder, suffix);
  std::string temp;
  int fd = -1;
  // O_EXCL makes the name ours alone; a clash with a stale or foreign file takes another name.
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = fmt::format("{}/.{}.{}.{}", folder, base, unique_tag(), suffix);
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0 && errno != EEXIST) return std::unexpected(file_error(errno, "cannot create", temp));
  }
  if (fd < 0) return std::unexpected(file_error(EEXIST, "cannot create", temp));
  // The creation mode passes through the umask; the requested one is set exactly.
  if (force_mode) ::fchmod(fd, mode);

  int code = 0;
  bool ok = write_all(fd, bytes, code);
  if (ok && ::fsync(fd) != 0) {
    code = errno;
    ok = false;
  }
  if (::close(fd) != 0 && ok) {
    code = errno;
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    return std::unexpected(file_error(code, "cannot write", temp));
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(file_error(code, "cannot replace", path));
  }
  // The rename itself is made durable by flushing the folder; a failure here loses nothing.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace

std::expected<void, FileError> atomic_replace(const std::string& path, std::string_view bytes,
                                              std::string_view suffix, Access access) {
  const bool owner_only = access == Access::owner_only;
  return replace_file(path, bytes, suffix, owner_only ? 0600 : 0644, owner_only);
}

std::expected<void, FileError> atomic_replace_with_mode(const std::string& path, std::string_view bytes,
                                                        std::string_view suffix, std::uint32_t mode) {
  return replace_file(path, bytes, suffix, static_cast<mode_t>(mode & 07777), true);
}

std::size_t remove_stale_temps(const std::string& folder, std::string_view suffix, std::chrono::seconds min_age) {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  DIR* listing = ::fdopendir(dir);
  if (listing == nullptr) {
    ::close(dir);
    return 0;
  }
  const auto now = std::chrono::system_clock::now();
  std::size_t removed = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string_view name = entry->d_name;
    const auto pid = temp_writer_pid(name, suffix);
    if (!pid || process_alive(*pid)) continue;
    struct stat st{};
    if (::fstatat(dir, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                        std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    if (now - modified <= min_age) continue;
    if (::unlinkat(dir, entry->d_name, 0) == 0) ++removed;
  }
  ::closedir(listing);  // closes `dir` too
  return removed;
}

namespace {

std::expected<std::string, ReadError> read_file(const std::string& path, std::uint64_t max_bytes, bool own) {
  // Non-blocking, so that a FIFO without a writer cannot hang the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (own ? O_NOFOLLOW : 0));
  if (fd < 0) {
    const int code = errno;
    return std::unexpected(ReadError{ReadErrorKind::open_failed, code, 0,
                                     fmt::format("cannot open {}: {}", json::echo(path), errno_text(code))});
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    return std::unexpected(ReadError{ReadErrorKind::read_failed, code, 0,
                                     fmt::format("cannot read {}: {}", json::echo(path), errno_text(code))});
  }
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(ReadError{ReadErrorKind::not_regular_file, 0, 0,
                                     fmt::format("{} is not a regular file", json::echo(path))});
  }
  if (own && st.st_uid != ::geteuid()) {
    return std::unexpected(ReadError{ReadErrorKind::foreign_owner, 0, 0,
                                     fmt::format("{} belongs to another user", json::echo(path))});
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > max_bytes) {
    return std::unexpected(ReadError{ReadErrorKind::too_large, 0, size,
                                     fmt::format("{} is {} bytes, over the limit of {} bytes", json::echo(path), size, max_bytes)});
  }
  std::string out;
  out.resize(static_cast<std::size_t>(size));
  std::size_t done = 0;
  // The file may grow after fstat; reading stops at the cap, and a grown file is refused.
  for (;;) {
    if (done == out.size()) {
      if (out.size() >= max_bytes) {
        char probe = 0;
        const ssize_t extra = ::read(fd, &probe, 1);
        if (extra > 0) {
          return std::unexpected(ReadError{ReadErrorKind::too_large, 0, out.size() + 1,
                                           fmt::format("{} is over the limit of {} bytes", json::echo(path), max_bytes)});
        }
        break;
      }
      out.resize(std::min<std::uint64_t>(max_bytes, out.size() + 65536));
    }
    const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      return std::unexpected(ReadError{ReadErrorKind::read_failed, code, 0,
                                       fmt::format("cannot read {}: {}", json::echo(path), errno_text(code))});
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return out;
}

}  // namespace

std::expected<std::string, ReadError> read_checked_file(const std::string& path, std::uint64_t max_bytes) {
  return read_file(path, max_bytes, false);
}

std::expected<std::string, ReadError> read_own_file(const std::string& path, std::uint64_t max_bytes) {
  return read_file(path, max_bytes, true);
}

std::int64_t process_id() { return static_cast<std::int64_t>(::getpid()); }

bool process_alive(std::int64_t pid) {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;
}

std::string thread_name_for_system(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Back off over continuation bytes so the kept name is whole characters.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  const std::string kept = thread_name_for_system(name);
  ::pthread_setname_np(::pthread_self(), kept.c_str());
}

bool random_bytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace kivel::platform
