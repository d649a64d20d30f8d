#include "kivel/mcp/register.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "kivel/json/parse.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/toml/edit.hpp"

namespace kivel::mcp {
namespace {

namespace fs = std::filesystem;
using json::Object;
using json::Value;

// Client files are small; a larger one is not a client's configuration.
constexpr std::uint64_t kMaxConfigBytes = std::uint64_t{16} << 20;
constexpr int kEditTries = 3;

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0') return std::nullopt;
  return std::string(v);
}

// The current bytes; none when the file does not exist.
std::expected<std::optional<std::string>, std::string> read_current(const std::string& path) {
  auto text = platform::read_checked_file(path, kMaxConfigBytes);
  if (text) return std::optional<std::string>(std::move(*text));
  const platform::ReadError& e = text.error();
  if (e.kind == platform::ReadErrorKind::open_failed && e.code == ENOENT) return std::optional<std::string>();
  if (e.kind == platform::ReadErrorKind::open_failed || e.kind == platform::ReadErrorKind::read_failed) {
    return std::unexpected(platform::os_error_text(e.code));
  }
  return std::unexpected(e.message());
}

// The file's JSON root: an empty object for no file or blank text.
std::expected<Object, std::string> json_root(const std::optional<std::string>& current) {
  if (!current || json::trim_unicode_space(*current).empty()) return Object{};
  if (!json::is_valid_utf8(*current)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  auto v = json::parse(*current);
  if (!v) return std::unexpected(v.error().message());
  Object* o = v->if_object();
  if (o == nullptr) return std::unexpected(std::string("the top level is not an object"));
  return std::move(*o);
}

Object& object_member(Object& o, std::string_view key) {
  Value* v = o.find(key);
  if (v == nullptr || !v->is_object()) v = &o.insert(std::string(key), Value(Object{}));
  return *v->if_object();
}

json::Array& array_member(Object& o, std::string_view key) {
  Value* v = o.find(key);
  if (v == nullptr || !v->is_array()) v = &o.insert(std::string(key), Value(json::Array{}));
  return *v->if_array();
}

std::string command_path(const std::optional<std::string>& given) {
  if (given) {
    // A client starts the command from a folder of its own, so a relative path is made absolute
    // here; a bare name stays as given, for the client to find on its PATH.
    if (given->find('/') == std::string::npos || fs::path(*given).is_absolute()) return *given;
    std::string absolute = platform::absolute_path(*given);
    fmt::print("register: note: the relative --bin {} is recorded as {}\n", *given, absolute);
    return absolute;
  }
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n > 0) {
    std::string path(buf.data(), static_cast<std::size_t>(n));
    if (json::is_valid_utf8(path)) return path;
  }
  return "kivel-mcp";
}

std::string refusal_text(bool toml, const std::string& reason) {
  return fmt::format("existing file is not valid {} ({}); nothing was changed", toml ? "TOML" : "JSON", reason);
}

}  // namespace

std::optional<std::string> home_dir_from_userprofile() { return platform::home_folder(); }

std::optional<ConfigLocation> client_config_path(std::string_view client) {
  const auto home = home_dir_from_userprofile();
  if (!home) return std::nullopt;
  const fs::path h(*home);
  if (client == "claude-code") return ConfigLocation{(h / ".claude.json").string(), false};
  if (client == "claude-desktop") {
    std::optional<std::string> folder = env("APPDATA");
    if (!folder) folder = env("XDG_CONFIG_HOME");
    const fs::path base = folder ? fs::path(*folder) : h / ".config";
    return ConfigLocation{(base / "Claude" / "claude_desktop_config.json").string(), false};
  }
  if (client == "cursor") return ConfigLocation{(h / ".cursor" / "mcp.json").string(), false};
  if (client == "codex") return ConfigLocation{(h / ".codex" / "config.toml").string(), true};
  return std::nullopt;
}

std::string json_config_text(const Value& root) {
  std::string text = json::to_pretty_text(root);
  text.push_back('\n');
  return text;
}

