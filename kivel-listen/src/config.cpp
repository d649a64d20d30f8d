/*
 * Looks up, installs and clears the listen settings. A lookup merges the listen.toml files of the
 * candidate folders, but for the URL and the key the environment comes before them and the
 * single-value files after them. Installing and clearing edit the text of the first candidate's
 * listen.toml, replace that file, and then delete the setting's value files, so an old value there
 * cannot come back. Dropped files are found by name in given folders and end in the same install
 * path as a value passed in directly.
 */
#include "kivel/listen/config.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "kivel/json/unicode.hpp"
#include "kivel/mcp_bridge/protocol.hpp"
#include "kivel/toml/edit.hpp"

namespace kivel::listen {
namespace {

namespace fs = std::filesystem;
using platform::IoErrorKind;

// Settings files are a few lines; a larger one is not ours.
constexpr std::uint64_t kMaxSettingsFileBytes = std::uint64_t{1} << 20;
constexpr std::string_view kNoHome = "could not resolve $HOME for listen config install path";

ConfigError io_error(int code) { return ConfigError{platform::io_error_kind_from_code(code), platform::os_error_text(code)}; }

// An unset or non-UTF-8 HOME gives none. The path lists below are then empty, so lookups see only
// the environment, an install reports not_found and a clear does nothing.
std::optional<std::string> home() {
  const char* h = std::getenv("HOME");
  if (h == nullptr) return std::nullopt;
  std::string text(h);
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

// The file's text: none when it does not exist, an error when it exists but does not read.
std::expected<std::optional<std::string>, ConfigError> read_text(const std::string& path) {
  auto text = platform::read_checked_file(path, kMaxSettingsFileBytes);
  if (!text) {
    const platform::ReadError& e = text.error();
    // Only a missing file counts as absent. A file that exists but cannot be opened must stay an
    // error, because an install starts from an empty document when the file is absent and would
    // otherwise replace the user's settings.
    if (e.kind == platform::ReadErrorKind::open_failed && e.code == ENOENT) return std::optional<std::string>();
    if (e.kind == platform::ReadErrorKind::open_failed || e.kind == platform::ReadErrorKind::read_failed) {
      return std::unexpected(io_error(e.code));
    }
    // These failures have no system error code to translate, so the message comes from the read
    // error itself. What is not the wrong file type is reported as too large.
    const IoErrorKind kind = e.kind == platform::ReadErrorKind::not_regular_file ? IoErrorKind::is_a_directory
                                                                                : IoErrorKind::file_too_large;
    return std::unexpected(ConfigError{kind, e.message()});
  }
  if (!json::is_valid_utf8(*text)) {
    return std::unexpected(ConfigError{IoErrorKind::invalid_data, "stream did not contain valid UTF-8"});
  }
  return std::optional<std::string>(std::move(*text));
}

// Lookups warn on stderr and go on to the next candidate, so one unreadable file does not hide a
// good value elsewhere. Installs return the error instead.
void warn_unreadable(const std::string& path, const ConfigError& e) {
  fmt::print(stderr, "kivel-listen: config file {} exists but could not be read: {}\n", path, e.message);
}

std::string invalid_toml_text(const std::string& path, const std::string& reason) {
  return fmt::format("kivel-listen: config file {} is invalid TOML: {}", path, reason);
}

// The keys of a listen.toml that count: top-level strings, trimmed, not empty.
std::expected<std::map<ListenSetting, std::string>, std::string> counted_keys(std::string_view text) {
  // The whole text is checked first, so a syntax error rejects the file as a unit instead of
  // letting some of its keys through.
  if (auto ok = toml::check(text); !ok) return std::unexpected(ok.error());
  std::map<ListenSetting, std::string> out;
  for (ListenSetting s : kListenSettings) {
    auto v = toml::get_string(text, {}, setting_key(s));
    // A key that is absent or does not read as a string is passed over without failing the others.
    if (!v || !*v) continue;
    const std::string_view trimmed = json::trim_unicode_space(**v);
    if (!trimmed.empty()) out.emplace(s, std::string(trimmed));
  }
  return out;
}

// Everything but the URL maps to the key's file name, so callers must rule out the settings that
// have no value file first.
std::string_view value_file_name(ListenSetting s) { return s == ListenSetting::url ? "listen_url" : "listen_api_key"; }

// With the error code overload, a path that cannot be examined counts as no file instead of
// throwing.
bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Only ASCII letters change; the bytes of other UTF-8 characters stay as they are, whatever the
// locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The editable document of the target: its text (empty when the file does not exist).
std::expected<std::optional<std::string>, ConfigError> read_listen_document(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return text;
  // Checked before any edit, so a listen.toml that does not parse is reported and left alone
  // rather than rewritten.
  if (auto ok = toml::check(**text); !ok) {
    return std::unexpected(ConfigError{IoErrorKind::invalid_data, invalid_toml_text(path, ok.error())});
  }
  return text;
}

std::expected<void, ConfigError> write_file_atomic(const std::string& path, std::string_view bytes) {
  // A bare name such as `listen.toml` has no folder part and is refused before anything is
  // written.
  if (fs::path(path).parent_path().empty()) {
    return std::unexpected(ConfigError{IoErrorKind::invalid_input, "listen config path has no parent directory"});
  }
  // The file holds a secret: owner-only, like its folder.
  if (auto written = platform::atomic_replace(path, bytes, "tmp", platform::Access::owner_only); !written) {
    return std::unexpected(io_error(written.error().code));
  }
  return {};
}

}  // namespace

std::string_view setting_key(ListenSetting setting) noexcept {
  switch (setting) {
    case ListenSetting::openrouter_api_key: return "openrouter_api_key";
    case ListenSetting::model: return "model";
    case ListenSetting::url: return "url";
    case ListenSetting::api_key: return "api_key";
  }
  // Reached only by a value outside the enumeration, since the switch covers the four settings.
  return "url";
}

// The order is a rule: the first path has priority when reading and is the one that
// listen_toml_path picks for writing. With HOME=/home/u the first path for `listen.toml` is
// /home/u/.kivel/listen.toml.
std::vector<std::string> listen_config_candidates(std::string_view file_name) {
  const auto h = home();
  if (!h) return {};
  return {(fs::path(*h) / ".kivel" / file_name).string(),
          (fs::path(*h) / "Library/Application Support/Kivel AI Host" / file_name).string()};
}

std::optional<std::string> listen_toml_path() {
  auto c = listen_config_candidates("listen.toml");
  if (c.empty()) return std::nullopt;
  return c.front();
}

std::vector<std::string> listen_drop_dirs() {
  const auto h = home();
  if (!h) return {};
  return {(fs::path(*h) / "Downloads").string(), (fs::path(*h) / "Desktop").string()};
}

// A variable that holds only blanks counts as unset, so the lookup moves on to the files. `  abc `
// gives `abc`.
std::optional<std::string> env_nonempty(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  const std::string_view text(v);
  if (!json::is_valid_utf8(text)) return std::nullopt;
  const std::string_view trimmed = json::trim_unicode_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// Takes the first line that is neither blank nor a # comment. From `# key`, an empty line and `
// abc `, with either line ending, it returns `abc`. A # further along a line belongs to the value.
std::optional<std::string> first_value_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    // A last line without a newline leaves the rest empty, which ends the loop after that line.
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = json::trim_unicode_space(line);
    if (line.empty() || line.front() == '#') continue;
    return std::string(line);
  }
  return std::nullopt;
}

ListenFileConfig load_listen_file_config() {
  ListenFileConfig config;
  for (const std::string& path : listen_config_candidates("listen.toml")) {
    auto text = read_text(path);
    if (!text) {
      warn_unreadable(path, text.error());
      continue;
    }
    if (!*text) continue;
    auto keys = counted_keys(**text);
    if (!keys) {
      fmt::print(stderr, "{}\n", invalid_toml_text(path, keys.error()));
      continue;
    }
    for (auto& [setting, value] : *keys) {
      auto& slot = config.values[static_cast<std::size_t>(setting)];
      // The merge goes key by key: an earlier file keeps what it sets and a later one only fills
      // gaps. If the first has `url` and the second has `url` and `model`, the result is the first
      // `url` with the second's `model`.
      if (!slot) slot = std::move(value);
    }
  }
  return config;
}

std::optional<std::string> resolve_listen_setting(ListenSetting setting, const ListenFileConfig& files) {
  // The other two settings live in listen.toml only; they have no environment variable or value
  // file here.
  if (setting != ListenSetting::url && setting != ListenSetting::api_key) return files.get(setting);
  if (auto v = env_nonempty(setting == ListenSetting::url ? "KIVEL_LISTEN_URL" : "KIVEL_LISTEN_API_KEY")) return v;
  if (files.get(setting)) return files.get(setting);
  for (const std::string& path : listen_config_candidates(value_file_name(setting))) {
    auto text = read_text(path);
    if (!text) {
      warn_unreadable(path, text.error());
      continue;
    }
    if (!*text) continue;
    // A value file with nothing but blanks and comments does not end the search; the next
    // candidate is still tried.
    if (auto v = first_value_line(**text)) return v;
  }
  return std::nullopt;
}

// The key is what makes the service configured. Without one the result is none even if a URL is
// set, while a missing URL falls back to the default.
std::optional<HostedConfig> hosted_config() {
  const ListenFileConfig files = load_listen_file_config();
  auto key = resolve_listen_setting(ListenSetting::api_key, files);
  if (!key) return std::nullopt;
  auto url = resolve_listen_setting(ListenSetting::url, files);
  return HostedConfig{url ? std::move(*url) : std::string(mcp_bridge::kDefaultListenUrl), std::move(*key)};
}

// Runs the full lookup, so each call reads the settings files again and may print their warnings
// again.
bool hosted_listen_configured() { return hosted_config().has_value(); }

// The order matters: the value files go only after the new listen.toml is written, so a failed
// write leaves the old value in place. If their removal fails, an error comes back although the
// new value is already stored.
std::expected<std::string, ConfigError> install_listen_value(ListenSetting setting, std::string_view value) {
  const std::string_view trimmed = json::trim_unicode_space(value);
  if (trimmed.empty()) return std::unexpected(ConfigError{IoErrorKind::invalid_input, "listen config value is empty"});
  const auto target = listen_toml_path();
  if (!target) return std::unexpected(ConfigError{IoErrorKind::not_found, std::string(kNoHome)});
  if (auto made = platform::create_folders(fs::path(*target).parent_path().string(), platform::Access::owner_only);
      !made) {
    return std::unexpected(io_error(made.error().code));
  }
  auto document = read_listen_document(*target);
  if (!document) return std::unexpected(document.error());
  const std::string current = *document ? std::move(**document) : std::string();
  auto edited = toml::set_string(current, {}, setting_key(setting), trimmed);
  if (!edited) return std::unexpected(ConfigError{IoErrorKind::invalid_data, invalid_toml_text(*target, edited.error())});
  if (auto written = write_file_atomic(*target, *edited); !written) return std::unexpected(written.error());
  if (auto removed = remove_value_files(setting); !removed) return std::unexpected(removed.error());
  return *target;
}

std::expected<void, ConfigError> remove_value_files(ListenSetting setting) {
  if (setting != ListenSetting::url && setting != ListenSetting::api_key) return {};
  for (const std::string& path : listen_config_candidates(value_file_name(setting))) {
    std::error_code ec;
    fs::remove(path, ec);
    // A file that is already gone counts as removed. Any other failure stops here, with later
    // candidates untouched.
    if (ec && ec.value() != ENOENT) return std::unexpected(io_error(ec.value()));
  }
  return {};
}

// Edits only the first candidate's listen.toml, then removes the value files of both folders.
// Without a HOME there is nothing to clear, and that counts as success.
std::expected<void, ConfigError> clear_listen_value(ListenSetting setting) {
  const auto target = listen_toml_path();
  if (!target) return {};
  auto document = read_listen_document(*target);
  if (!document) return std::unexpected(document.error());
  if (*document) {
    auto edited = toml::remove_key(**document, {}, setting_key(setting));
    if (!edited) return std::unexpected(ConfigError{IoErrorKind::invalid_data, invalid_toml_text(*target, edited.error())});
    // When the edit hands back no new text, the current text is written again unchanged, so the
    // file still passes through the owner-only write.
    const std::string& text = *edited ? **edited : **document;
    if (auto written = write_file_atomic(*target, text); !written) return std::unexpected(written.error());
  }
  return remove_value_files(setting);
}

std::expected<std::string, ConfigError> install_listen_toml_from(const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(io_error(ENOENT));
  auto keys = counted_keys(**text);
  if (!keys) return std::unexpected(ConfigError{IoErrorKind::invalid_data, invalid_toml_text(path, keys.error())});
  std::optional<std::string> last;
  // Each key is a separate install in the order of the enumeration, so a failure part way leaves
  // the earlier keys stored.
  for (const auto& [setting, value] : *keys) {
    auto installed = install_listen_value(setting, value);
    if (!installed) return std::unexpected(installed.error());
    last = std::move(*installed);
  }
  if (last) return *last;
  // A valid file without a counted key writes nothing and still succeeds with the target's path.
  if (auto target = listen_toml_path()) return *target;
  return std::unexpected(ConfigError{IoErrorKind::not_found, std::string(kNoHome)});
}

// Returns at most one file per setting, the URL before the key. In each root the exact name is
// tried first, then the name with `.txt`, then both without regard to ASCII case; an earlier root
// wins over a later one.
std::vector<DropFile> discover_listen_drop_files(const std::vector<std::string>& roots) {
  std::vector<DropFile> found;
  // Folder listings are made only when the exact names miss, and are kept by root position so that
  // the second setting reuses them. Map nodes do not move, so the returned references stay valid
  // as more are added.
  std::map<std::size_t, std::map<std::string, std::string>> indexes;
  const auto index_of = [&](std::size_t i) -> const std::map<std::string, std::string>& {
    auto it = indexes.find(i);
    if (it != indexes.end()) return it->second;
    std::map<std::string, std::string> index;
    std::error_code ec;
    fs::directory_iterator dir(roots[i], ec);
    // A folder that cannot be listed gets an empty index, which is kept too and so not tried
    // again.
    if (!ec) {
      for (fs::directory_iterator end; dir != end; dir.increment(ec)) {
        if (ec) break;
        std::error_code e2;
        if (dir->is_directory(e2)) continue;
        const std::string name = dir->path().filename().string();
        if (!json::is_valid_utf8(name)) continue;
        index.emplace(ascii_lower(name), name);  // the first in listing order wins
      }
    }
    return indexes.emplace(i, std::move(index)).first->second;
  };
  for (ListenSetting setting : {ListenSetting::url, ListenSetting::api_key}) {
    const std::string bare(value_file_name(setting));
    const std::string txt = bare + ".txt";
    for (std::size_t i = 0; i < roots.size(); ++i) {
      const fs::path root(roots[i]);
      std::optional<fs::path> hit;
      if (is_file(root / bare)) {
        hit = root / bare;
      } else if (is_file(root / txt)) {
        hit = root / txt;
      } else {
        const auto& index = index_of(i);
        for (const std::string& name : {bare, txt}) {
          auto it = index.find(name);
          // The names sought are already lower case, like the index keys, so `Listen_URL.txt` is
          // found as `listen_url.txt`. The index leaves out directories only, so the hit must
          // still prove to be a regular file.
          if (it != index.end() && is_file(root / it->second)) {
            hit = root / it->second;
            break;
          }
        }
      }
      if (hit) {
        found.push_back(DropFile{setting, hit->string()});
        break;
      }
    }
  }
  return found;
}

// Only the first value line is installed; the dropped file itself is not deleted here.
std::expected<std::string, ConfigError> install_listen_drop_file(ListenSetting setting, const std::string& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  if (!*text) return std::unexpected(io_error(ENOENT));
  auto value = first_value_line(**text);
  if (!value) return std::unexpected(ConfigError{IoErrorKind::invalid_input, "listen config file is empty"});
  return install_listen_value(setting, *value);
}

}  // namespace kivel::listen
