/*
 * Drives the MCP method dispatcher against an in-memory set of instances and compares the JSON or
 * text that comes back. A test fills the fake's instances, tool lists and canned reply, sends a
 * request, then checks the answer and often the last call that reached the fake. Together the
 * tests pin down the tool listing, the choice of a target instance, the error wording and the
 * turning of tool results into content.
 */
#include "kivel/mcp/methods.hpp"

#include <gtest/gtest.h>

#include <map>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel;
using json::Value;

// Bad JSON records a test failure that shows the text and yields a default Value, so the empty
// result is never dereferenced here.
Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

// Summary `s` and touched 1 are the same for every instance; they reappear in the list_instances
// text, and being equal they cannot favour one instance over another.
mcp::LiveInstance live(const std::string& id, const std::string& name, mcp_bridge::InstanceFamily family,
                       const std::string& descriptor) {
  return mcp::LiveInstance{mcp_bridge::InstanceMeta{id, name, family, "s", 1}, descriptor};
}

// The overrides read the public fields at call time, so a test can change instances, tools or the
// reply between two dispatches and the next one sees it.
class FakeInstances : public mcp::InstanceService {
public:
  // Order matters: it decides which duplicate tool is kept and how instances are listed in error
  // texts.
  std::vector<mcp::LiveInstance> instances;
  // A descriptor without an entry acts as an instance that refuses to list its tools.
  std::map<std::string, std::string> tools;  // descriptor -> tool array text
  // JSON text to return from a forwarded call; a leading `!` turns the rest into the error message
  // instead.
  std::string call_result = "{}";
  // Stays empty until a call is forwarded, which lets a test prove that a request was refused
  // before reaching an instance.
  std::string last_call;
  std::vector<mcp::LiveInstance> list_live_instances() override { return instances; }
  std::expected<Value, std::string> list_instance_tools(const std::string& descriptor, const std::string&) override {
    auto it = tools.find(descriptor);
    if (it == tools.end()) return std::unexpected(std::string("refused"));
    return parse(it->second);
  }
  std::expected<Value, std::string> forward_tool_call(const std::string& descriptor, const std::string& id,
                                                      const std::string& name, Value arguments) override {
    // Recorded before the error branch, so failed forwards leave a trace too.
    last_call = descriptor + " " + id + " " + name + " " + json::to_text(arguments);
    if (call_result.starts_with("!")) return std::unexpected(call_result.substr(1));
    return parse(call_result);
  }
  std::set<std::string> scan_instance_descriptors() override { return {}; }
};

// Empty `params` is passed as a null pointer, meaning a request without params, not a JSON null. A
// method error is flattened to `error <code> <message>` so that both outcomes compare as strings.
std::string dispatch(FakeInstances& fake, std::string_view method, std::string_view params) {
  mcp::Services services{&fake, nullptr};
  Value p = params.empty() ? Value() : parse(params);
  auto out = mcp::dispatch_method(services, method, params.empty() ? nullptr : &p);
  if (!out) return "error " + std::to_string(out.error().code) + " " + out.error().message;
  return json::to_text(*out);
}

// Only for tool results: the `error ...` form of `dispatch` is not JSON.
std::string text_of(const std::string& result) {
  Value v = parse(result);
  return *v.if_object()->find("content")->if_array()->front().if_object()->find("text")->if_string();
}

TEST(Methods, PingInitializeAndUnknown) {
  FakeInstances fake;
  EXPECT_EQ(dispatch(fake, "ping", R"([1])"), "{}");
  EXPECT_EQ(dispatch(fake, "initialize", ""),
            R"({"capabilities":{"tools":{"listChanged":true}},"protocolVersion":"2024-11-05","serverInfo":{"name":"kivel-mcp","version":"0.2.6"}})");
  // A version given as a string is used in the reply, while the number 5 below is ignored and
  // gives the same default as no params.
  EXPECT_EQ(dispatch(fake, "initialize", R"({"protocolVersion":"2025-03-26"})").find("\"2025-03-26\"") != std::string::npos,
            true);
  EXPECT_NE(dispatch(fake, "initialize", R"({"protocolVersion":5})").find("2024-11-05"), std::string::npos);
  EXPECT_EQ(dispatch(fake, "resources/list", ""), "error -32601 method not found: resources/list");
  EXPECT_EQ(dispatch(fake, "", ""), "error -32601 method not found: ");
}

