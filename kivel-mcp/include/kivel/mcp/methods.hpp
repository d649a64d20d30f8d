#pragma once
// The broker's JSON-RPC methods: ping, initialize, tools/list and tools/call. Live instances and
// the listen tool are reached through the two service interfaces below, so the dispatcher holds
// no state and runs in any number of worker threads at once.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/json/value.hpp"
#include "kivel/mcp_bridge/protocol.hpp"

namespace kivel::mcp {

// One live instance: the record its process reported and the descriptor through which it was
// reached.
struct LiveInstance {
  mcp_bridge::InstanceMeta meta;
  std::string descriptor;
};

struct Target {
  std::string id;
  std::string descriptor;
};

// A process whose bridge did not answer a listing, and why ("its process 1234 is stopped").
struct QuietInstance {
  std::string descriptor;
  std::string reason;
};

// A listing with the processes that did not answer it.
struct InstanceSurvey {
  std::vector<LiveInstance> live;
  std::vector<QuietInstance> quiet;
};

class InstanceService {
public:
  virtual ~InstanceService() = default;
  // Lists every live instance, asking each process anew (one that is busy may be listed from what
  // it answered last); never fails.
  virtual std::vector<LiveInstance> list_live_instances() = 0;
  // The same, naming the processes that did not answer; by default it names none.
  virtual InstanceSurvey survey_instances() { return InstanceSurvey{list_live_instances(), {}}; }
  // The descriptor through which the instance last answered, while that file is there, so that a
  // call naming it needs no listing of every instance; none when it is not known.
  virtual std::optional<std::string> known_descriptor(const std::string& id) {
    (void)id;
    return std::nullopt;
  }
  // The instance's tool array (or whatever it answered), or a failure text.
  virtual std::expected<json::Value, std::string> list_instance_tools(const std::string& descriptor,
                                                                      const std::string& id) = 0;
  virtual std::expected<json::Value, std::string> forward_tool_call(const std::string& descriptor,
                                                                    const std::string& id,
                                                                    const std::string& name,
                                                                    json::Value arguments) = 0;
  // The descriptor file names of the instances folders, without contacting anyone.
  virtual std::set<std::string> scan_instance_descriptors() = 0;
};

class ListenService {
public:
  virtual ~ListenService() = default;
  // Whether the hosted listen settings resolve at this moment.
  virtual bool configured() = 0;
  // The `listen_audio` tool entry.
  virtual json::Value tool_definition() = 0;
  // Reads the arguments and runs the request: the value {answer, backend, model}, or the tool
  // error text (input failures already carry their "listen_audio: invalid input — " prefix).
  virtual std::expected<json::Value, std::string> call(const json::Value& arguments) = 0;
};

// The instances this broker sent calls to and when: a call that names no instance goes to the
// most recently used one that has the tool. Safe to use from any number of workers.
class RecentUse {
public:
  void note(const std::string& descriptor, const std::string& id);
  // The order of the last call to the instance (higher is later); 0 when it got none.
  [[nodiscard]] std::uint64_t last(const std::string& descriptor, const std::string& id) const;
  // Forgets the instances a listing no longer names; those of processes that did not answer it
  // are kept, since they may answer again.
  void prune(const InstanceSurvey& survey);
  // The ids of the instances noted, one per entry.
  [[nodiscard]] std::vector<std::string> noted_ids() const;

private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::uint64_t> last_;
  std::uint64_t next_ = 1;
};

struct Services {
  InstanceService* instances = nullptr;
  ListenService* listen = nullptr;
  RecentUse* recent = nullptr;
};

struct MethodError {
  std::int64_t code = 0;
  std::string message;
};

inline constexpr std::string_view kServerName = "kivel-mcp";
inline constexpr std::string_view kServerVersion = "0.2.6";
inline constexpr std::string_view kDefaultProtocolVersion = "2024-11-05";

// Runs task(0) .. task(n-1) on threads of their own and waits for all of them; a task that
// cannot get a thread runs on this one. An exception from a task is thrown again here.
void run_parallel(std::size_t n, const std::function<void(std::size_t)>& task);

[[nodiscard]] std::expected<json::Value, MethodError> dispatch_method(const Services& services,
                                                                     std::string_view method,
                                                                     const json::Value* params);

[[nodiscard]] json::Value tool_text_result(std::string_view text);
[[nodiscard]] json::Value tool_error_result(std::string_view text);
[[nodiscard]] json::Value image_content_item(std::string base64);
[[nodiscard]] std::optional<json::Value> audio_content_item(json::Value attachment);
// An instance's tool result as MCP content: attachments become image and audio items after the
// text item of what remains.
[[nodiscard]] json::Value tool_result_content(json::Value result);

// "Name (family) [id], ..." in list order.
[[nodiscard]] std::string live_list_text(const std::vector<LiveInstance>& live);
// The target of a call from its optional `instance` argument.
[[nodiscard]] std::expected<Target, std::string> resolve_target(const std::vector<LiveInstance>& live,
                                                                const std::optional<std::string>& instance);
// The target of a call of `tool`: the named instance, else among the live instances that list the
// tool (or, when none does, those whose listing failed) the one alone, or the one this broker
// used last; several never used is the "several kivels are live" error, none the text that no
// live instance has the tool.
[[nodiscard]] std::expected<Target, std::string> choose_target(const Services& services,
                                                               const std::vector<LiveInstance>& live,
                                                               std::string_view tool,
                                                               const std::optional<std::string>& instance);

}  // namespace kivel::mcp
