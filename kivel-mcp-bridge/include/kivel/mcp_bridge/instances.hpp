#pragma once
// The process's registry of live instances: ids that clients address, the shared handles through
// which the tools reach an instance, the instance's own spec store, and the listing. Entries are
// listed in registration order.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivel/frontier_builder/spec_store.hpp"
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/mcp_bridge/live_session.hpp"
#include "kivel/mcp_bridge/protocol.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/platform/poison_mutex.hpp"

namespace kivel::mcp_bridge {

inline constexpr std::string_view kRegistryPoisoned = "instance registry poisoned";

struct RegistryError {
  std::string text;
  [[nodiscard]] const std::string& message() const { return text; }
};

// The shared handles of one entry, copied out for one request.
struct EntryHandles {
  // Live entries: the store and the session; monitor entries: neither.
  frontier_builder::SharedSpecStore store;
  std::shared_ptr<LiveSession> session;
  std::shared_ptr<frontier_builder::LiveTap> tap;
};

class InstanceRegistry {
public:
  std::expected<std::string, RegistryError> register_instance(std::shared_ptr<LiveSession> session,
                                                              std::shared_ptr<frontier_builder::LiveTap> tap,
                                                              std::optional<std::string> preferred_id);
  std::expected<std::string, RegistryError> register_named(std::shared_ptr<frontier_builder::LiveTap> tap,
                                                           std::string name, std::optional<std::string> preferred_id);
  // Removes the entry, also from a poisoned registry; nothing for an unknown id.
  void unregister_instance(std::string_view id);
  [[nodiscard]] std::expected<std::vector<InstanceMeta>, RegistryError> list_instances();
  // Stores `touch` in the entry's `touched` and copies its handles; none for an unknown id.
  [[nodiscard]] std::expected<std::optional<EntryHandles>, RegistryError> lookup(std::string_view id,
                                                                                 std::uint64_t touch);

  // Test hook: runs `f` under the registry lock, so an exception from it poisons the registry.
  template <class F>
  void with_lock_for_test(F&& f) {
    auto guard = state_.lock();
    if (guard) f();
  }

private:
  struct Entry {
    std::string id;
    EntryHandles handles;
    std::string name;  // monitor entries
    std::uint64_t touched = 0;
  };
  struct State {
    std::vector<Entry> entries;
  };
  std::expected<std::string, RegistryError> insert(Entry entry, std::optional<std::string> preferred_id);
  platform::PoisonMutex<State> state_;
};

// The process-wide registry and its touch counter (starts at 1, one value per registration and
// per `tools` or `call` request).
[[nodiscard]] InstanceRegistry& instance_registry();
[[nodiscard]] std::uint64_t next_touch() noexcept;

// "synth: " for a synth, then the op names of the first dsp_graph node's graph joined by " → ",
// or "empty".
[[nodiscard]] std::string instance_summary(const spec::KivelSpec& spec);

// The bridge's request handler over the process registry.
[[nodiscard]] json::Value handle_request(BridgeRequest request);

// Starts the process's bridge server (once) and registers the instance.
std::expected<std::string, RegistryError> register_live_instance(std::shared_ptr<LiveSession> session,
                                                                 std::shared_ptr<frontier_builder::LiveTap> tap,
                                                                 std::optional<std::string> preferred_id);

// Kept by the plug-in instance; releasing it unregisters the id.
class InstanceRegistration {
public:
  InstanceRegistration() = default;
  explicit InstanceRegistration(std::string id) : id_(std::move(id)) {}
  InstanceRegistration(InstanceRegistration&& other) noexcept : id_(std::exchange(other.id_, std::nullopt)) {}
  InstanceRegistration& operator=(InstanceRegistration&& other) noexcept;
  InstanceRegistration(const InstanceRegistration&) = delete;
  InstanceRegistration& operator=(const InstanceRegistration&) = delete;
  ~InstanceRegistration() { release(); }
  void release() noexcept;
  [[nodiscard]] const std::optional<std::string>& id() const noexcept { return id_; }

private:
  std::optional<std::string> id_;
};

}  // namespace kivel::mcp_bridge
