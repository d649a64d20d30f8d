#include "kivel/mcp/credentials.hpp"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "kivel/json/unicode.hpp"
#include "kivel/listen/config.hpp"
#include "kivel/mcp/register.hpp"

namespace kivel::mcp {
namespace {

namespace fs = std::filesystem;
using listen::ListenSetting;

std::string_view label(ListenSetting s) { return s == ListenSetting::url ? "listen url" : "listen api key"; }

std::optional<std::string> trimmed(const std::optional<std::string>& v) {
  if (!v) return std::nullopt;
  const std::string_view t = json::trim_unicode_space(*v);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::string joined(const std::vector<std::string>& roots) {
  std::string out;
  for (const std::string& r : roots) {
    if (!out.empty()) out += ", ";
    out += r;
  }
  return out;
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

int status_action() {
  for (ListenSetting s : {ListenSetting::url, ListenSetting::api_key}) {
    const bool installed = listen::resolve_listen_setting(s, listen::load_listen_file_config()).has_value();
    fmt::print("{}: {}\n", s == ListenSetting::url ? "listen_url" : "listen_api_key",
               installed ? "Installed" : "NotInstalled");
  }
  fmt::print("ready: {}\n", listen::hosted_listen_configured() ? "true" : "false");
  return 0;
}

// "-" reads the key from standard input, so that it never shows in the process list.
std::optional<std::string> key_argument(const std::optional<std::string>& given) {
  if (!given || *given != "-") return given;
  std::string line;
  for (int c; (c = std::fgetc(stdin)) != EOF && c != '\n';) {
    if (line.size() < 65536) line.push_back(static_cast<char>(c));
  }
  return line;
}

int set_action(const ListenConfigSetArgs& args) {
  const auto url = trimmed(args.url);
  const auto key = trimmed(key_argument(args.listen_api_key));
  if (!url && !key) {
    fmt::print(stderr, "listen-config set: provide --url and/or --listen-api-key\n");
    return 2;
  }
  if (url) {
    auto path = listen::install_listen_value(ListenSetting::url, *url);
    if (!path) {
      fmt::print(stderr, "listen-config set: url: {}\n", path.error().message);
      return 1;
    }
    fmt::print("installed listen url → {}\n", *path);
  }
  if (key) {
    auto path = listen::install_listen_value(ListenSetting::api_key, *key);
    if (!path) {
      fmt::print(stderr, "listen-config set: listen-api-key: {}\n", path.error().message);
      return 1;
    }
    fmt::print("installed listen api key → {}\n", *path);
  }
  return 0;
}

int clear_action(const ListenConfigClearArgs& args) {
  const bool both = args.url == args.listen_api_key;
  if (both || args.url) {
    if (auto done = listen::clear_listen_value(ListenSetting::url); !done) {
      fmt::print(stderr, "listen-config clear: url: {}\n", done.error().message);
      return 1;
    }
    fmt::print("cleared listen url\n");
  }
  if (both || args.listen_api_key) {
    if (auto done = listen::clear_listen_value(ListenSetting::api_key); !done) {
      fmt::print(stderr, "listen-config clear: listen-api-key: {}\n", done.error().message);
      return 1;
    }
    fmt::print("cleared listen api key\n");
  }
  return 0;
}

int install_action(const ListenConfigInstallArgs& args) {
  std::vector<std::string> roots = listen::listen_drop_dirs();
  roots.insert(roots.end(), args.from.begin(), args.from.end());
  if (roots.empty()) {
    fmt::print(stderr, "listen-config install: could not resolve home directory\n");
    return 1;
  }
  const auto found = listen::discover_listen_drop_files(roots);
  if (!args.dry_run && std::getenv("HOME") == nullptr && !found.empty()) {
    fmt::print(stderr, "listen-config install: could not resolve home directory\n");
    return 1;
  }
  if (found.empty()) {
    fmt::print("listen-config install: no config files found in {}\n", joined(roots));
    return 0;
  }
  for (const listen::DropFile& file : found) {
    if (args.dry_run) {
      fmt::print("would install {} ← {}\n", label(file.setting), file.path);
      continue;
    }
    auto written = listen::install_listen_drop_file(file.setting, file.path);
    if (written) {
      fmt::print("installed {} ← {} → {}\n", label(file.setting), file.path, *written);
    } else {
      fmt::print(stderr, "listen-config install: skipped {} from {}: {}\n", label(file.setting), file.path,
                 written.error().message);
    }
  }
  return 0;
}

}  // namespace

std::vector<std::string> auth_search_roots() {
  const auto home = home_dir_from_userprofile();
  if (!home) return {};
  return {(fs::path(*home) / "Downloads").string(), (fs::path(*home) / "Desktop").string()};
}

bool is_auth_bundle_name(const std::string& path) {
  std::string name = fs::path(path).filename().string();
  if (name.empty()) name = fs::path(path).parent_path().filename().string();
  if (!json::is_valid_utf8(name)) return false;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name.ends_with(".kivel-auth");
}

int run_listen_config(const ListenConfigAction& action) {
  if (const auto* set = std::get_if<ListenConfigSetArgs>(&action)) return set_action(*set);
  if (std::holds_alternative<ListenConfigStatus>(action)) return status_action();
  if (const auto* clear = std::get_if<ListenConfigClearArgs>(&action)) return clear_action(*clear);
  if (const auto* install = std::get_if<ListenConfigInstallArgs>(&action)) return install_action(*install);
  return 2;
}

int run_install_auth(const std::vector<std::string>& from, bool dry_run) {
  std::vector<std::string> roots = auth_search_roots();
  roots.insert(roots.end(), from.begin(), from.end());
  if (roots.empty()) {
    fmt::print(stderr, "install-auth: could not resolve home directory\n");
    return 1;
  }
  std::vector<fs::path> bundles;
  for (const std::string& root : roots) {
    if (is_folder(root) && is_auth_bundle_name(root)) {
      bundles.emplace_back(root);
      continue;
    }
    std::vector<fs::path> inside;
    std::error_code ec;
    fs::directory_iterator dir(root, ec);
    if (ec) continue;
    for (fs::directory_iterator end; dir != end; dir.increment(ec)) {
      if (ec) break;
      if (is_folder(dir->path()) && is_auth_bundle_name(dir->path().string())) inside.push_back(dir->path());
    }
    std::sort(inside.begin(), inside.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    bundles.insert(bundles.end(), inside.begin(), inside.end());
  }
  if (bundles.empty()) {
    fmt::print("install-auth: no .kivel-auth bundles found\n");
    return 0;
  }
  if (!dry_run && !home_dir_from_userprofile()) {
    fmt::print(stderr, "install-auth: could not resolve home directory\n");
    return 1;
  }
  bool failed = false;
  for (const fs::path& bundle : bundles) {
    const fs::path file = bundle / "listen.toml";
    std::error_code ec;
    if (!fs::is_regular_file(file, ec)) continue;
    if (dry_run) {
      fmt::print("would install listen.toml ← {}\n", file.string());
      continue;
    }
    auto installed = listen::install_listen_toml_from(file.string());
    if (installed) {
      fmt::print("installed listen.toml ← {} → {}\n", file.string(), *installed);
    } else {
      fmt::print(stderr, "install-auth: could not install listen.toml from {} ({})\n", file.string(),
                 platform::io_error_kind_name(installed.error().kind));
      failed = true;
    }
  }
  return failed ? 1 : 0;
}

}  // namespace kivel::mcp
