#include "kivel/mcp_bridge/instances.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "kivel/mcp_bridge/tools.hpp"
#include "kivel/platform/secure.hpp"

namespace kivel::mcp_bridge {
namespace {

std::atomic<std::uint64_t> touch_sequence{1};

std::unexpected<RegistryError> poisoned() { return std::unexpected(RegistryError{std::string(kRegistryPoisoned)}); }

}  // namespace

std::uint64_t next_touch() noexcept { return touch_sequence.fetch_add(1, std::memory_order_relaxed); }

InstanceRegistry& instance_registry() {
  // Never destroyed: plug-in threads may unregister while the process exits.
  static InstanceRegistry* registry = new InstanceRegistry();
  return *registry;
}

std::string instance_summary(const spec::KivelSpec& spec) {
  std::string out = spec.synth ? "synth: " : "";
  for (const spec::NodeSpec& node : spec.graph.nodes) {
    if (node.type != spec::NodeType::dsp_graph) continue;
    if (!node.dsp || node.dsp->nodes.empty()) return out + "empty";
    bool first = true;
    for (const auto& n : node.dsp->nodes) {
      if (!first) out += " \u2192 ";
      first = false;
      out += n.op.name();
    }
    return out;
  }
  return out + "empty";
}

std::expected<std::string, RegistryError> InstanceRegistry::insert(Entry entry, std::optional<std::string> preferred) {
  auto guard = state_.lock();
  if (!guard) return poisoned();
  auto held = [&](std::string_view id) {
    for (const Entry& e : (*guard)->entries) {
      if (e.id == id) return true;
    }
    return false;
  };
  if (preferred && !preferred->empty() && !held(*preferred)) {
    entry.id = std::move(*preferred);
  } else {
    // A fresh id already held is drawn again, so no registration replaces a live entry.
    do {
      std::optional<std::string> hex = platform::random_hex(4);
      if (!hex) return std::unexpected(RegistryError{"cannot read the kernel's random source"});
      entry.id = std::move(*hex);
    } while (held(entry.id));
  }
  entry.touched = next_touch();
  std::string id = entry.id;
  (*guard)->entries.push_back(std::move(entry));
  return id;
}

std::expected<std::string, RegistryError> InstanceRegistry::register_instance(
    std::shared_ptr<LiveSession> session, std::shared_ptr<frontier_builder::LiveTap> tap,
    std::optional<std::string> preferred_id) {
  Entry e;
  e.handles = EntryHandles{frontier_builder::new_shared_spec_store(), std::move(session), std::move(tap)};
  return insert(std::move(e), std::move(preferred_id));
}

std::expected<std::string, RegistryError> InstanceRegistry::register_named(
    std::shared_ptr<frontier_builder::LiveTap> tap, std::string name, std::optional<std::string> preferred_id) {
  Entry e;
  e.handles.tap = std::move(tap);
  e.name = std::move(name);
  return insert(std::move(e), std::move(preferred_id));
}

void InstanceRegistry::unregister_instance(std::string_view id) {
  // The entry's handles are released after the lock, so a session's own teardown never runs
  // under the registry lock.
  Entry removed;
  state_.with_even_poisoned([&](State& s) {
    for (auto it = s.entries.begin(); it != s.entries.end(); ++it) {
      if (it->id == id) {
        removed = std::move(*it);
        s.entries.erase(it);
        return;
      }
    }
  });
}

std::expected<std::vector<InstanceMeta>, RegistryError> InstanceRegistry::list_instances() {
  auto guard = state_.lock();
  if (!guard) return poisoned();
  std::vector<InstanceMeta> out;
  out.reserve((*guard)->entries.size());
  for (const Entry& e : (*guard)->entries) {
    InstanceMeta m;
    m.id = e.id;
    m.touched = e.touched;
    if (e.handles.session) {
      const spec::KivelSpec live = e.handles.session->snapshot();
      m.name = live.identity.name;
      m.family = live.synth ? InstanceFamily::synth : InstanceFamily::effect;
      m.summary = instance_summary(live);
      m.active = !e.handles.tap || e.handles.tap->active();
      if (!m.active) m.summary += " (inactive)";
    } else {
      m.name = e.name;
      m.family = InstanceFamily::monitor;
      m.summary = "monitor: " + (e.handles.tap ? e.handles.tap->label() : std::string());
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::expected<std::optional<EntryHandles>, RegistryError> InstanceRegistry::lookup(std::string_view id,
                                                                                   std::uint64_t touch) {
  auto guard = state_.lock();
  if (!guard) return poisoned();
  for (Entry& e : (*guard)->entries) {
    if (e.id == id) {
      e.touched = touch;
      return std::optional<EntryHandles>(e.handles);
    }
  }
  return std::optional<EntryHandles>();
}

json::Value handle_request(BridgeRequest request) {
  if (std::holds_alternative<BridgeRequest::ListInstances>(request.op)) {
    auto metas = instance_registry().list_instances();
    // A poisoned registry ends the request with the handler's internal-error reply.
    if (!metas) throw std::runtime_error(metas.error().text);
    return ok_reply(to_value(*metas));
  }
  if (const auto* tools = std::get_if<BridgeRequest::Tools>(&request.op)) {
    auto reply = instance_tools(tools->instance);
    return reply ? std::move(*reply) : error_reply(no_such_instance_text(tools->instance));
  }
  auto& call = std::get<BridgeRequest::Call>(request.op);
  auto reply = call_instance_tool(call.instance, call.name, std::move(call.arguments));
  return reply ? std::move(*reply) : error_reply(no_such_instance_text(call.instance));
}

std::expected<std::string, RegistryError> register_live_instance(std::shared_ptr<LiveSession> session,
                                                                 std::shared_ptr<frontier_builder::LiveTap> tap,
                                                                 std::optional<std::string> preferred_id) {
  start_process_bridge_server(handle_request);
  return instance_registry().register_instance(std::move(session), std::move(tap), std::move(preferred_id));
}

InstanceRegistration& InstanceRegistration::operator=(InstanceRegistration&& other) noexcept {
  if (this != &other) {
    release();
    id_ = std::exchange(other.id_, std::nullopt);
  }
  return *this;
}

void InstanceRegistration::release() noexcept {
  if (!id_) return;
  try {
    instance_registry().unregister_instance(*id_);
  } catch (...) {
  }
  id_.reset();
}

}  // namespace kivel::mcp_bridge
