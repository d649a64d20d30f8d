#pragma once
// AI-client registration: writes, removes or allowlists the broker's "kivel" entry in the
// configuration files of four AI clients, touching nothing else of those files.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "kivel/json/value.hpp"
#include "kivel/mcp/cli.hpp"

namespace kivel::mcp {

// The user's profile folder for client files (HOME; none when unset or empty).
[[nodiscard]] std::optional<std::string> home_dir_from_userprofile();

struct ConfigLocation {
  std::string path;
  bool toml = false;
};
// The client's configuration file; none when the home folder (or, for Claude Desktop, its
// configuration folder) does not resolve, or the text names no client.
[[nodiscard]] std::optional<ConfigLocation> client_config_path(std::string_view client);

// Pretty JSON text with a final newline, as the client files are written.
[[nodiscard]] std::string json_config_text(const json::Value& root);

// Appends the text unless an equal string is already there.
void push_unique_string(json::Array& array, std::string_view text);

// Rewrites one configuration file: `edit` gets the current bytes (none when the file does not
// exist) and answers the new bytes, none for "nothing to write", or the reason the file must be
// left alone. A symlink is followed to its target, the file keeps its mode, and the edit is redone
// from a fresh read when the file changed meanwhile.
enum class EditOutcome { written, unchanged };
struct EditFailure {
  bool refused = false;  // the existing file does not read: nothing was changed
  std::string text;
};
using EditResult = std::expected<std::optional<std::string>, std::string>;
using EditFunction = std::function<EditResult(const std::optional<std::string>&)>;
[[nodiscard]] std::expected<EditOutcome, EditFailure> edit_config_file(const std::string& path, const EditFunction& edit,
                                                                      bool create_parents);

// The JSON edits of the client files, as edit_config_file runs them on the current bytes.
// register: `mcpServers.kivel` becomes {"command": command}; the file is always written, and a
// file that does not read is refused.
[[nodiscard]] EditResult json_register_edit(const std::optional<std::string>& current, const std::string& command);
// unregister: `mcpServers.kivel` removed; nothing to write when there is none or the file does
// not read.
[[nodiscard]] EditResult json_unregister_edit(const std::optional<std::string>& current);
// allowlist: "mcp__kivel" in Claude Code's `permissions.allow`, "kivel:*" in Cursor's
// `mcpAllowlist`; nothing to write when it is there already, or for another client.
[[nodiscard]] EditResult json_allowlist_edit(const std::optional<std::string>& current, Client client);

// The subcommands; each prints one line and answers the exit status.
int register_client(std::string_view client, const std::optional<std::string>& command_path);
int unregister_client(std::string_view client);
int allowlist_client(Client client);

}  // namespace kivel::mcp
