// Instance replies of any bytes, as the broker reads them: three lines answer the listing, the
// tool list and one tool call. Each line reads as a result, an instance error or a local
// failure with a text; whatever the instances answered, tools/list gives named tools, each name
// once (but for `list_instances`, which an instance may offer beside the broker's own),
// tools/call gives MCP content whose first item is text, and both write as JSON that reads back
// the same.

#include <set>
#include <string>

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp/instances.hpp"
#include "kivel/mcp/methods.hpp"

namespace {

using namespace kivel;
using mcp::BridgeOutcome;

std::string_view next_line(std::string_view& rest) {
  const std::size_t nl = rest.find('\n');
  const std::string_view line = rest.substr(0, nl == std::string_view::npos ? rest.size() : nl + 1);
  rest.remove_prefix(line.size());
  return line;
}

BridgeOutcome checked_reply(std::string_view line) {
  BridgeOutcome out = mcp::read_bridge_reply(line);
  if (out.kind == BridgeOutcome::Kind::local_failure) KIVEL_FUZZ_REQUIRE(!out.text.empty());
  // The line feed the socket leaves at the end changes nothing but a failure's position.
  if (!line.ends_with('\n')) {
    const BridgeOutcome fed = mcp::read_bridge_reply(std::string(line) + "\n");
    KIVEL_FUZZ_REQUIRE(fed.kind == out.kind && fed.result == out.result);
    if (out.kind != BridgeOutcome::Kind::local_failure) KIVEL_FUZZ_REQUIRE(fed.text == out.text);
  }
  return out;
}

std::expected<json::Value, std::string> answer_of(const BridgeOutcome& o) {
  if (o.kind == BridgeOutcome::Kind::result) return o.result.clone();
  return std::unexpected(o.text);
}

class ReplyInstances final : public mcp::InstanceService {
public:
  ReplyInstances(BridgeOutcome listing, BridgeOutcome tools, BridgeOutcome call)
      : listing_(std::move(listing)), tools_(std::move(tools)), call_(std::move(call)) {}
  std::vector<mcp::LiveInstance> list_live_instances() override {
    std::vector<mcp::LiveInstance> live;
    if (listing_.kind != BridgeOutcome::Kind::result) return live;
    auto list = mcp::read_instance_list(listing_.result);
    if (!list) {
      KIVEL_FUZZ_REQUIRE(!list.error().message().empty());
      return live;
    }
    for (mcp_bridge::InstanceMeta& meta : *list) live.push_back(mcp::LiveInstance{std::move(meta), "1-instance.json"});
    return live;
  }
  std::expected<json::Value, std::string> list_instance_tools(const std::string&, const std::string&) override {
    return answer_of(tools_);
  }
  std::expected<json::Value, std::string> forward_tool_call(const std::string&, const std::string&,
                                                            const std::string&, json::Value) override {
    return answer_of(call_);
  }
  std::set<std::string> scan_instance_descriptors() override { return {}; }

private:
  BridgeOutcome listing_, tools_, call_;
};

void writes_and_reads_back(const json::Value& v) {
  auto back = json::parse(json::to_text(v));
  KIVEL_FUZZ_REQUIRE(back.has_value() && *back == v);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest = fuzz::as_text(data, size);
  BridgeOutcome listing = checked_reply(next_line(rest));
  BridgeOutcome tools = checked_reply(next_line(rest));
  BridgeOutcome call = checked_reply(rest);
  ReplyInstances instances(std::move(listing), std::move(tools), std::move(call));
  const mcp::Services services{&instances, nullptr};

  auto listed = mcp::dispatch_method(services, "tools/list", nullptr);
  KIVEL_FUZZ_REQUIRE(listed.has_value() && listed->is_object());
  const json::Value* list = listed->if_object()->find("tools");
  KIVEL_FUZZ_REQUIRE(list != nullptr && list->is_array() && !list->if_array()->empty());
  std::set<std::string> names;
  for (const json::Value& tool : *list->if_array()) {
    const json::Object* entry = tool.if_object();
    KIVEL_FUZZ_REQUIRE(entry != nullptr);
    const json::Value* name = entry->find("name");
    KIVEL_FUZZ_REQUIRE(name != nullptr && name->is_string());
    // An instance's own `list_instances` is listed beside the broker's.
    KIVEL_FUZZ_REQUIRE(names.insert(*name->if_string()).second || *name->if_string() == "list_instances");
  }
  writes_and_reads_back(*listed);

  const auto params = json::parse(R"({"name":"graph_inspect","arguments":{"spec_id":"spec_01"}})");
  auto called = mcp::dispatch_method(services, "tools/call", &*params);
  KIVEL_FUZZ_REQUIRE(called.has_value() && called->is_object());
  const json::Value* content = called->if_object()->find("content");
  KIVEL_FUZZ_REQUIRE(content != nullptr && content->is_array() && !content->if_array()->empty());
  const json::Object* first = (*content->if_array())[0].if_object();
  KIVEL_FUZZ_REQUIRE(first != nullptr && first->find("type") != nullptr && *first->find("type") == json::Value("text"));
  writes_and_reads_back(*called);
  return 0;
}
