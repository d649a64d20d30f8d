#include "kivel/mcp/commands.hpp"

#include <cstdio>

#include <fmt/format.h>

#include "kivel/mcp/credentials.hpp"
#include "kivel/mcp/register.hpp"

namespace kivel::mcp {

BrokerServices::BrokerServices() : instances_(user_instance_dirs(), BridgeTimeouts{}) {}

BrokerServices& broker_services() {
  static BrokerServices services;
  return services;
}

int run_command(const CliCommand& command) {
  if (const auto* r = std::get_if<RegisterCommand>(&command)) return register_client(client_name(r->client), r->bin);
  if (const auto* u = std::get_if<UnregisterCommand>(&command)) return unregister_client(client_name(u->client));
  if (const auto* a = std::get_if<AllowlistCommand>(&command)) return allowlist_client(a->client);
  if (const auto* i = std::get_if<InstallAuthCommand>(&command)) return run_install_auth(i->from, i->dry_run);
  if (const auto* l = std::get_if<ListenConfigCommand>(&command)) return run_listen_config(l->action);
  return 2;
}

}  // namespace kivel::mcp
