#pragma once
// Secrets and private folders: random tokens from the kernel, comparison in constant time, the
// check that a folder which will hold secrets belongs to this user alone, and the checks that a
// folder or file another process of this user wrote is really this user's.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kivel/platform/platform.hpp"

namespace kivel::platform {

// `bytes` random bytes from the kernel as 2 × bytes lowercase hexadecimal digits; none when the
// kernel's source cannot be read.
[[nodiscard]] std::optional<std::string> random_hex(std::size_t bytes);

// True when both texts are equal; the time taken depends on their lengths only.
[[nodiscard]] bool constant_time_equal(std::string_view a, std::string_view b) noexcept;

// Makes sure `path` is a private folder: created 0700 with its missing parents when absent; an
// existing one must be a real folder (not a symbolic link) owned by this user, and its mode is
// narrowed to 0700. Failures name the path: "{path} is a symbolic link", "{path} is not a
// folder", "{path} belongs to another user", or the system's reason.
std::expected<void, FileError> ensure_private_folder(const std::string& path);

// Whether a folder that processes of this user write can be read as this user's own: a real
// folder (not a symbolic link) owned by this user that no other user may write to. Without
// `check_mode` only the owner counts, for file systems whose modes are made up. Failures name the
// path: "{path} is a symbolic link", "{path} is not a folder", "{path} belongs to another user",
// "{path} may be written by other users (mode 777)", or "cannot inspect {path}: {reason}".
std::expected<void, FileError> check_own_folder(const std::string& path, bool check_mode = true);
// The same for a file: a regular file (not a symbolic link) owned by this user; a failure reads
// "{path} is not a regular file" where the kind is wrong.
std::expected<void, FileError> check_own_file(const std::string& path);

// The system's temporary folder: `TMPDIR` when it is set to an absolute path, else /tmp.
[[nodiscard]] std::string temp_folder();

}  // namespace kivel::platform