// With nothing live, kivel_status is the sole tool; once instances exist, list_instances heads the
// list instead.
TEST(Methods, ToolsListWithoutInstancesOffersStatusOnly) {
  FakeInstances fake;
  Value v = parse(dispatch(fake, "tools/list", ""));
  const json::Array& tools = *v.if_object()->find("tools")->if_array();
  ASSERT_EQ(tools.size(), 1u);
  EXPECT_EQ(*tools[0].if_object()->find("name")->if_string(), "kivel_status");
  EXPECT_EQ(json::to_text(*tools[0].if_object()->find("inputSchema")), R"({"properties":{},"type":"object"})");
}

TEST(Methods, ToolsListMergesInstancesFirstNameWins) {
  FakeInstances fake;
  // d3 gets no tool list below, so it refuses; the listing must skip it and still succeed.
  fake.instances = {live("a1", "Pad", mcp_bridge::InstanceFamily::synth, "d1"), live("b2", "Drive", mcp_bridge::InstanceFamily::effect, "d2"),
                    live("c3", "Gone", mcp_bridge::InstanceFamily::effect, "d3")};
  // Two of these four survive: listen_audio is dropped even though no hosted listen service is
  // set, and so is the entry without a name.
  fake.tools["d1"] = R"([{"name":"edit","inputSchema":{"type":"object"}},{"name":"listen_audio"},{"nameless":1},
                        {"name":"raw","inputSchema":{"properties":[]}}])";
  fake.tools["d2"] = R"([{"name":"edit","inputSchema":{"type":"object","properties":{"x":{}},"required":["x"]}},
                        {"name":"probe","inputSchema":{"properties":{"instance":{"type":"number"}}}}])";
  Value v = parse(dispatch(fake, "tools/list", ""));
  const json::Array& tools = *v.if_object()->find("tools")->if_array();
  std::vector<std::string> names;
  for (const Value& t : tools) names.push_back(*t.if_object()->find("name")->if_string());
  EXPECT_EQ(names, (std::vector<std::string>{"list_instances", "edit", "raw", "probe"}));
  // This is d1's `edit`, since d2's `x` and `required` are absent. The `instance` property is
  // added, and `properties` is created to hold it.
  EXPECT_EQ(json::to_text(*tools[1].if_object()->find("inputSchema")),
            R"X({"properties":{"instance":{"description":"target instance id (default: the active one; see list_instances)","type":"string"}},"type":"object"})X");
  // `properties` is an array here, so there is nowhere to add `instance` and the schema passes
  // through unchanged.
  EXPECT_EQ(json::to_text(*tools[2].if_object()->find("inputSchema")), R"({"properties":[]})");
  // The tool's own `instance`, declared as a number, is replaced by the string one.
  EXPECT_EQ(*tools[3].if_object()->find("inputSchema")->if_object()->find("properties")->if_object()->find("instance")
                 ->if_object()->find("type")->if_string(),
            "string");
}

