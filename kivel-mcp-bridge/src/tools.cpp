#include "kivel/mcp_bridge/tools.hpp"

#include <fmt/format.h>

#include <stdexcept>

#include "bridge_texts.hpp"
#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/input_schemas.hpp"
#include "kivel/frontier_builder/tool_sets.hpp"
#include "kivel/json/echo.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/instances.hpp"
#include "kivel/mcp_bridge/protocol.hpp"

namespace kivel::mcp_bridge {
namespace fb = frontier_builder;
namespace {

constexpr std::string_view kProposalRefusal =
    "propose_spec is not used over MCP \u2014 call apply_to_live { spec_id } instead";

bool scope_fits(fb::ToolScope scope, bool instance_is_synth) {
  switch (scope) {
    case fb::ToolScope::any: return true;
    case fb::ToolScope::synth: return instance_is_synth;
    case fb::ToolScope::effect: return !instance_is_synth;
  }
  return true;
}

json::Value object_schema(json::Object properties, std::vector<std::string_view> required = {}) {
  json::Object schema;
  schema.insert("type", json::Value("object"));
  schema.insert("properties", json::Value(std::move(properties)));
  if (!required.empty()) {
    json::Array r;
    for (std::string_view name : required) r.push_back(json::Value(name));
    schema.insert("required", json::Value(std::move(r)));
  }
  return json::Value(std::move(schema));
}

json::Value string_property_schema(std::string_view name) {
  json::Object props;
  props.insert(std::string(name), json::Value(json::Object{{"type", json::Value("string")}}));
  json::Value schema = object_schema(std::move(props), {name});
  fb::describe_shared_fields(schema);
  return schema;
}

const std::string* string_member(const json::Value& arguments, std::string_view name) {
  const json::Object* o = arguments.if_object();
  if (o == nullptr) return nullptr;
  const json::Value* v = o->find(name);
  return v == nullptr ? nullptr : v->if_string();
}

// A text that may hold bytes that are not UTF-8 (a file path), with each such byte as U+FFFD.
std::string lossy_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const json::Utf8Char c = json::decode_utf8(text, i);
    if (c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      out += "\uFFFD";
    }
    i += c.length;
  }
  return out;
}

class GetWorkflowTool final : public fb::Tool {
public:
  explicit GetWorkflowTool(std::shared_ptr<LiveSession> session) : session_(std::move(session)) {}
  fb::ToolDefinition definition() const override {
    return {"get_workflow", std::string(texts::kGetWorkflowDescription), object_schema({})};
  }
  fb::ToolOutcome call(const json::Value&) override { return fb::ToolOutcome::ok(workflow_guide(session_->is_synth())); }

private:
  std::shared_ptr<LiveSession> session_;
};

class SyncLiveTool final : public fb::Tool {
public:
  SyncLiveTool(fb::SharedSpecStore store, std::shared_ptr<LiveSession> session)
      : store_(std::move(store)), session_(std::move(session)) {}
  fb::ToolDefinition definition() const override {
    return {"sync_live", std::string(texts::kSyncLiveDescription), object_schema({})};
  }
  fb::ToolOutcome call(const json::Value&) override {
    // The session's lock is held for the copy alone, never together with the store's.
    spec::KivelSpec live = session_->snapshot();
    auto guard = store_->lock();
    if (!guard) return fb::ToolOutcome::err(std::string(fb::kStorePoisoned));
    const std::string id = (*guard)->insert(std::move(live));
    json::Object answer;
    answer.insert("note", json::Value(texts::kSyncLiveNote));
    answer.insert("spec_id", json::Value(id));
    return fb::ToolOutcome::ok(json::to_text(json::Value(std::move(answer))));
  }

private:
  fb::SharedSpecStore store_;
  std::shared_ptr<LiveSession> session_;
};

