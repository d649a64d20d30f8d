/*
 * Checks how registering, unregistering and allowlisting an MCP client changes that client's
 * config file, by comparing files and messages in a throwaway home folder. A test first creates a
 * Home, since config paths are resolved through HOME, then seeds files with put, makes the call
 * inside run to get its status and output, and reads the file back with slurp. Steps within one
 * test build on each other's files. Status 0 means done, 1 an existing file that was refused, and
 * 2 an unsupported client or an unresolved location.
 */
#include "kivel/mcp/register.hpp"
#include "kivel/test_support/temp_home.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using namespace kivel;
namespace fs = std::filesystem;

struct Home : test_support::TempHome {
  Home() : TempHome("kivel_mcp_register") {}
};

std::string slurp(const std::string& path) { return test_support::read_file(path); }

// Makes the parent folders first, so a test can seed a path in an empty home. An existing file is
// truncated, and the temporary stream closes at the end of its statement, so the text is in the
// file before the next call reads it.
void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

template <class F>
test_support::Captured run(F&& f) {
  return test_support::capture_output(std::forward<F>(f));
}

TEST(Register, JsonClientsKeepEverythingElse) {
  Home home;
  auto o = run([] { return mcp::register_client("cursor", std::string("/opt/k")); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "registered 'kivel' → " + home.file(".cursor/mcp.json") + "\n");
  // Neither the folder nor the file existed: registration makes both and writes two-space indents
  // with a final newline.
  EXPECT_EQ(slurp(home.file(".cursor/mcp.json")),
            "{\n  \"mcpServers\": {\n    \"kivel\": {\n      \"command\": \"/opt/k\"\n    }\n  }\n}\n");

  put(home.file(".claude.json"), R"({"z":1,"mcpServers":{"kivel":{"command":"old","args":["x"]},"a":{"command":"a"}}})");
  ::chmod(home.file(".claude.json").c_str(), 0600);
  // A relative --bin is recorded absolute, with a note; the client starts it from elsewhere.
  const std::string absolute = (fs::current_path() / "rel/k").string();
  o = run([] { return mcp::register_client("claude-code", std::string("rel/k")); });
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "register: note: the relative --bin rel/k is recorded as " + absolute +
                       "\nregistered 'kivel' → " + home.file(".claude.json") + "\n");
  // The old entry is replaced as a whole, so its args are gone, while a and z keep their values.
  // Keys come out sorted, which moves z from first to last.
  EXPECT_EQ(slurp(home.file(".claude.json")),
            "{\n  \"mcpServers\": {\n    \"a\": {\n      \"command\": \"a\"\n    },\n    \"kivel\": {\n"
            "      \"command\": \"" + absolute + "\"\n    }\n  },\n  \"z\": 1\n}\n");
  // A bare name is left for the client to find on its PATH.
  o = run([] { return mcp::register_client("cursor", std::string("kivel_mcp")); });
  EXPECT_EQ(o.out, "registered 'kivel' → " + home.file(".cursor/mcp.json") + "\n");
  EXPECT_NE(slurp(home.file(".cursor/mcp.json")).find("\"command\": \"kivel_mcp\""), std::string::npos);
  struct stat st{};
  ::stat(home.file(".claude.json").c_str(), &st);
  // The mask drops the file type bits. Rewriting the file has kept the 0600 set before
  // registration, so a private config does not become readable to others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without --bin the running program's own path is recorded.
  o = run([] { return mcp::register_client("cursor", std::nullopt); });
  EXPECT_NE(slurp(home.file(".cursor/mcp.json")).find(fs::read_symlink("/proc/self/exe").string()), std::string::npos);
}

TEST(Register, BrokenFilesAreLeftByteForByte) {
  Home home;
  // A truncated object, valid JSON whose top level is an array, and a number too large for a
  // double: the three are refused under the same message, with the particular reason inside the
  // parentheses.
  const std::string broken[] = {"{\"mcpServers\": {", "[1,2]", "{\"n\": 1e999}"};
  for (const std::string& text : broken) {
    put(home.file(".claude.json"), text);
    auto o = run([] { return mcp::register_client("claude-code", std::string("/k")); });
    EXPECT_EQ(o.status, 1) << text;
    EXPECT_TRUE(o.err.starts_with("register: could not write " + home.file(".claude.json") +
                                  ": existing file is not valid JSON ("))
        << o.err;
    EXPECT_TRUE(o.err.ends_with("); nothing was changed\n")) << o.err;
    EXPECT_EQ(slurp(home.file(".claude.json")), text);
  }
  put(home.file(".codex/config.toml"), "a = = 1\n");
  auto o = run([] { return mcp::allowlist_client(mcp::Client::codex); });
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("existing file is not valid TOML"), std::string::npos) << o.err;
  EXPECT_EQ(slurp(home.file(".codex/config.toml")), "a = = 1\n");
}