TEST(Methods, ToolsCallTargetsAndForwards) {
  FakeInstances fake;
  // Tool call failures come back as a result with isError, not as a method error.
  EXPECT_EQ(dispatch(fake, "tools/call", ""), R"({"content":[{"text":"missing params","type":"text"}],"isError":true})");
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":5})")), "missing tool name");
  // The check for an empty set comes before the id lookup, so `x` is not mentioned.
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"edit","arguments":{"instance":"x"}})")),
            "no live kivel instance found — load a Kivel plugin");
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"list_instances"})")), "[]");

  fake.instances = {live("1a2b3c4d", "Warm Pad", mcp_bridge::InstanceFamily::synth, "d1"), live("9f8e7d6c", "Drive", mcp_bridge::InstanceFamily::effect, "d2")};
  const std::string several =
      "several kivels are live — pass `instance` (the id from list_instances; it's shown in each kivel's UI). Live: "
      "Warm Pad (synth) [1a2b3c4d], Drive (effect) [9f8e7d6c]";
  // A blank id counts as omitted. Neither instance has a tool list here, so both could have `edit`
  // and the caller is asked to choose.
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"edit","arguments":{"instance":" \t"}})")), several);
  // A number is no id: refused, not sent to whichever instance would be chosen without it.
  for (const char* instance : {"7", "null", "[\"1a2b3c4d\"]"}) {
    // The value is spliced in as raw JSON, so `null` is a given value of the wrong type, not an
    // omitted one.
    const std::string answer =
        dispatch(fake, "tools/call", std::string(R"({"name":"edit","arguments":{"instance":)") + instance + "}}");
    EXPECT_TRUE(text_of(answer).starts_with("invalid argument `instance`: invalid type: ")) << answer;
    EXPECT_NE(answer.find("\"isError\":true"), std::string::npos);
  }
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"edit","arguments":{"instance":7}})")),
            "invalid argument `instance`: invalid type: integer `7`, expected an instance id string from list_instances");
  // None of the refusals above was forwarded.
  EXPECT_TRUE(fake.last_call.empty());
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"edit","arguments":{"instance":"zz"}})")),
            "no live kivel with id zz. Live: Warm Pad (synth) [1a2b3c4d], Drive (effect) [9f8e7d6c]");
  fake.call_result = R"({"ok":1})";
  // The id is trimmed before the lookup, and `instance` is taken out of the arguments, so the tool
  // receives just `{"k":1}`.
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"edit","arguments":{"instance":" 9f8e7d6c ","k":1}})")),
            "{\n  \"ok\": 1\n}");
  EXPECT_EQ(fake.last_call, R"(d2 9f8e7d6c edit {"k":1})");
  fake.call_result = "!no such instance zz in this process";
  EXPECT_EQ(dispatch(fake, "tools/call", R"({"name":"edit","arguments":{"instance":"1a2b3c4d"}})"),
            R"({"content":[{"text":"no such instance zz in this process","type":"text"}],"isError":true})");

  fake.instances.pop_back();
  fake.call_result = "[1]";
  // A single live instance needs no id, and the call goes out even though that instance refuses to
  // list its tools. Arguments that are not an object are forwarded as they are.
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"edit","arguments":[1,2]})")), "[\n  1\n]");
  EXPECT_EQ(fake.last_call, R"(d1 1a2b3c4d edit [1,2])");
  EXPECT_EQ(text_of(dispatch(fake, "tools/call", R"({"name":"list_instances","arguments":5})")),
            "[\n  {\n    \"family\": \"synth\",\n    \"id\": \"1a2b3c4d\",\n    \"name\": \"Warm Pad\",\n"
            "    \"summary\": \"s\",\n    \"touched\": 1\n  }\n]");
}

// Without `instance` a call goes to the instance that has the tool, the last used of several.
TEST(Methods, OmittedInstanceFindsTheToolAndTheLastUsed) {
  FakeInstances fake;
  // Keeps the history of use across the calls below; `dispatch` builds its Services without one,
  // hence the local `call`.
  mcp::RecentUse recent;
  mcp::Services services{&fake, nullptr, &recent};
  // Captures `services` by reference, so replacing `services.recent` later affects the calls that
  // follow.
  auto call = [&](std::string_view params) {
    Value p = parse(params);
    return text_of(json::to_text(*mcp::dispatch_method(services, "tools/call", &p)));
  };
  fake.instances = {live("5a5a5a5a", "Song", mcp_bridge::InstanceFamily::midi, "studio"),
                    live("1a2b3c4d", "Warm Pad", mcp_bridge::InstanceFamily::synth, "synth"),
                    live("2b2b2b2b", "Bass", mcp_bridge::InstanceFamily::synth, "synth2")};
  fake.tools["studio"] = R"([{"name":"add_track"}])";
  fake.tools["synth"] = R"([{"name":"sync_live"},{"name":"render"}])";
  fake.tools["synth2"] = R"([{"name":"render"}])";
  // Only `synth` lists this tool, so no history is needed, but the call itself counts as a use.
  call(R"({"name":"sync_live"})");
  EXPECT_EQ(fake.last_call, "synth 1a2b3c4d sync_live {}");
  call(R"({"name":"add_track","arguments":{"name":"x"}})");
  EXPECT_EQ(fake.last_call, R"(studio 5a5a5a5a add_track {"name":"x"})");
  // Two synths render; the one used last (by name or by choice) wins.
  call(R"({"name":"render"})");
  // `studio` was used last overall but has no `render`. Of the two that do, `synth` was used for
  // sync_live and `synth2` not yet.
  EXPECT_EQ(fake.last_call, "synth 1a2b3c4d render {}");
  // Naming an instance also marks it as used, which moves the next `render` from `synth` to
  // `synth2`.
  call(R"({"name":"render","arguments":{"instance":"2b2b2b2b"}})");
  call(R"({"name":"render"})");
  EXPECT_EQ(fake.last_call, "synth2 2b2b2b2b render {}");

  // Leaves just Song, whose list lacks sync_live. Being the sole instance is not enough when its
  // list is known and does not hold the tool.
  fake.instances.erase(fake.instances.begin() + 1, fake.instances.end());
  EXPECT_EQ(call(R"({"name":"sync_live"})"), "no live kivel has the tool sync_live. Live: Song (midi) [5a5a5a5a]");
  // Two never used that both have it: the caller must choose.
  mcp::RecentUse fresh;
  // An empty history removes the tie-break that settled `render` above.
  services.recent = &fresh;
  fake.instances = {live("1a2b3c4d", "Warm Pad", mcp_bridge::InstanceFamily::synth, "synth"),
                    live("2b2b2b2b", "Bass", mcp_bridge::InstanceFamily::synth, "synth2")};
  EXPECT_TRUE(call(R"({"name":"render"})").starts_with("several kivels are live"));
}

