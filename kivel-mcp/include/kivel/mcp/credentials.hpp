#pragma once
// The credential subcommands: listen-config (set, status, clear, install) and install-auth, over
// the listen settings. No command prints a value it installs.

#include <string>
#include <vector>

#include "kivel/mcp/cli.hpp"

namespace kivel::mcp {

[[nodiscard]] std::vector<std::string> auth_search_roots();
// A folder name that ends in ".kivel-auth", in any letter case.
[[nodiscard]] bool is_auth_bundle_name(const std::string& path);

int run_listen_config(const ListenConfigAction& action);
int run_install_auth(const std::vector<std::string>& from, bool dry_run);

}  // namespace kivel::mcp
