#include "kivel/mcp_bridge/descriptor.hpp"

#include <chrono>
#include <filesystem>
#include <span>

#include <fmt/format.h>

#include "kivel/json/write.hpp"
#include "kivel/platform/secure.hpp"

namespace kivel::mcp_bridge {
namespace fs = std::filesystem;

std::string ImageEndpoint::to_text() const {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("transport");
  if (listen.transport == Listen::Transport::tcp) {
    w.string("tcp");
    w.key("port");
    w.u64(listen.port);
  } else {
    w.string("unix_socket");
    w.key("path");
    w.string(listen.path);
  }
  w.key("token");
  w.string(token);
  w.end_object();
  return out;
}

std::expected<void, platform::FileError> ImageEndpoint::write_atomic(const std::string& path) const {
  const std::string folder = fs::path(path).parent_path().string();
  if (!folder.empty()) {
    if (auto made = platform::ensure_private_folder(folder); !made) return made;
  }
  return platform::atomic_replace(path, to_text(), "tmp", platform::Access::owner_only);
}

DescriptorFolder instances_dir() {
  if (auto home = platform::home_folder()) {
    const std::string dir = (fs::path(*home) / ".kivel" / "instances").string();
    return DescriptorFolder{dir, {dir}};
  }
  const fs::path base = fs::path(platform::temp_folder()) / ".kivel";
  return DescriptorFolder{(base / "instances").string(), {base.string(), (base / "instances").string()}};
}

std::string descriptor_file_name(std::int64_t pid, std::uint32_t random) {
  return fmt::format("{}-{:08x}.json", pid, random);
}

const std::string& descriptor_path() {
  static const std::string path = [] {
    std::uint32_t random = 0;
    if (!platform::random_bytes(std::as_writable_bytes(std::span(&random, 1)))) {
      // Without the kernel's source the clock still separates two processes of one id.
      random = static_cast<std::uint32_t>(std::chrono::system_clock::now().time_since_epoch().count());
    }
    return (fs::path(instances_dir().path) / descriptor_file_name(platform::process_id(), random)).string();
  }();
  return path;
}

std::string with_extension(const std::string& path, std::string_view extension) {
  fs::path p(path);
  p.replace_extension(std::string(extension));
  return p.string();
}

std::optional<std::string> make_token() { return platform::random_hex(16); }

}  // namespace kivel::mcp_bridge