class ApplyToLiveTool final : public fb::Tool {
public:
  ApplyToLiveTool(fb::SharedSpecStore store, std::shared_ptr<LiveSession> session)
      : store_(std::move(store)), session_(std::move(session)) {}
  fb::ToolDefinition definition() const override {
    return {"apply_to_live", std::string(texts::kApplyToLiveDescription), string_property_schema("spec_id")};
  }
  fb::ToolOutcome call(const json::Value& arguments) override {
    const std::string* id = string_member(arguments, "spec_id");
    if (id == nullptr) return fb::ToolOutcome::err("apply_to_live requires `spec_id`");
    std::optional<spec::KivelSpec> copy;
    {
      // The store is released before the session applies the copy.
      auto guard = store_->lock();
      if (!guard) return fb::ToolOutcome::err(std::string(fb::kStorePoisoned));
      auto got = (*guard)->get(*id);
      if (!got) return fb::ToolOutcome::err(fmt::format("no such spec_id {}: {}", json::echo(*id), got.error().message()));
      copy = std::move(*got);
    }
    const std::string applied = copy->identity.name;
    std::uint64_t bound = 0;
    for (const spec::ControlBinding& b : copy->controls.bindings) {
      if (!b.targets.empty()) ++bound;
    }
    const bool has_faceplate = copy->visual.has_value();
    json::Object answer;
    const auto refused = [&answer](json::Array errors) {
      answer.insert("errors", json::Value(std::move(errors)));
      answer.insert("ok", json::Value(false));
      return fb::ToolOutcome::ok(json::to_text(json::Value(std::move(answer))));
    };
    // What compile_check refuses beside a failed build: a faceplate with two controls of one name.
    json::Array duplicates;
    for (const auto& d : fb::duplicate_control_name_diagnostics(*copy)) duplicates.push_back(json::Value(d.message));
    if (!duplicates.empty()) return refused(std::move(duplicates));
    if (auto done = session_->apply(std::move(*copy)); !done) return refused(json::Array{json::Value(done.error())});
    answer.insert("applied", json::Value(applied));
    answer.insert("bound_controls", json::Value(bound));
    answer.insert("has_faceplate", json::Value(has_faceplate));
    answer.insert("ok", json::Value(true));
    if (bound == 0) answer.insert("ui_warning", json::Value(texts::kUnboundWarning));
    return fb::ToolOutcome::ok(json::to_text(json::Value(std::move(answer))));
  }

private:
  fb::SharedSpecStore store_;
  std::shared_ptr<LiveSession> session_;
};

class SavePresetTool final : public fb::Tool {
public:
  SavePresetTool(std::string folder, std::shared_ptr<LiveSession> session)
      : folder_(std::move(folder)), session_(std::move(session)) {}
  fb::ToolDefinition definition() const override {
    return {"save_preset", std::string(texts::kSavePresetDescription), string_property_schema("name")};
  }
  fb::ToolOutcome call(const json::Value& arguments) override {
    const std::string* name = string_member(arguments, "name");
    if (name == nullptr) return fb::ToolOutcome::err("save_preset requires `name`");
    auto saved = session_->save_preset(folder_, *name);
    if (!saved) return fb::ToolOutcome::err(fmt::format("save preset {}: {}", json::echo(*name), saved.error()));
    json::Object answer;
    answer.insert("kind", json::Value(saved->instrument ? "synth" : "effect"));
    answer.insert("name", json::Value(lossy_utf8(saved->name)));
    answer.insert("path", json::Value(lossy_utf8(saved->path)));
    answer.insert("replaced", json::Value(saved->replaced));
    answer.insert("save", json::Value(true));
    return fb::ToolOutcome::ok(json::to_text(json::Value(std::move(answer))));
  }

private:
  std::string folder_;
  std::shared_ptr<LiveSession> session_;
};

}  // namespace

std::string workflow_guide(bool instance_is_synth) {
  std::string guide(texts::kWorkflowGuideOpening);
  guide += instance_is_synth ? "synth" : "effect";
  guide += texts::kWorkflowGuideHead;
  guide += kDefaultListenUrl;
  guide += texts::kWorkflowGuideTail;
  return guide;
}

