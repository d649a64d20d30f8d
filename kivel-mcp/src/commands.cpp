#include "kivel/mcp/commands.hpp"

#include <cstdio>

#include <fmt/format.h>

namespace kivel::mcp {

BrokerServices::BrokerServices() : instances_(user_instance_dirs(), BridgeTimeouts{}) {}

BrokerServices& broker_services() {
  static BrokerServices services;
  return services;
}

int run_command(const CliCommand& command) {
  static constexpr std::string_view kNames[] = {"register", "unregister", "install-auth", "allowlist", "listen-config"};
  fmt::print(stderr, "kivel-mcp: {} is not available in this build\n", kNames[command.index()]);
  return 1;
}

}  // namespace kivel::mcp