TEST(Register, SymlinkedConfigStaysALink) {
  Home home;
  put(home.file("dotfiles/mcp.json"), "{}");
  fs::create_directories(home.path / ".cursor");
  // Renaming a new file over the config would turn the link into a plain file; the checks want the
  // link kept and its target edited.
  fs::create_symlink(home.path / "dotfiles/mcp.json", home.path / ".cursor/mcp.json");
  EXPECT_EQ(run([] { return mcp::register_client("cursor", std::string("/k")); }).status, 0);
  EXPECT_TRUE(fs::is_symlink(home.path / ".cursor/mcp.json"));
  EXPECT_NE(slurp(home.file("dotfiles/mcp.json")).find("\"command\": \"/k\""), std::string::npos);
}

TEST(Register, CodexKeepsCommentsAndOrder) {
  Home home;
  const std::string before =
      "# my codex\nmodel = \"o3\"\n\n[mcp_servers.kivel]\n# mine\ndefault_tools_approval_mode = \"approve\"\n";
  put(home.file(".codex/config.toml"), before);
  EXPECT_EQ(run([] { return mcp::register_client("codex", std::string("/k")); }).status, 0);
  // The TOML text is edited in place: the existing table gains one line at its end, and the
  // comments and the approval mode stay byte for byte.
  EXPECT_EQ(slurp(home.file(".codex/config.toml")), before + "command = \"/k\"\n");
  auto o = run([] { return mcp::unregister_client("codex"); });
  EXPECT_EQ(o.out, "removed 'kivel' → " + home.file(".codex/config.toml") + "\n");
  // Removal takes the whole kivel table, with the comment and approval mode inside it, and leaves
  // an empty parent table.
  EXPECT_EQ(slurp(home.file(".codex/config.toml")), "# my codex\nmodel = \"o3\"\n\n[mcp_servers]\n");
}

TEST(Register, UnregisterAndAllowlist) {
  Home home;
  auto o = run([] { return mcp::unregister_client("cursor"); });
  EXPECT_EQ(o.out, "unregister: no config at " + home.file(".cursor/mcp.json") + " (nothing to do)\n");
  EXPECT_FALSE(fs::exists(home.path / ".cursor"));
  put(home.file(".cursor/mcp.json"), "{\"mcpServers\":{\"x\":{}}}");
  o = run([] { return mcp::unregister_client("cursor"); });
  EXPECT_EQ(o.out, "unregister: no 'kivel' entry in " + home.file(".cursor/mcp.json") + "\n");
  // Still the compact text: a rewritten file would have come back indented, as in the next case.
  EXPECT_EQ(slurp(home.file(".cursor/mcp.json")), "{\"mcpServers\":{\"x\":{}}}");
  put(home.file(".cursor/mcp.json"), "{\"mcpServers\":{\"kivel\":{}}}");
  EXPECT_EQ(run([] { return mcp::unregister_client("cursor"); }).status, 0);
  EXPECT_EQ(slurp(home.file(".cursor/mcp.json")), "{\n  \"mcpServers\": {}\n}\n");

  EXPECT_EQ(run([] { return mcp::allowlist_client(mcp::Client::cursor); }).status, 0);
  const std::string first = slurp(home.file(".cursor/permissions.json"));
  EXPECT_EQ(first, "{\n  \"mcpAllowlist\": [\n    \"kivel:*\"\n  ]\n}\n");
  o = run([] { return mcp::allowlist_client(mcp::Client::cursor); });
  EXPECT_EQ(o.out, "allowlisted 'kivel' → " + home.file(".cursor/permissions.json") + "\n");
  // A second run reports success again but adds no duplicate entry.
  EXPECT_EQ(slurp(home.file(".cursor/permissions.json")), first);

  put(home.file(".claude/settings.json"), R"({"permissions":{"allow":"Bash"}})");
  EXPECT_EQ(run([] { return mcp::allowlist_client(mcp::Client::claude_code); }).status, 0);
  // Here allow held a string instead of a list; it is replaced by a new list, and Bash is not
  // carried over.
  EXPECT_EQ(slurp(home.file(".claude/settings.json")),
            "{\n  \"permissions\": {\n    \"allow\": [\n      \"mcp__kivel\"\n    ]\n  }\n}\n");
  EXPECT_EQ(run([] { return mcp::allowlist_client(mcp::Client::codex); }).status, 0);
  EXPECT_EQ(slurp(home.file(".codex/config.toml")), "[mcp_servers.kivel]\ndefault_tools_approval_mode = \"approve\"\n");

  o = run([] { return mcp::allowlist_client(mcp::Client::claude_desktop); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "allowlist: Claude Desktop has no file-based MCP tool allowlist (unsupported)\n");
  ::unsetenv("HOME");
  // With HOME unset no config path can be resolved, which gives status 2. This part has to come
  // last, since the calls above need HOME.
  EXPECT_EQ(run([] { return mcp::register_client("claude-desktop", std::string("/k")); }).status, 2);
  o = run([] { return mcp::unregister_client("codex"); });
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "unregister: unknown client 'codex', or the config location couldn't be resolved\n");
  EXPECT_EQ(run([] { return mcp::allowlist_client(mcp::Client::claude_desktop); }).status, 2);
}

}  // namespace
