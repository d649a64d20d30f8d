#include "kivel/mcp_bridge/protocol.hpp"

#include <array>
#include <optional>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace kivel::mcp_bridge {
namespace {

constexpr std::array<std::string_view, 3> kOps{"list_instances", "tools", "call"};

// A fault found while the text is read carries where the reader stood.
json::Error at_position(const json::Error& e, std::string_view text, std::size_t offset) {
  const json::TextPosition pos = json::position_at(text, offset);
  std::string s = e.message();
  s += " at line ";
  json::append_u64(s, pos.line);
  s += " column ";
  json::append_u64(s, pos.column);
  return json::Error(std::move(s));
}

// The op index, or the text-phase error for the op value.
json::Result<std::size_t> read_op(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "variant identifier"));
  for (std::size_t i = 0; i < kOps.size(); ++i) {
    if (*v.if_string() == kOps[i]) return i;
  }
  return std::unexpected(json::unknown_variant(*v.if_string(), kOps));
}

json::Result<std::string> read_string(const json::Value& v) {
  if (!v.is_string()) return std::unexpected(json::invalid_type(v, "a string"));
  return *v.if_string();
}

// Matches the members kept aside to the variant, in text order, as a struct reader would.
json::Result<BridgeRequest> match_members(std::size_t op, std::vector<json::OuterItem>& kept) {
  if (op == 0) return BridgeRequest{BridgeRequest::ListInstances{}};
  std::optional<std::string> instance;
  std::optional<std::string> name;
  std::optional<json::Value> arguments;
  for (json::OuterItem& item : kept) {
    if (item.key == "instance") {
      if (instance) return std::unexpected(json::duplicate_field("instance"));
      auto s = read_string(item.value);
      if (!s) return std::unexpected(s.error());
      instance = std::move(*s);
    } else if (op == 2 && item.key == "name") {
      if (name) return std::unexpected(json::duplicate_field("name"));
      auto s = read_string(item.value);
      if (!s) return std::unexpected(s.error());
      name = std::move(*s);
    } else if (op == 2 && item.key == "arguments") {
      if (arguments) return std::unexpected(json::duplicate_field("arguments"));
      arguments = std::move(item.value);
    }
  }
  if (!instance) return std::unexpected(json::missing_field("instance"));
  if (op == 1) return BridgeRequest{BridgeRequest::Tools{std::move(*instance)}};
  if (!name) return std::unexpected(json::missing_field("name"));
  return BridgeRequest{BridgeRequest::Call{std::move(*instance), std::move(*name),
                                           arguments ? std::move(*arguments) : json::Value(json::Object{})}};
}

json::Result<BridgeRequest> match_elements(std::string_view line, std::vector<json::OuterItem>& items,
                                           std::size_t end) {
  if (items.empty()) return std::unexpected(at_position(json::missing_field("op"), line, end));
  auto op = read_op(items[0].value);
  if (!op) return std::unexpected(at_position(op.error(), line, items[0].end));
  const std::size_t n = items.size() - 1;
  switch (*op) {
    case 0:
      if (n > 0) return std::unexpected(json::invalid_length(n, json::elements_in_sequence(0)));
      return BridgeRequest{BridgeRequest::ListInstances{}};
    case 1: {
      if (n == 0) {
        return std::unexpected(json::invalid_length(0, json::with_elements("struct variant BridgeRequest::Tools", 1)));
      }
      auto instance = read_string(items[1].value);
      if (!instance) return std::unexpected(instance.error());
      if (n > 1) return std::unexpected(json::invalid_length(n, json::elements_in_sequence(1)));
      return BridgeRequest{BridgeRequest::Tools{std::move(*instance)}};
    }
    default: {
      if (n < 2) {
        return std::unexpected(json::invalid_length(n, json::with_elements("struct variant BridgeRequest::Call", 3)));
      }
      auto instance = read_string(items[1].value);
      if (!instance) return std::unexpected(instance.error());
      auto name = read_string(items[2].value);
      if (!name) return std::unexpected(name.error());
      json::Value arguments = n >= 3 ? std::move(items[3].value) : json::Value(json::Object{});
      if (n > 3) return std::unexpected(json::invalid_length(n, json::elements_in_sequence(3)));
      return BridgeRequest{BridgeRequest::Call{std::move(*instance), std::move(*name), std::move(arguments)}};
    }
  }
}

}  // namespace