// Client text in the broker's own errors is escaped and cut.
TEST(Methods, EchoedInputIsBounded) {
  FakeInstances fake;
  fake.instances = {live("1a2b3c4d", "Warm Pad", mcp_bridge::InstanceFamily::synth, "d1")};
  // 10 << 20 is 10485760, the byte count in the message: the first 256 bytes are shown, then an
  // ellipsis and the full length.
  const std::string id(10 << 20, 'z');
  const std::string text = text_of(dispatch(fake, "tools/call", R"({"name":"edit","arguments":{"instance":")" + id + "\"}}"));
  EXPECT_EQ(text, "no live kivel with id " + std::string(256, 'z') + "\u2026 (10485760 bytes). Live: Warm Pad (synth) [1a2b3c4d]");
  // The newline comes back as a backslash and an `n`, so the message stays on one line.
  EXPECT_EQ(dispatch(fake, std::string("a\nb"), ""), "error -32601 method not found: a\\nb");
}

// Arrays under `_mcp_images` and `_mcp_audio` leave the text and become items after it. A bare
// string gets image/png or audio/wav, while an object brings its own mimeType.
TEST(Methods, AttachmentsBecomeContent) {
  // The entries 5 and 3 yield no item, yet their arrays still leave the text, which becomes `{}`.
  // An empty array stays in the text, and a result that is not an object is written out as JSON,
  // quotes included.
  struct Case {
    std::string_view result;
    std::string_view content;
  } cases[] = {
      {R"({"a":1,"_mcp_images":["iVBO"]})",
       R"([{"text":"{\n  \"a\": 1\n}","type":"text"},{"data":"iVBO","mimeType":"image/png","type":"image"}])"},
      {R"({"_mcp_audio":[{"data":"ZkxhQw","mimeType":"audio/flac"},5],"_mcp_images":[3]})",
       R"([{"text":"{}","type":"text"},{"data":"ZkxhQw","mimeType":"audio/flac","type":"audio"}])"},
      {R"({"_mcp_audio":["UklG"]})",
       R"([{"text":"{}","type":"text"},{"data":"UklG","mimeType":"audio/wav","type":"audio"}])"},
      {R"({"_mcp_images":[]})", R"([{"text":"{\n  \"_mcp_images\": []\n}","type":"text"}])"},
      {R"("plain")", R"([{"text":"\"plain\"","type":"text"}])"},
  };
  for (const Case& c : cases) {
    Value out = mcp::tool_result_content(parse(c.result));
    EXPECT_EQ(json::to_text(*out.if_object()->find("content")), c.content) << c.result;
    // Success is shown by leaving isError out, not by setting it to false.
    EXPECT_EQ(out.if_object()->find("isError"), nullptr);
  }
}

}  // namespace
