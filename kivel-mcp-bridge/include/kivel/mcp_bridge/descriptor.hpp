#pragma once
// The instance descriptor: one small JSON file per serving process under ~/.kivel/instances/ that
// tells a client the loopback port and the token to send first. The file name starts with the
// process id so that a reader can tell a file whose process has ended.

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "kivel/platform/platform.hpp"

namespace kivel::mcp_bridge {

struct Listen {
  enum class Transport : std::uint8_t { unix_socket, tcp };
  Transport transport = Transport::tcp;
  std::uint16_t port = 0;  // tcp
  std::string path;        // unix_socket (never written by this server)
};

struct ImageEndpoint {
  Listen listen;
  std::string token;

  // {"transport":"tcp","port":N,"token":"…"}: compact, no line end.
  [[nodiscard]] std::string to_text() const;
  // Makes the descriptor's folder private and replaces the file atomically (0600, flushed first).
  [[nodiscard]] std::expected<void, platform::FileError> write_atomic(const std::string& path) const;
};

// Where descriptors live, and the folders that must be private before one is written there
// (outermost first).
struct DescriptorFolder {
  std::string path;
  std::vector<std::string> private_folders;
};
// $HOME/.kivel/instances, or under the system's temporary folder when HOME is unset or empty;
// in that shared place `.kivel` itself must be ours too.
[[nodiscard]] DescriptorFolder instances_dir();

// "<pid>-<hex8>.json".
[[nodiscard]] std::string descriptor_file_name(std::int64_t pid, std::uint32_t random);
// The process's descriptor path, drawn once and kept for the life of the process.
[[nodiscard]] const std::string& descriptor_path();
// The path with its extension replaced ("x.json" to "x.err").
[[nodiscard]] std::string with_extension(const std::string& path, std::string_view extension);

// A fresh token: 32 lowercase hexadecimal digits from the kernel's random source; none when it
// cannot be read.
[[nodiscard]] std::optional<std::string> make_token();

}  // namespace kivel::mcp_bridge