void push_unique_string(json::Array& array, std::string_view text) {
  for (const Value& v : array) {
    if (const std::string* s = v.if_string(); s != nullptr && *s == text) return;
  }
  array.emplace_back(text);
}

std::expected<EditOutcome, EditFailure> edit_config_file(const std::string& path, const EditFunction& edit,
                                                        bool create_parents) {
  // A symlinked configuration stays a symlink: its target is what gets replaced.
  std::string target = path;
  std::error_code ec;
  if (fs::is_symlink(path, ec)) {
    const fs::path resolved = fs::weakly_canonical(path, ec);
    if (!ec) target = resolved.string();
  }
  for (int attempt = 0; attempt < kEditTries; ++attempt) {
    auto current = read_current(target);
    if (!current) return std::unexpected(EditFailure{true, refusal_text(false, current.error())});
    auto next = edit(*current);
    if (!next) return std::unexpected(EditFailure{true, next.error()});
    if (!*next) return EditOutcome::unchanged;
    std::uint32_t mode = 0644;
    struct stat st{};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    if (create_parents) {
      const std::string parent = fs::path(target).parent_path().string();
      if (!parent.empty()) {
        if (auto made = platform::create_folders(parent); !made) {
          return std::unexpected(EditFailure{false, platform::os_error_text(made.error().code)});
        }
      }
    }
    // The client may have rewritten the file while we edited: start again from its new bytes.
    auto again = read_current(target);
    if (!again || *again != *current) continue;
    if (auto written = platform::atomic_replace_with_mode(target, **next, "tmp", mode); !written) {
      return std::unexpected(EditFailure{false, platform::os_error_text(written.error().code)});
    }
    return EditOutcome::written;
  }
  return std::unexpected(EditFailure{false, "the file kept changing while it was edited"});
}

namespace {

// The JSON edit of a client file: `change` edits the root object and says whether it changed it.
EditResult json_edit(const std::optional<std::string>& current, const std::function<bool(Object&)>& change,
                     bool always_write) {
  auto root = json_root(current);
  if (!root) return std::unexpected(refusal_text(false, root.error()));
  if (!change(*root) && !always_write) return std::optional<std::string>();
  std::string text = json_config_text(Value(std::move(*root)));
  if (!always_write && current && *current == text) return std::optional<std::string>();
  return std::optional<std::string>(std::move(text));
}

EditFunction toml_set_edit(std::string key, std::string value, bool always_write) {
  return [key = std::move(key), value = std::move(value), always_write](const std::optional<std::string>& current)
             -> EditResult {
    const std::string_view text = current ? std::string_view(*current) : std::string_view();
    static constexpr std::string_view kTable[] = {"mcp_servers", "kivel"};
    auto edited = toml::set_string(text, kTable, key, value);
    if (!edited) return std::unexpected(refusal_text(true, edited.error()));
    if (!always_write && current && *current == *edited) return std::optional<std::string>();
    return std::optional<std::string>(std::move(*edited));
  };
}

int report(std::string_view verb, const std::string& path, const std::expected<EditOutcome, EditFailure>& outcome,
           std::string_view done_line) {
  if (!outcome) {
    fmt::print(stderr, "{}: could not write {}: {}\n", verb, path, outcome.error().text);
    return 1;
  }
  fmt::print("{}\n", done_line);
  return 0;
}

}  // namespace

EditResult json_register_edit(const std::optional<std::string>& current, const std::string& command) {
  return json_edit(
      current,
      [&command](Object& root) {
        Object entry;
        entry.insert("command", Value(command));
        object_member(root, "mcpServers").insert("kivel", Value(std::move(entry)));
        return true;
      },
      true);
}

EditResult json_unregister_edit(const std::optional<std::string>& current) {
  // A file that does not read holds no entry we could remove.
  auto root = json_root(current);
  if (!root) return std::optional<std::string>();
  Value* servers = root->find("mcpServers");
  if (servers == nullptr || !servers->is_object() || !servers->if_object()->erase("kivel")) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(json_config_text(Value(std::move(*root))));
}

