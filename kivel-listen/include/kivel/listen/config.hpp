#pragma once
// The hosted listen settings: the service's base URL and the Bearer key, found in the environment,
// in listen.toml and in value files under the home folder, written and cleared in
// ~/.kivel/listen.toml, and picked up from credential files dropped into Downloads or Desktop.
// Nothing is cached: every query reads afresh. No operation prints or logs a value it reads.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/platform/platform.hpp"

namespace kivel::listen {

enum class ListenSetting : std::uint8_t { openrouter_api_key, model, url, api_key };
inline constexpr std::array<ListenSetting, 4> kListenSettings = {ListenSetting::openrouter_api_key, ListenSetting::model,
                                                                 ListenSetting::url, ListenSetting::api_key};
// The setting's key in listen.toml.
[[nodiscard]] std::string_view setting_key(ListenSetting setting) noexcept;

struct ListenFileConfig {
  std::array<std::optional<std::string>, 4> values;
  [[nodiscard]] const std::optional<std::string>& get(ListenSetting s) const {
    return values[static_cast<std::size_t>(s)];
  }
};

struct HostedConfig {
  std::string url;
  std::string api_key;
};

struct DropFile {
  ListenSetting setting{};
  std::string path;
};

struct ConfigError {
  platform::IoErrorKind kind = platform::IoErrorKind::other;
  std::string message;
};

[[nodiscard]] std::vector<std::string> listen_config_candidates(std::string_view file_name);
[[nodiscard]] std::optional<std::string> listen_toml_path();
[[nodiscard]] std::vector<std::string> listen_drop_dirs();
[[nodiscard]] std::optional<std::string> env_nonempty(const char* name);
[[nodiscard]] std::optional<std::string> first_value_line(std::string_view text);

[[nodiscard]] ListenFileConfig load_listen_file_config();
[[nodiscard]] std::optional<std::string> resolve_listen_setting(ListenSetting setting, const ListenFileConfig& files);
[[nodiscard]] std::optional<HostedConfig> hosted_config();
[[nodiscard]] bool hosted_listen_configured();

[[nodiscard]] std::expected<std::string, ConfigError> install_listen_value(ListenSetting setting, std::string_view value);
[[nodiscard]] std::expected<void, ConfigError> remove_value_files(ListenSetting setting);
[[nodiscard]] std::expected<void, ConfigError> clear_listen_value(ListenSetting setting);
[[nodiscard]] std::expected<std::string, ConfigError> install_listen_toml_from(const std::string& path);
[[nodiscard]] std::vector<DropFile> discover_listen_drop_files(const std::vector<std::string>& roots);
[[nodiscard]] std::expected<std::string, ConfigError> install_listen_drop_file(ListenSetting setting,
                                                                              const std::string& path);

}  // namespace kivel::listen
