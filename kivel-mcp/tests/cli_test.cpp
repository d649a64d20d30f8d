#include "kivel/mcp/cli.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kivel::mcp;

ParsedCli parse(std::vector<std::string> args) { return parse_command_line(args); }

TEST(Cli, UsageErrorsAndHelp) {
  EXPECT_FALSE(parse({}).command);
  EXPECT_FALSE(parse({}).exit);
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {
      {{"--version"}, 2},
      {{"-V"}, 2},
      {{"serve"}, 2},
      {{"register", "--client", "Cursor"}, 2},
      {{"register"}, 2},
      {{"register", "--client", "cursor", "--client", "codex"}, 2},
      {{"listen-config"}, 2},
      {{"help", "register"}, 0},
      {{"--help"}, 0},
      {{"install-auth", "--help"}, 0},
  };
  for (const Case& c : cases) {
    const ParsedCli p = parse(c.args);
    ASSERT_TRUE(p.exit) << c.args.front();
    EXPECT_EQ(p.exit->status, c.status) << c.args.front();
    EXPECT_FALSE(p.command);
  }
  const ParsedCli capital = parse({"register", "--client", "Cursor"});
  for (const char* name : {"claude-code", "claude-desktop", "cursor", "codex"}) {
    EXPECT_NE(capital.exit->err.find(name), std::string::npos) << capital.exit->err;
  }
  EXPECT_TRUE(capital.exit->err.starts_with("kivel-mcp: "));
  const ParsedCli help = parse({"help", "register"});
  EXPECT_NE(help.exit->out.find("Companion path to record"), std::string::npos);
  // The help names the four clients and marks --client required.
  for (const auto& args : {std::vector<std::string>{"help", "register"}, std::vector<std::string>{"register", "--help"}}) {
    EXPECT_NE(parse(args).exit->out.find("--client CLIENT:{claude-code,claude-desktop,cursor,codex} REQUIRED"),
              std::string::npos)
        << parse(args).exit->out;
  }
  EXPECT_TRUE(help.exit->err.empty());
  EXPECT_NE(parse({"listen-config"}).exit->err.find("status"), std::string::npos);
}

TEST(Cli, Commands) {
  auto reg = parse({"register", "--client", "cursor", "--bin", "rel/kivel"});
  ASSERT_TRUE(reg.command);
  const auto& r = std::get<RegisterCommand>(*reg.command);
  EXPECT_EQ(r.client, Client::cursor);
  EXPECT_EQ(r.bin, "rel/kivel");
  EXPECT_FALSE(std::get<RegisterCommand>(*parse({"register", "--client", "codex"}).command).bin);

  auto auth = parse({"install-auth", "--from", "A", "--dry-run", "--from", "B"});
  ASSERT_TRUE(auth.command);
  EXPECT_EQ(std::get<InstallAuthCommand>(*auth.command).from, (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(std::get<InstallAuthCommand>(*auth.command).dry_run);
  EXPECT_TRUE(std::get<InstallAuthCommand>(*parse({"install-auth"}).command).from.empty());

  auto clear = parse({"listen-config", "clear"});
  ASSERT_TRUE(clear.command);
  const auto& c = std::get<ListenConfigClearArgs>(std::get<ListenConfigCommand>(*clear.command).action);
  EXPECT_FALSE(c.url);
  EXPECT_FALSE(c.listen_api_key);
  auto set = parse({"listen-config", "set"});
  ASSERT_TRUE(set.command);
  const auto& s = std::get<ListenConfigSetArgs>(std::get<ListenConfigCommand>(*set.command).action);
  EXPECT_FALSE(s.url);
  EXPECT_FALSE(s.listen_api_key);
  auto allow = parse({"allowlist", "--client", "claude-desktop"});
  EXPECT_EQ(std::get<AllowlistCommand>(*allow.command).client, Client::claude_desktop);
}

}  // namespace
