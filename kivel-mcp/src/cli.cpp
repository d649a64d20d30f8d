#include "kivel/mcp/cli.hpp"

#include <array>
#include <sstream>

#include <CLI/CLI.hpp>

namespace kivel::mcp {
namespace {

constexpr std::array<std::string_view, 4> kClientNames = {"claude-code", "claude-desktop", "cursor", "codex"};

CliExit usage_error(const std::string& what, const CLI::App& app) {
  return CliExit{2, {}, "kivel-mcp: " + what + "\n\n" + app.help()};
}

void add_client_option(CLI::App& sub, std::string& client, std::string help) {
  std::vector<std::string> names(kClientNames.begin(), kClientNames.end());
  // The help names the clients and says the option is required, as the parse error does.
  std::string text = "CLIENT:{";
  for (std::size_t i = 0; i < names.size(); ++i) text += (i == 0 ? "" : ",") + names[i];
  text += "} REQUIRED";
  sub.add_option("--client", client, std::move(help))->option_text(text)->required()->check(CLI::IsMember(names));
}

void add_from_option(CLI::App& sub, std::vector<std::string>& from, std::string help) {
  sub.add_option("--from", from, std::move(help))
      ->option_text("FROM")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

}  // namespace

std::string_view client_name(Client client) noexcept { return kClientNames[static_cast<std::size_t>(client)]; }

std::optional<Client> client_from_name(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kClientNames.size(); ++i) {
    if (kClientNames[i] == text) return static_cast<Client>(i);
  }
  return std::nullopt;
}

ParsedCli parse_command_line(const std::vector<std::string>& args) {
  CLI::App app("stdio MCP broker bridging AI clients to live Kivel plugin instances", "kivel-mcp");
  app.require_subcommand(0, 1);

  std::string reg_client;
  std::optional<std::string> reg_bin;
  auto* reg = app.add_subcommand("register", "Wire this companion into an AI client's MCP config (non-destructive)");
  add_client_option(*reg, reg_client, "Which client's config to write");
  reg->add_option("--bin", reg_bin, "Companion path to record (default: this executable's own path; a relative path is made absolute)")->option_text("BIN");

  std::string unreg_client;
  auto* unreg = app.add_subcommand(
      "unregister",
      "Remove this companion from an AI client's MCP config (the inverse of `register`). Non-destructive: drops only "
      "`mcpServers.kivel`, leaving every other server and key intact; a missing config is a no-op");
  add_client_option(*unreg, unreg_client, "Which client's config to clean");

  InstallAuthCommand install_auth;
  auto* auth = app.add_subcommand("install-auth", "Install the listen configuration from `.kivel-auth` bundle directories");
  add_from_option(*auth, install_auth.from, "Extra search root or direct `.kivel-auth` bundle (repeatable)");
  auth->add_flag("--dry-run", install_auth.dry_run, "Print matches without installing");

  std::string allow_client;
  auto* allow = app.add_subcommand("allowlist", "Put Kivel on a client's MCP tool allowlist (skip per-tool approval)");
  add_client_option(*allow, allow_client, "Which client's allowlist / permissions config to update");

  auto* listen = app.add_subcommand("listen-config", "Install, inspect, or clear hosted listen credentials under `~/.kivel/`");
  listen->require_subcommand(0, 1);
  ListenConfigSetArgs set_args;
  auto* set = listen->add_subcommand("set", "Write hosted URL and API key (never prints the secret)");
  set->add_option("--url", set_args.url, "Hosted listen service base URL in `~/.kivel/listen.toml`")->option_text("URL");
  set->add_option("--listen-api-key", set_args.listen_api_key,
                  "Hosted listen Bearer secret in `~/.kivel/listen.toml` (never logged)")
      ->option_text("LISTEN_API_KEY");
  auto* status = listen->add_subcommand("status", "Show Installed|NotInstalled for hosted credentials (never echoes secrets)");
  ListenConfigClearArgs clear_args;
  auto* clear = listen->add_subcommand("clear", "Remove hosted listen credentials (default: both)");
  clear->add_flag("--url", clear_args.url, "Clear `url` from `~/.kivel/listen.toml`");
  clear->add_flag("--listen-api-key", clear_args.listen_api_key, "Clear `api_key` from `~/.kivel/listen.toml`");
  ListenConfigInstallArgs install_args;
  auto* install = listen->add_subcommand("install", "Discover hosted credential drop files in Downloads/Desktop and install them");
  add_from_option(*install, install_args.from, "Extra directory to search (repeatable; searched after canonical)");
  install->add_flag("--dry-run", install_args.dry_run, "Print matches without installing");

  std::string help_topic;
  auto* help = app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("command", help_topic, "The subcommand whose help to print");

  for (CLI::App* sub : {reg, unreg, auth, allow, listen, set, status, clear, install}) {
    for (CLI::Option* option : sub->get_options()) option->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  }
  auth->get_option("--from")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  install->get_option("--from")->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);

  // CLI11 takes the arguments without the program name, last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  ParsedCli parsed;
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    const CLI::App* shown = &app;
    for (CLI::App* sub : {set, status, clear, install, reg, unreg, auth, allow, listen}) {
      if (sub->parsed()) {
        shown = sub;
        break;
      }
    }
    parsed.exit = CliExit{0, shown->help(), {}};
    return parsed;
  } catch (const CLI::ParseError& e) {
    const CLI::App* shown = &app;
    for (CLI::App* sub : {set, status, clear, install, reg, unreg, auth, allow, listen}) {
      if (sub->parsed()) {
        shown = sub;
        break;
      }
    }
    parsed.exit = usage_error(e.what(), *shown);
    return parsed;
  }

  if (help->parsed()) {
    if (help_topic.empty()) {
      parsed.exit = CliExit{0, app.help(), {}};
    } else {
      CLI::App* sub = nullptr;
      try {
        sub = app.get_subcommand(help_topic);
      } catch (const CLI::OptionNotFound&) {
      }
      if (sub == nullptr || sub == help) {
        parsed.exit = usage_error("unrecognized subcommand '" + help_topic + "'", app);
      } else {
        parsed.exit = CliExit{0, sub->help(), {}};
      }
    }
    return parsed;
  }
  if (reg->parsed()) {
    parsed.command = RegisterCommand{client_from_name(reg_client).value_or(Client::claude_code), reg_bin};
  } else if (unreg->parsed()) {
    parsed.command = UnregisterCommand{client_from_name(unreg_client).value_or(Client::claude_code)};
  } else if (auth->parsed()) {
    parsed.command = std::move(install_auth);
  } else if (allow->parsed()) {
    parsed.command = AllowlistCommand{client_from_name(allow_client).value_or(Client::claude_code)};
  } else if (listen->parsed()) {
    if (set->parsed()) {
      parsed.command = ListenConfigCommand{std::move(set_args)};
    } else if (status->parsed()) {
      parsed.command = ListenConfigCommand{ListenConfigStatus{}};
    } else if (clear->parsed()) {
      parsed.command = ListenConfigCommand{clear_args};
    } else if (install->parsed()) {
      parsed.command = ListenConfigCommand{std::move(install_args)};
    } else {
      parsed.exit = CliExit{2, {}, listen->help()};
    }
  }
  return parsed;
}

}  // namespace kivel::mcp