json::Result<BridgeRequest> parse_request(std::string_view line) {
  auto doc = json::parse_outer(line);
  if (!doc) return json::fail(doc.error().message());
  if (doc->kind == json::Kind::array) return match_elements(line, doc->items, doc->end);
  if (doc->kind != json::Kind::object) {
    return std::unexpected(
        at_position(json::invalid_type(doc->scalar, "internally tagged enum BridgeRequest"), line, doc->end));
  }
  std::optional<std::size_t> op;
  std::vector<json::OuterItem> kept;
  kept.reserve(doc->items.size());
  for (json::OuterItem& item : doc->items) {
    if (item.key != "op") {
      kept.push_back(std::move(item));
      continue;
    }
    if (op) return std::unexpected(at_position(json::duplicate_field("op"), line, item.end));
    auto found = read_op(item.value);
    if (!found) return std::unexpected(at_position(found.error(), line, item.end));
    op = *found;
  }
  if (!op) return std::unexpected(at_position(json::missing_field("op"), line, doc->end));
  return match_members(*op, kept);
}

std::string write_request(const BridgeRequest& request) {
  std::string out;
  json::TextWriter w(out);
  w.begin_object();
  w.key("op");
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, BridgeRequest::ListInstances>) {
          w.string("list_instances");
        } else if constexpr (std::is_same_v<T, BridgeRequest::Tools>) {
          w.string("tools");
          w.key("instance");
          w.string(r.instance);
        } else {
          w.string("call");
          w.key("instance");
          w.string(r.instance);
          w.key("name");
          w.string(r.name);
          w.key("arguments");
          w.value(r.arguments);
        }
      },
      request.op);
  w.end_object();
  return out;
}

json::Result<BridgeResponse> BridgeResponse::from_value(json::Value value) {
  if (json::Object* o_ptr = value.if_object(); o_ptr != nullptr) {
    json::Object& o = *o_ptr;
    const json::Value* ok = o.find("ok");
    if (ok != nullptr && ok->is_bool()) {
      if (*ok->if_bool()) {
        if (json::Value* result = o.find("result"); result != nullptr) {
          return BridgeResponse{true, std::move(*result), {}};
        }
      } else if (const json::Value* error = o.find("error"); error != nullptr && error->is_string()) {
        return BridgeResponse{false, json::Value(), *error->if_string()};
      }
    }
  }
  return std::unexpected(json::untagged_mismatch("BridgeResponse"));
}

json::Value ok_reply(const json::Value& result) {
  json::Object o;
  o.insert("ok", json::Value(true));
  o.insert("result", result);
  return json::Value(std::move(o));
}

json::Value error_reply(std::string_view text) {
  json::Object o;
  o.insert("error", json::Value(text));
  o.insert("ok", json::Value(false));
  return json::Value(std::move(o));
}

BridgeResponse panic_reply() { return BridgeResponse{false, json::Value(), std::string(kPanicText)}; }

std::string_view unserializable_reply() noexcept {
  return R"({"ok":false,"error":"internal error: response not serializable"})";
}

json::Result<std::string> serialize_response_line(const BridgeResponse& response) {
  std::string out;
  out.reserve(128);
  json::TextWriter w(out);
  w.begin_object();
  w.key("ok");
  w.boolean(response.ok);
  if (response.ok) {
    w.key("result");
    w.value(response.result);
  } else {
    w.key("error");
    w.string(response.error);
  }
  w.end_object();
  return out;
}

json::Result<BridgeResponse> parse_response_line(std::string_view line) {
  auto v = json::parse(line);
  if (!v) return json::fail(v.error().message());
  return BridgeResponse::from_value(std::move(*v));
}

json::Result<json::Value> parse_tool_result(std::string_view text) {
  auto v = json::parse(text);
  if (!v) return json::fail(v.error().message());
  return std::move(*v);
}

json::Value tool_result_value(std::string_view text) {
  auto v = parse_tool_result(text);
  if (v) return std::move(*v);
  return json::Value(text);
}

std::string_view family_text(InstanceFamily family) noexcept {
  switch (family) {
    case InstanceFamily::effect: return "effect";
    case InstanceFamily::synth: return "synth";
    case InstanceFamily::monitor: return "monitor";
    case InstanceFamily::midi: return "midi";
  }
  return "effect";
}

json::Value to_value(const InstanceMeta& meta) {
  json::Object o;
  // Written only for an inactive instance: the listing of active ones keeps its form.
  if (!meta.active) o.insert("active", json::Value(false));
  o.insert("family", json::Value(family_text(meta.family)));
  o.insert("id", json::Value(meta.id));
  o.insert("name", json::Value(meta.name));
  o.insert("summary", json::Value(meta.summary));
  o.insert("touched", json::Value(meta.touched));
  return json::Value(std::move(o));
}

json::Value to_value(std::span<const InstanceMeta> metas) {
  json::Array a;
  a.reserve(metas.size());
  for (const InstanceMeta& m : metas) a.push_back(to_value(m));
  return json::Value(std::move(a));
}

std::string bad_request_text(const json::Error& e) { return "bad request json: " + e.message(); }
std::string no_such_instance_text(std::string_view id) {
  return "no such instance " + std::string(id) + " in this process";
}
std::string malformed_tool_response_text(const json::Error& e) { return "malformed tool response: " + e.message(); }

}  // namespace kivel::mcp_bridge
