#pragma once
// The command line of kivel_mcp: no subcommand serves MCP on stdio; the subcommands edit AI-client
// configurations and the hosted listen credentials.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kivel::mcp {

enum class Client : std::uint8_t { claude_code, claude_desktop, cursor, codex };

// "claude-code", "claude-desktop", "cursor", "codex".
[[nodiscard]] std::string_view client_name(Client client) noexcept;
[[nodiscard]] std::optional<Client> client_from_name(std::string_view text) noexcept;

struct RegisterCommand {
  Client client{};
  std::optional<std::string> bin;
};
struct UnregisterCommand {
  Client client{};
};
struct InstallAuthCommand {
  std::vector<std::string> from;
  bool dry_run = false;
};
struct AllowlistCommand {
  Client client{};
};

struct ListenConfigSetArgs {
  std::optional<std::string> url;
  std::optional<std::string> listen_api_key;
};
struct ListenConfigStatus {};
struct ListenConfigClearArgs {
  bool url = false;
  bool listen_api_key = false;
};
struct ListenConfigInstallArgs {
  std::vector<std::string> from;
  bool dry_run = false;
};
using ListenConfigAction =
    std::variant<ListenConfigSetArgs, ListenConfigStatus, ListenConfigClearArgs, ListenConfigInstallArgs>;
struct ListenConfigCommand {
  ListenConfigAction action;
};

using CliCommand =
    std::variant<RegisterCommand, UnregisterCommand, InstallAuthCommand, AllowlistCommand, ListenConfigCommand>;

// The outcome of parsing: a command to run (none: serve), or the end of the program with a status
// and the texts for standard output and standard error (help, usage errors).
struct CliExit {
  int status = 0;
  std::string out;
  std::string err;
};
struct ParsedCli {
  std::optional<CliCommand> command;
  std::optional<CliExit> exit;
};

[[nodiscard]] ParsedCli parse_command_line(const std::vector<std::string>& args);

}  // namespace kivel::mcp