json::Value dispatch_tool_call(const fb::ToolRegistry& registry, bool instance_is_synth, std::string_view name,
                               json::Value arguments) {
  fb::Tool* tool = registry.get(name);
  if (tool == nullptr) return error_reply(fmt::format("unknown tool {}", json::echo(name)));
  const fb::ToolScope scope = tool->scope();
  if (!scope_fits(scope, instance_is_synth)) {
    return error_reply(fmt::format(
        "`{}` applies to {} instances only; this instance is an {} host. Target a {} instance (pass `instance`; see "
        "list_instances).",
        name, scope_word(scope), instance_is_synth ? "synth" : "effect", scope_word(scope)));
  }
  // The parsed request's arguments are handed to the tool, which reads its input from them in place.
  fb::ToolOutcome outcome = tool->call(std::move(arguments));
  switch (outcome.kind) {
    case fb::ToolOutcome::Kind::ok: return ok_reply(tool_result_value(outcome.text));
    case fb::ToolOutcome::Kind::err: return error_reply(outcome.text);
    case fb::ToolOutcome::Kind::proposed: return error_reply(kProposalRefusal);
  }
  return error_reply(kProposalRefusal);
}

json::Value tool_listing_entries(const fb::ToolRegistry& registry, const std::vector<fb::ToolDefinition>& definitions,
                                 bool instance_is_synth) {
  json::Array entries;
  entries.reserve(definitions.size());
  for (const fb::ToolDefinition& d : definitions) {
    if (d.name == "propose_spec") continue;
    std::string description = d.description;
    if (const fb::Tool* tool = registry.get(d.name)) {
      const fb::ToolScope scope = tool->scope();
      if (!scope_fits(scope, instance_is_synth)) continue;
      if (scope == fb::ToolScope::synth) description = "[synth instruments only] " + description;
      if (scope == fb::ToolScope::effect) description = "[effect hosts only] " + description;
    }
    json::Object entry;
    entry.insert("description", json::Value(std::move(description)));
    entry.insert("inputSchema", d.input_schema);
    entry.insert("name", json::Value(d.name));
    entries.push_back(json::Value(std::move(entry)));
  }
  return json::Value(std::move(entries));
}

fb::ToolRegistry build_session_toolset(std::string_view instance_id, const fb::SharedSpecStore& store,
                                       const std::shared_ptr<LiveSession>& session,
                                       const std::shared_ptr<fb::LiveTap>& tap) {
  fb::InstanceContext context;
  context.instance_id = std::string(instance_id);
  context.tap = tap;
  context.live_spec = [session] { return session->snapshot(); };
  fb::ToolRegistry registry = fb::builder_tool_registry(store, std::move(context));
  registry.add(std::make_unique<GetWorkflowTool>(session));
  registry.add(std::make_unique<SyncLiveTool>(store, session));
  registry.add(std::make_unique<ApplyToLiveTool>(store, session));
  registry.add(std::make_unique<SavePresetTool>(session->preset_folder(), session));
  return registry;
}

fb::ToolRegistry build_monitor_toolset(const std::shared_ptr<fb::LiveTap>& tap) { return fb::monitor_tool_registry(tap); }

namespace {

std::optional<EntryHandles> look_up(std::string_view id) {
  auto found = instance_registry().lookup(id, next_touch());
  // A poisoned registry ends the request with the handler's internal-error reply.
  if (!found) throw std::runtime_error(found.error().text);
  return std::move(*found);
}

struct RequestTools {
  fb::ToolRegistry registry;
  bool is_synth = false;
};

RequestTools tools_for(std::string_view id, const EntryHandles& h) {
  RequestTools t;
  if (h.session) {
    t.registry = build_session_toolset(id, h.store, h.session, h.tap);
    t.is_synth = h.session->is_synth();
  } else {
    t.registry = build_monitor_toolset(h.tap);
  }
  return t;
}

}  // namespace

std::optional<json::Value> instance_tools(std::string_view id) {
  std::optional<EntryHandles> handles = look_up(id);
  if (!handles) return std::nullopt;
  const RequestTools t = tools_for(id, *handles);
  return ok_reply(tool_listing_entries(t.registry, t.registry.definitions(), t.is_synth));
}

std::optional<json::Value> call_instance_tool(std::string_view id, std::string_view name, json::Value arguments) {
  std::optional<EntryHandles> handles = look_up(id);
  if (!handles) return std::nullopt;
  const RequestTools t = tools_for(id, *handles);
  return dispatch_tool_call(t.registry, t.is_synth, name, std::move(arguments));
}

}  // namespace kivel::mcp_bridge