EditResult json_allowlist_edit(const std::optional<std::string>& current, Client client) {
  if (client == Client::claude_code) {
    return json_edit(
        current,
        [](Object& root) {
          push_unique_string(array_member(object_member(root, "permissions"), "allow"), "mcp__kivel");
          return true;
        },
        false);
  }
  if (client == Client::cursor) {
    return json_edit(
        current,
        [](Object& root) {
          push_unique_string(array_member(root, "mcpAllowlist"), "kivel:*");
          return true;
        },
        false);
  }
  return std::optional<std::string>();
}

int register_client(std::string_view client, const std::optional<std::string>& given_path) {
  const std::string command = command_path(given_path);
  const auto location = client_config_path(client);
  if (!location) {
    fmt::print(stderr, "register: unknown client '{}', or the config location couldn't be resolved\n", client);
    return 2;
  }
  EditFunction edit = location->toml ? toml_set_edit("command", command, true)
                                     : EditFunction([&command](const std::optional<std::string>& current) {
                                         return json_register_edit(current, command);
                                       });
  const auto outcome = edit_config_file(location->path, edit, true);
  return report("register", location->path, outcome, fmt::format("registered 'kivel' → {}", location->path));
}

int unregister_client(std::string_view client) {
  const auto location = client_config_path(client);
  if (!location) {
    fmt::print(stderr, "unregister: unknown client '{}', or the config location couldn't be resolved\n", client);
    return 2;
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(location->path, ec)) || !fs::exists(location->path, ec)) {
    fmt::print("unregister: no config at {} (nothing to do)\n", location->path);
    return 0;
  }
  bool found = false;
  EditFunction edit;
  if (location->toml) {
    edit = [&found](const std::optional<std::string>& current) -> EditResult {
      if (!current) return std::optional<std::string>();
      static constexpr std::string_view kTable[] = {"mcp_servers"};
      auto edited = toml::remove_key(*current, kTable, "kivel");
      // A file that does not parse holds no entry we could remove.
      if (!edited || !*edited) return std::optional<std::string>();
      found = true;
      return std::move(*edited);
    };
  } else {
    edit = [&found](const std::optional<std::string>& current) -> EditResult {
      auto edited = json_unregister_edit(current);
      found = edited && edited->has_value();
      return edited;
    };
  }
  const auto outcome = edit_config_file(location->path, edit, false);
  if (outcome && !found) {
    fmt::print("unregister: no 'kivel' entry in {}\n", location->path);
    return 0;
  }
  return report("unregister", location->path, outcome, fmt::format("removed 'kivel' → {}", location->path));
}

int allowlist_client(Client client) {
  if (client == Client::claude_desktop) {
    fmt::print(stderr, "allowlist: Claude Desktop has no file-based MCP tool allowlist (unsupported)\n");
    return 2;
  }
  const auto home = home_dir_from_userprofile();
  if (!home) {
    fmt::print(stderr, "allowlist: could not resolve config location for client '{}'\n", client_name(client));
    return 2;
  }
  const fs::path h(*home);
  std::string path;
  EditFunction edit;
  switch (client) {
    case Client::claude_code:
      path = (h / ".claude" / "settings.json").string();
      edit = [](const std::optional<std::string>& current) { return json_allowlist_edit(current, Client::claude_code); };
      break;
    case Client::cursor:
      path = (h / ".cursor" / "permissions.json").string();
      edit = [](const std::optional<std::string>& current) { return json_allowlist_edit(current, Client::cursor); };
      break;
    case Client::codex:
      path = (h / ".codex" / "config.toml").string();
      edit = toml_set_edit("default_tools_approval_mode", "approve", false);
      break;
    case Client::claude_desktop: break;
  }
  const auto outcome = edit_config_file(path, edit, true);
  return report("allowlist", path, outcome, fmt::format("allowlisted 'kivel' → {}", path));
}

}  // namespace kivel::mcp
