/*
 * Checks the TOML editing calls by comparing whole output strings, so a lost comment, blank line
 * or line ending fails a case just as a wrong value does. The tables pair a document with the text
 * expected after one edit, and a loop runs each pair through the call and prints the input when it
 * fails. Edits address a key by the path of the table that holds it; an empty path means the
 * document root. Parse failures are expected to come back as error values with a position in the
 * text.
 */
#include "kivel/toml/edit.hpp"

#include <gtest/gtest.h>

namespace {

using namespace kivel;

constexpr std::string_view kKivel[] = {"mcp_servers", "kivel"};
constexpr std::string_view kServers[] = {"mcp_servers"};

// A failed edit is recorded with its error text and then yields an empty string, so the caller's
// comparison fails too and the remaining cases still run.
std::string set(std::string_view text, std::string_view key, std::string_view value) {
  auto out = toml::set_string(text, kKivel, key, value);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : std::string();
}

// Covers where a missing key or table lands. A new key goes after the table's last item but before
// the blank line that ends it, and a new table goes at the end after one blank line. An inline
// parent is extended inside its braces, while a parent that is no table, such as `mcp_servers =
// 5`, is dropped and replaced by a table.
TEST(TomlEdit, SetKeepsEveryOtherByte) {
  struct Case {
    std::string_view before;
    std::string_view after;
  } cases[] = {
      {"", "[mcp_servers.kivel]\ncommand = \"/b/k\"\n"},
      {"# mine\nmodel = \"o3\"  # keep\n",
       "# mine\nmodel = \"o3\"  # keep\n\n[mcp_servers.kivel]\ncommand = \"/b/k\"\n"},
      {"[mcp_servers.kivel]\n# approve all\ndefault_tools_approval_mode = \"approve\"\n\n[other]\nx = 1\n",
       "[mcp_servers.kivel]\n# approve all\ndefault_tools_approval_mode = \"approve\"\ncommand = \"/b/k\"\n\n[other]\nx = 1\n"},
      {"[mcp_servers.kivel]\ncommand = \"old\"   # was here\nargs = []\n",
       "[mcp_servers.kivel]\ncommand = \"/b/k\"   # was here\nargs = []\n"},
      {"[mcp_servers.kivel]", "[mcp_servers.kivel]\ncommand = \"/b/k\"\n"},
      {"mcp_servers = { other = { command = \"o\" } }\n",
       "mcp_servers = { other = { command = \"o\" }, kivel = { command = \"/b/k\" } }\n"},
      {"mcp_servers = { kivel = { command = \"o\", env = {} } }\n",
       "mcp_servers = { kivel = { command = \"/b/k\", env = {} } }\n"},
      {"mcp_servers = 5\n[a]\nb = 1\n", "[a]\nb = 1\n\n[mcp_servers.kivel]\ncommand = \"/b/k\"\n"},
      {"[mcp_servers.other]\ncommand = \"o\"\n", "[mcp_servers.other]\ncommand = \"o\"\n\n[mcp_servers.kivel]\ncommand = \"/b/k\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(set(c.before, "command", "/b/k"), c.after) << c.before;
  // Backslash, quote and newline must each be escaped, since the value is written as a one-line
  // basic string.
  EXPECT_EQ(set("", "command", "C:\\k \"x\"\n"), "[mcp_servers.kivel]\ncommand = \"C:\\\\k \\\"x\\\"\\n\"\n");
}

// A value replaced where it stands, in every shape of its line: the same bytes around it, and
// values that span lines or share theirs with other items still edited in place.
TEST(TomlEdit, ReplacedValuesKeepTheirLines) {
  // The `note` case holds a table header and key inside a multi-line string: they are text, so
  // only the real table below may change. The `env` case has the same key in a subtable, which
  // must keep its value.
  struct Case {
    std::string_view before;
    std::string_view after;
  } cases[] = {
      {"[mcp_servers.kivel]\n  command = 'old' # c\n", "[mcp_servers.kivel]\n  command = \"/n\" # c\n"},
      {"[mcp_servers.kivel]\n\"command\" = \"old\"\n", "[mcp_servers.kivel]\n\"command\" = \"/n\"\n"},
      {"[mcp_servers.kivel]\r\ncommand = \"old\"\r\nargs = []\r\n", "[mcp_servers.kivel]\r\ncommand = \"/n\"\r\nargs = []\r\n"},
      {"[mcp_servers.kivel]\ncommand = 5", "[mcp_servers.kivel]\ncommand = \"/n\""},
      {"[mcp_servers.kivel]\ncommand = 1979-05-27T07:32:00Z\n", "[mcp_servers.kivel]\ncommand = \"/n\"\n"},
      {"[mcp_servers]\nkivel.command = \"old\"\n", "[mcp_servers]\nkivel.command = \"/n\"\n"},
      {"[mcp_servers.kivel]\ncommand = \"\"\"a\nb\"\"\"\nx = 1\n", "[mcp_servers.kivel]\ncommand = \"/n\"\nx = 1\n"},
      {"[mcp_servers.kivel]\ncommand = [\n  1,\n]\n", "[mcp_servers.kivel]\ncommand = \"/n\"\n"},
      {"note = \"\"\"\n[mcp_servers.kivel]\ncommand = \"x\"\n\"\"\"\n[mcp_servers.kivel]\ncommand = \"old\"\n",
       "note = \"\"\"\n[mcp_servers.kivel]\ncommand = \"x\"\n\"\"\"\n[mcp_servers.kivel]\ncommand = \"/n\"\n"},
      {"[mcp_servers.kivel]\ncommand = \"old\"\n[mcp_servers.kivel.env]\ncommand = \"e\"\n",
       "[mcp_servers.kivel]\ncommand = \"/n\"\n[mcp_servers.kivel.env]\ncommand = \"e\"\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(set(c.before, "command", "/n"), c.after) << c.before;
  // The new text on the line is quoted whatever it holds.
  EXPECT_EQ(set("[mcp_servers.kivel]\ncommand = \"old\" # c\n", "command", "a\" # b\n[x]"),
            "[mcp_servers.kivel]\ncommand = \"a\\\" # b\\n[x]\" # c\n");
}

TEST(TomlEdit, RootKeysAndBrokenDocuments) {
  // A root key has to go above the first header; placed after `[t]` it would belong to that table.
  auto root = toml::set_string("[t]\na = 1\n", {}, "url", "https://x");
  ASSERT_TRUE(root);
  EXPECT_EQ(*root, "url = \"https://x\"\n[t]\na = 1\n");
  auto after = toml::set_string("# c\nurl = \"a\"\napi_key = \"k\"\n", {}, "url", "b");
  EXPECT_EQ(*after, "# c\nurl = \"b\"\napi_key = \"k\"\n");
  auto broken = toml::set_string("x = = 1\n", kKivel, "command", "k");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().find("at line 1"), std::string::npos) << broken.error();
  // A repeated key parses line by line but is still an invalid document.
  EXPECT_FALSE(toml::check("a = 1\na = 2\n"));
}

// The result nests an optional in an expected: the outer level tells whether the edit succeeded,
// the inner is empty when there is no new text. That is expected for an absent key and also for a
// parent written as an inline table. Removing the only subtable leaves a bare `[mcp_servers]`, so
// the parent still exists.
TEST(TomlEdit, RemoveKey) {
  struct Case {
    std::string_view before;
    std::optional<std::string_view> after;
  } cases[] = {
      {"# top\n[mcp_servers.kivel]\ncommand = \"k\"\n[mcp_servers.other]\ncommand = \"o\"\n",
       "# top\n[mcp_servers.other]\ncommand = \"o\"\n"},
      {"[mcp_servers.kivel]\ncommand = \"k\"\n", "[mcp_servers]\n"},
      {"[mcp_servers]\nkivel = { command = \"k\" }\nother = 1\n", "[mcp_servers]\nother = 1\n"},
      {"mcp_servers = { kivel = { command = \"k\" } }\n", std::nullopt},
      {"[mcp_servers.other]\ncommand = \"o\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto out = toml::remove_key(c.before, kServers, "kivel");
    // Tests the outer level only; an empty inner optional passes here and is compared on the next
    // line.
    ASSERT_TRUE(out) << c.before;
    EXPECT_EQ(*out, c.after) << c.before;
  }
  // The comment trailing the removed key goes with its line.
  auto root = toml::remove_key("url = \"u\"\napi_key = \"k\" # secret\n[x]\n", {}, "api_key");
  EXPECT_EQ(**root, "url = \"u\"\n[x]\n");
  EXPECT_EQ(*toml::get_string("url = \"u\"\n", {}, "url"), "u");
  // A value of another type reads as an empty optional, not as an error.
  EXPECT_FALSE(*toml::get_string("url = 5\n", {}, "url"));
}

}  // namespace
