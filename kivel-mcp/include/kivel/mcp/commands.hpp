#pragma once
// The program's two roles behind its command line: the services of the stdio server, and the
// subcommand handlers.

#include "kivel/mcp/cli.hpp"
#include "kivel/mcp/instances.hpp"
#include "kivel/mcp/listen_tool.hpp"
#include "kivel/mcp/methods.hpp"
#include "kivel/mcp/server.hpp"

namespace kivel::mcp {

class BrokerServices {
public:
  BrokerServices();
  [[nodiscard]] Services services() { return Services{&instances_, &listen_, &recent_}; }
  [[nodiscard]] const ServerSettings& settings() const { return settings_; }

private:
  FolderInstances instances_;
  HostedListen listen_;
  RecentUse recent_;
  ServerSettings settings_;
};

// The process's one set, made on first use.
BrokerServices& broker_services();

// Runs one subcommand; its exit status.
int run_command(const CliCommand& command);

}  // namespace kivel::mcp
