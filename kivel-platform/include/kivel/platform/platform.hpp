#pragma once
// The POSIX services every component shares: the user's home folder, absolute paths, atomic file
// replacement, the checked reader for paths that come from clients, process ids and liveness,
// thread names and randomness from the kernel. One routine each, so that no component grows its own.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivel::platform {

// `HOME` when it is set and not empty; none otherwise. Only `HOME` is read: the Windows
// `USERPROFILE` means nothing here. Callers apply their own fallback.
[[nodiscard]] std::optional<std::string> home_folder();

// The path made absolute against the current folder (lexically, without resolving links).
// An empty path is the current folder; a path that cannot be made absolute is returned as is.
[[nodiscard]] std::string absolute_path(std::string_view path);

// The category of an I/O failure, as a command names it to the user.
enum class IoErrorKind : std::uint8_t {
  not_found,
  permission_denied,
  connection_refused,
  connection_reset,
  host_unreachable,
  network_unreachable,
  connection_aborted,
  not_connected,
  addr_in_use,
  addr_not_available,
  network_down,
  broken_pipe,
  already_exists,
  would_block,
  not_a_directory,
  is_a_directory,
  directory_not_empty,
  read_only_filesystem,
  filesystem_loop,
  stale_network_file_handle,
  invalid_input,
  invalid_data,
  timed_out,
  write_zero,
  storage_full,
  not_seekable,
  quota_exceeded,
  file_too_large,
  resource_busy,
  executable_file_busy,
  deadlock,
  crosses_devices,
  too_many_links,
  invalid_filename,
  argument_list_too_long,
  interrupted,
  unsupported,
  unexpected_eof,
  out_of_memory,
  in_progress,
  other,
  uncategorized
};

// The category's display name ("NotFound", "PermissionDenied", ...).
[[nodiscard]] std::string_view io_error_kind_name(IoErrorKind kind) noexcept;
// The category of a system error number; numbers without one are `uncategorized`.
[[nodiscard]] IoErrorKind io_error_kind_from_code(int code) noexcept;
// The system's message for an error number followed by " (os error N)".
[[nodiscard]] std::string os_error_text(int code);

// A failed file operation: the system's error number and a text naming the path.
struct FileError {
  int code = 0;
  std::string message_text;
  [[nodiscard]] const std::string& message() const { return message_text; }
};

// Files that hold a token, a key or anything private are created 0600 and their folders 0700.
enum class Access : std::uint8_t { shared, owner_only };

// Creates the folder with every missing parent. With `owner_only` the folders made here are
// 0700 (existing ones are left as they are).
std::expected<void, FileError> create_folders(const std::string& path, Access access = Access::shared);

// Replaces the file at `path` with `bytes` so that a reader sees the old or the new content, never
// a mixture: a temporary file is created exclusively under a unique name in the target's folder,
// ending in `suffix` (for instance "json.tmp"), written, flushed to disk and renamed over the
// target. On any failure the temporary file is removed and the target is left untouched.
std::expected<void, FileError> atomic_replace(const std::string& path, std::string_view bytes,
                                              std::string_view suffix, Access access = Access::shared);
// The same, the new file taking the given permission bits (a rewrite keeps the file's own mode).
std::expected<void, FileError> atomic_replace_with_mode(const std::string& path, std::string_view bytes,
                                                        std::string_view suffix, std::uint32_t mode);
// The temporary file is named `.<target name>.<pid>.<count>.<16 hex digits>.<suffix>`. A writer
// killed before its rename leaves it behind; the first replacement in a folder in each process
// sweeps that folder for such leftovers of the same suffix (remove_stale_temps), and a writer
// sweeps the folders it knows of when it starts.

// Removes, from `folder`, the regular files whose names have the temporary form above with this
// suffix, whose writer's process is not alive and which were last modified longer than `min_age`
// ago: a writer in another pid namespace looks dead but is never that slow. Nothing else is
// touched. Answers how many were removed; a folder that cannot be read removes nothing.
std::size_t remove_stale_temps(const std::string& folder, std::string_view suffix,
                               std::chrono::seconds min_age = std::chrono::hours(1));

enum class ReadErrorKind : std::uint8_t { open_failed, not_regular_file, too_large, read_failed, foreign_owner };

struct ReadError {
  ReadErrorKind kind{};
  int code = 0;               // the system's error number where there is one
  std::uint64_t size = 0;     // the file's size for too_large
  std::string message_text;
  [[nodiscard]] const std::string& message() const { return message_text; }
};

// Reads a whole file whose path came from a client: only a regular file is read (a FIFO, device,
// socket or folder is refused; the open never blocks), and a file over `max_bytes` is refused
// before anything is read.
std::expected<std::string, ReadError> read_checked_file(const std::string& path, std::uint64_t max_bytes);
// The same for a file that a process of this user wrote: a symbolic link is not followed (the
// open fails with ELOOP) and a file of another user is refused ("{path} belongs to another user").
std::expected<std::string, ReadError> read_own_file(const std::string& path, std::uint64_t max_bytes);

// This process's id.
[[nodiscard]] std::int64_t process_id();

// True while a process of that id exists: `kill(pid, 0)` counts as alive unless it answers
// ESRCH (a process of another user answers EPERM and is alive). Ids that are not positive or
// do not fit the system's type are never alive.
[[nodiscard]] bool process_alive(std::int64_t pid);

// Names the calling thread; the system keeps 15 bytes, so longer names are cut there, at a
// character boundary.
void set_current_thread_name(std::string_view name);
// The name as the system keeps it (at most 15 bytes).
[[nodiscard]] std::string thread_name_for_system(std::string_view name);

// Fills `out` from the kernel's random source; false when it cannot.
[[nodiscard]] bool random_bytes(std::span<std::byte> out);

}  // namespace kivel::platform
