#pragma once
// Live instances: the instances folders, the descriptor scan of the watcher, the listing that
// asks every process at once and removes what ended processes left behind, the routes that send a
// call naming an instance straight to its process, and the bridge client that makes one exchange
// with a process over loopback.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"
#include "kivel/mcp/methods.hpp"

namespace kivel::mcp {

// Waits of one exchange. Defaults; tests set them short. Listings ask every process at once, each
// within the short listing wait, so that one frozen process costs a listing no more than that.
struct BridgeTimeouts {
  std::chrono::milliseconds connect{2000};
  std::chrono::milliseconds listing{2000};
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
  // A local failure because a wait ran out: the process may be busy or frozen.
  bool timed_out = false;
  // A local failure because the process stayed stopped while the reply was awaited.
  bool stopped = false;
  // A local failure before the process could take the request: the descriptor could not be read,
  // the process was stopped and sent nothing, the connection was refused or reset, or closed
  // without a reply byte (a rejected token).
  bool unreached = false;
};

// An instance's reply line, its line feed included or not: the result, the instance's error
// text, or the local failure text of a line that is no reply.
[[nodiscard]] BridgeOutcome read_bridge_reply(std::string_view line);

// One exchange through the descriptor, read anew on every call (only a regular file of this
// user's). It looks at the process the descriptor names before it connects and then every quarter
// second while it waits: one stopped at two looks in a row before anything was sent is sent
// nothing; one that has ended, or is stopped at two looks in a row, ends the exchange at once
// instead of at its deadline. A connection given up on is reset, so that a server that has not
// taken the request yet drops it instead of running it when it gets to it.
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

// An instances folder to read. It is read only while it is this user's own: a real folder owned by
// this user that no other user may write to; where the file system makes its modes up (the
// Windows home seen from WSL) only the owner is checked.
struct InstanceFolder {
  std::string path;
  bool modes_real = true;
  InstanceFolder(std::string folder, bool real_modes = true) : path(std::move(folder)), modes_real(real_modes) {}
};

// The live instances of the instances folders. A folder that is not this user's own, and a
// descriptor that is no regular file of this user's, is skipped: its name is written to standard
// error with the reason once, until it passes again or its reason changes. Every descriptor is
// asked at once, but for one
// whose process is stopped. What each process last answered is kept: which instance ids it hosts
// (so that a call naming one goes straight there), its listing and its tools, each until a
// listing of that process no longer names the id or its descriptor is gone. A process that this
// broker is sending a call to, or one that answered before and is running but late, is listed
// from what it last answered, so that a long render holds only the calls to its own instance.
class FolderInstances final : public InstanceService {
public:
  FolderInstances(std::vector<InstanceFolder> folders, BridgeTimeouts timeouts)
      : folders_(std::move(folders)), timeouts_(timeouts) {}
  std::vector<LiveInstance> list_live_instances() override;
  InstanceSurvey survey_instances() override;
  std::optional<std::string> known_descriptor(const std::string& id) override;
  std::expected<json::Value, std::string> list_instance_tools(const std::string& descriptor,
                                                              const std::string& id) override;
  std::expected<json::Value, std::string> forward_tool_call(const std::string& descriptor, const std::string& id,
                                                            const std::string& name, json::Value arguments) override;
  std::set<std::string> scan_instance_descriptors() override;
  // The instance ids that the per-id caches hold, one per entry.
  [[nodiscard]] std::vector<std::string> cached_ids();

private:
  struct Listed {
    std::vector<LiveInstance> live;
    std::optional<QuietInstance> quiet;
  };
  Listed list_descriptor(const std::filesystem::path& entry);
  std::string late_call_text(const std::string& descriptor, const std::string& id, const BridgeOutcome& outcome,
                             std::size_t others);
  void forget_descriptor(const std::string& descriptor);
  // Drops what is kept of descriptors that are no longer in the folders.
  void forget_all_but(const std::set<std::string>& descriptors);

  // The entries of the folders that are this user's own: descriptors that are its own files, and
  // the other files; what is skipped is reported.
  struct Entries {
    std::vector<std::filesystem::path> descriptors;
    std::vector<std::filesystem::path> others;
  };
  Entries own_entries();

  std::vector<InstanceFolder> folders_;
  BridgeTimeouts timeouts_;
  std::mutex refused_mutex_;
  std::map<std::string, std::string> refused_;  // folder or descriptor → why it was skipped
  std::mutex mutex_;
  std::map<std::string, std::string> routes_;                                  // id → descriptor
  std::map<std::string, std::vector<mcp_bridge::InstanceMeta>> listings_;      // descriptor → listing
  std::map<std::pair<std::string, std::string>, json::Value> tools_;           // (descriptor, id) → tools
  std::map<std::string, std::size_t> calls_;                                   // descriptor → calls under way
};

// Whether the process is stopped (by a signal or a tracer): it takes connections but reads nothing.
[[nodiscard]] bool process_stopped(std::uint32_t pid);

// This user's instances folders: the home folder (HOME, else the temporary folder), HOME again and
// the Windows home seen from WSL, each joined with ".kivel/instances".
[[nodiscard]] std::vector<InstanceFolder> user_instance_dirs();

}  // namespace kivel::mcp
