#pragma once
// Live instances: the instances folders, the descriptor scan of the watcher, the listing that
// removes what ended processes left behind, and the bridge client that makes one exchange with a
// process over loopback.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"
#include "kivel/mcp/methods.hpp"

namespace kivel::mcp {

// Waits of one exchange. Defaults; tests set them short.
struct BridgeTimeouts {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds listing{5000};
  std::chrono::milliseconds call{300000};
};

struct Endpoint {
  bool unix_socket = false;
  std::uint16_t port = 0;
  std::string path;
  std::string token;
};

// The descriptor record from its JSON text.
[[nodiscard]] json::Result<Endpoint> read_endpoint(std::string_view text);

// One exchange: the result value, the instance's error text, or a local failure text.
struct BridgeOutcome {
  enum class Kind : std::uint8_t { result, instance_error, local_failure };
  Kind kind = Kind::local_failure;
  json::Value result;
  std::string text;
};

// An instance's reply line, its line feed included or not: the result, the instance's error
// text, or the local failure text of a line that is no reply.
[[nodiscard]] BridgeOutcome read_bridge_reply(std::string_view line);

// One exchange through the descriptor, read anew on every call.
[[nodiscard]] BridgeOutcome bridge_send(const std::string& descriptor_path, const mcp_bridge::BridgeRequest& request,
                                        std::chrono::milliseconds connect_timeout,
                                        std::chrono::milliseconds exchange_timeout);

// An `InstanceMeta` element of a listing: an object, or an array of the five members in order.
[[nodiscard]] json::Result<mcp_bridge::InstanceMeta> read_instance_meta(const json::Value& element);
[[nodiscard]] json::Result<std::vector<mcp_bridge::InstanceMeta>> read_instance_list(const json::Value& list);

// The process id a descriptor's file name carries ("1234-abcd0123.json" → 1234).
[[nodiscard]] std::optional<std::uint32_t> pid_of_file_name(std::string_view file_name);

// The instances folders for the given home candidates, in order, each once.
[[nodiscard]] std::vector<std::string> instance_dirs_for_homes(const std::vector<std::string>& homes);

class FolderInstances final : public InstanceService {
public:
  FolderInstances(std::vector<std::string> folders, BridgeTimeouts timeouts)
      : folders_(std::move(folders)), timeouts_(timeouts) {}
  std::vector<LiveInstance> list_live_instances() override;
  std::expected<json::Value, std::string> list_instance_tools(const std::string& descriptor,
                                                              const std::string& id) override;
  std::expected<json::Value, std::string> forward_tool_call(const std::string& descriptor, const std::string& id,
                                                            const std::string& name, json::Value arguments) override;
  std::set<std::string> scan_instance_descriptors() override;

private:
  std::vector<std::string> folders_;
  BridgeTimeouts timeouts_;
};

// This user's instances folders: the home folder (HOME, else the temporary folder), HOME again and
// the Windows home seen from WSL, each joined with ".kivel/instances".
[[nodiscard]] std::vector<std::string> user_instance_dirs();

}  // namespace kivel::mcp
