/*
 * Drives the bridge's tool layer from the inside out: dispatch and listing over scripted tools,
 * then the real session tool set over a fake session, then whole requests through the process
 * registry and a served socket. Most checks compare the exact reply text, so a changed word in a
 * refusal or a changed member order fails here. Spec ids depend on the order of calls: the first
 * spec put into a fresh store is spec_01, and later steps name it by that id. An outer "ok" tells
 * whether the tool answered, while an "ok" or "errors" inside "result" tells what became of the
 * spec.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "fakes.hpp"
#include "kivel/frontier_builder/exemplars.hpp"
#include "kivel/frontier_builder/spec_ops.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/instances.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/mcp_bridge/tools.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
using namespace kivel::mcp_bridge::testing;
namespace fb = kivel::frontier_builder;

namespace {

// Reads the registry anew on every call, so a caller can compare an entry before and after a
// request.
std::vector<InstanceMeta> listed_now() { return instance_registry().list_instances().value(); }

// A tool with its answer fixed at construction. It ignores its arguments, so whatever differs
// between replies comes from the dispatcher and not from the tool.
struct Scripted : fb::Tool {
  std::string name;
  fb::ToolScope scope_value;
  fb::ToolOutcome outcome;
  Scripted(std::string n, fb::ToolScope s, fb::ToolOutcome o) : name(std::move(n)), scope_value(s), outcome(std::move(o)) {}
  fb::ToolDefinition definition() const override {
    // The description is built from the name, which lets the listing test see exactly what scope
    // prefix was put in front of it.
    return {name, "does " + name, json::Value(json::Object{{"type", json::Value("object")}})};
  }
  fb::ToolOutcome call(const json::Value&) override {
    // The name alone selects the fault, and it is thrown before the outcome is read, so the
    // outcome given to a "throws" tool never shows.
    if (name == "throws") throw std::runtime_error("tool fault");
    return outcome;
  }
  fb::ToolScope scope() const override { return scope_value; }
};

// Registered out of name order on purpose of the listing test, which expects sorted names.
// "throws" is left out, as the dispatch test calls without a handler around it; the socket test
// adds it.
fb::ToolRegistry scripted() {
  fb::ToolRegistry r;
  r.add(std::make_unique<Scripted>("answer_42", fb::ToolScope::any, fb::ToolOutcome::ok("42")));
  r.add(std::make_unique<Scripted>("prose", fb::ToolScope::any, fb::ToolOutcome::ok("just words")));
  // The members stand as b, a and two blanks follow. The expected reply has a, b and no blanks,
  // which shows that a tool's text is parsed and written again, not pasted into the reply.
  r.add(std::make_unique<Scripted>("object", fb::ToolScope::any, fb::ToolOutcome::ok("{\"b\":1,\"a\":2}  ")));
  r.add(std::make_unique<Scripted>("fails", fb::ToolScope::any, fb::ToolOutcome::err("unknown spec_id spec_09")));
  // In scope for both kinds of host, so neither its refusal by dispatch nor its absence from the
  // listings can be put down to scope.
  r.add(std::make_unique<Scripted>("propose_spec", fb::ToolScope::any, fb::ToolOutcome::proposed(spec::KivelSpec{})));
  r.add(std::make_unique<Scripted>("set_synth_config", fb::ToolScope::synth, fb::ToolOutcome::ok("{}")));
  r.add(std::make_unique<Scripted>("effect_only", fb::ToolScope::effect, fb::ToolOutcome::ok("{}")));
  return r;
}

// Members come out in name order here, so the expected texts have "error" before "ok". The lines
// read over the socket have "ok" first.
std::string text(const json::Value& v) { return json::to_text(v); }

// Each row gives a tool name, whether the host is a synth, and the whole reply. Text that is JSON
// becomes that value ("42" gives the number 42), and other text stays a string ("just words"). An
// empty name is treated as any unknown one, leaving the blank after "unknown tool".
TEST(Dispatch, TurnsOutcomesAndRefusalsIntoReplies) {
  const fb::ToolRegistry r = scripted();
  const json::Value args(json::Object{});
  struct Case {
    std::string name;
    bool synth;
    std::string reply;
  };
  const Case cases[] = {
      {"answer_42", false, R"({"ok":true,"result":42})"},
      {"prose", false, R"({"ok":true,"result":"just words"})"},
      {"object", false, R"({"ok":true,"result":{"a":2,"b":1}})"},
      {"fails", false, R"({"error":"unknown spec_id spec_09","ok":false})"},
      {"propose_spec", true,
       "{\"error\":\"propose_spec is not used over MCP \u2014 call apply_to_live { spec_id } instead\",\"ok\":false}"},
      {"nope", true, R"({"error":"unknown tool nope","ok":false})"},
      {"", true, R"({"error":"unknown tool ","ok":false})"},
      {"set_synth_config", true, R"({"ok":true,"result":{}})"},
      {"set_synth_config", false,
       R"({"error":"`set_synth_config` applies to synth instances only; this instance is an effect host. Target a synth instance (pass `instance`; see list_instances).","ok":false})"},
      {"effect_only", true,
       R"({"error":"`effect_only` applies to effect instances only; this instance is an synth host. Target a effect instance (pass `instance`; see list_instances).","ok":false})"},
  };
  // The rows go on after a mismatch, and the printed name tells which one failed.
  for (const Case& c : cases) EXPECT_EQ(text(dispatch_tool_call(r, c.synth, c.name, args)), c.reply) << c.name;
}

TEST(Listing, SortedScopedPrefixedAndNeverShowsProposeSpec) {
  const fb::ToolRegistry r = scripted();
  auto names = [&](bool synth) {
    std::vector<std::string> out;
    // Held in a named local because the loop walks an array inside it; looping over a temporary's
    // array would leave the pointer dangling.
    const json::Value listing = tool_listing_entries(r, r.definitions(), synth);
    for (const json::Value& e : *listing.if_array()) out.push_back(*e.if_object()->find("name")->if_string());
    return out;
  };
  // effect_only was registered last yet comes second in the effect list, so the order is by name
  // and not by registration. Each list leaves out the other kind's tool.
  EXPECT_EQ(names(true), (std::vector<std::string>{"answer_42", "fails", "object", "prose", "set_synth_config"}));
  EXPECT_EQ(names(false), (std::vector<std::string>{"answer_42", "effect_only", "fails", "object", "prose"}));
  const json::Value synth = tool_listing_entries(r, r.definitions(), true);
  // back() finds set_synth_config only because the list is sorted and that name is last for a
  // synth. A scripted tool with a later name would break this line, as one before "effect_only"
  // would break the index 1 below.
  EXPECT_EQ(text(synth.if_array()->back()),
            R"({"description":"[synth instruments only] does set_synth_config","inputSchema":{"type":"object"},"name":"set_synth_config"})");
  const json::Value effect = tool_listing_entries(r, r.definitions(), false);
  EXPECT_EQ(*(*effect.if_array())[1].if_object()->find("description")->if_string(), "[effect hosts only] does effect_only");
}

// One fake session with the bridge's real tool set around it. The store is made per object, so ids
// start again at spec_01 in each test, and the tests may reach past the tools into the store or
// the session to set up a case or check its effect.
struct Live {
  std::shared_ptr<FakeSession> session;
  fb::SharedSpecStore store = fb::new_shared_spec_store();
  fb::ToolRegistry tools;
  explicit Live(spec::KivelSpec s) : session(std::make_shared<FakeSession>(std::move(s))) {
    // Built in the body, after the session and the store exist, since the tools share both. No tap
    // is passed.
    tools = build_session_toolset("abcd0123", store, session, nullptr);
  }
  // The host kind comes from the session, so scope follows the spec the test began with. The
  // arguments must be valid JSON, as the parsed value is taken without a check.
  std::string call(std::string_view name, std::string_view args) {
    return text(dispatch_tool_call(tools, session->is_synth(), name, json::parse(args).value()));
  }
};

TEST(BridgeTools, SyncLiveStoresACopyEachTime) {
  Live live(spec_with_ops("Pad", true, {"oscillator"}));
  EXPECT_EQ(live.call("sync_live", "{}"),
            "{\"ok\":true,\"result\":{\"note\":\"live kivel registered \u2014 inspect_spec / graph_* edits from here\","
            "\"spec_id\":\"spec_01\"}}");
  // A null argument is accepted like an empty object, and the new id shows that a second call adds
  // a spec and does not reuse the first.
  EXPECT_NE(live.call("sync_live", "null").find("spec_02"), std::string::npos);
  EXPECT_EQ((*live.store->lock())->get("spec_02")->identity.name, "Pad");
}

// The steps build on each other: sync_live makes spec_01, which is applied first without bindings,
// then a bound copy is applied under its own id, then spec_01 is refused by the session. The
// counts of applied specs depend on that order.
TEST(BridgeTools, ApplyToLiveAnswersItsCases) {
  Live live(spec_with_ops("Lead", true, {"oscillator"}));
  live.call("sync_live", "{}");
  // An id of the wrong type gets the same answer as a missing one.
  EXPECT_EQ(live.call("apply_to_live", R"({"spec_id":3})"), R"({"error":"apply_to_live requires `spec_id`","ok":false})");
  EXPECT_EQ(live.call("apply_to_live", "{}"), R"({"error":"apply_to_live requires `spec_id`","ok":false})");
  EXPECT_EQ(live.call("apply_to_live", R"({"spec_id":"spec_07"})"),
            R"({"error":"no such spec_id spec_07: unknown spec_id \"spec_07\"","ok":false})");

  // A huge id is shown cut, with its length, wherever the answer names it.
  const std::string cut = std::string(256, 'q') + "\u2026";
  // The answer names the id twice, so uncut it would carry about 20 million characters. Both
  // places show the first 256 and an ellipsis.
  EXPECT_EQ(live.call("apply_to_live", R"({"spec_id":")" + std::string(10'000'000, 'q') + "\"}"),
            R"({"error":"no such spec_id )" + cut + R"( (10000000 bytes): unknown spec_id \")" + cut +
                R"x(\" (10000000 bytes)","ok":false})x");

  const std::string unbound = live.call("apply_to_live", R"({"spec_id":"spec_01"})");
  // Only the beginning of the warning is fixed here, so the rest of its wording can change freely.
  EXPECT_TRUE(unbound.starts_with(R"({"ok":true,"result":{"applied":"Lead","bound_controls":0,"has_faceplate":false,"ok":true,"ui_warning":"Applied and audible, but 0 MACRO controls)"))
      << unbound;
  ASSERT_EQ(live.session->applied.size(), 1u);

  // One binding with a target, one without: one bound control and no warning.
  spec::KivelSpec bound = live.session->snapshot();
  // Two bindings but one target between them: bound_controls must be 1, so it counts bindings that
  // reach something and not entries in the list.
  bound.controls.bindings.resize(2);
  bound.controls.bindings[0].targets.resize(1);
  // Gives the spec a faceplate; the reply below turns has_faceplate to true, where the unbound
  // apply had false.
  bound.ensure_visual();
  const std::string id = (*live.store->lock())->insert(bound);
  EXPECT_EQ(live.call("apply_to_live", R"({"spec_id":")" + id + "\"}"),
            R"({"ok":true,"result":{"applied":"Lead","bound_controls":1,"has_faceplate":true,"ok":true}})");

  // A session that refuses is not a tool error: the outer "ok" stays true and the reason travels
  // in "errors" beside an inner "ok" of false.
  live.session->apply_error = "compile failed: no output node";
  EXPECT_EQ(live.call("apply_to_live", R"({"spec_id":"spec_01"})"),
            R"({"ok":true,"result":{"errors":["compile failed: no output node"],"ok":false}})");
  // Still the two successful applies; the refused one left no record.
  EXPECT_EQ(live.session->applied.size(), 2u);
}

// What compile_check refuses, apply_to_live refuses too, before the session sees the spec.
TEST(BridgeTools, ApplyToLiveRefusesTwoControlsOfOneName) {
  auto pad = fb::find_exemplar("Soul Pad");
  ASSERT_TRUE(pad.has_value());
  spec::KivelSpec twice = fb::decode_exemplar_spec(**pad).value();
  // Adds a second control on node 5 of module "fx", moving its "q" between 0.0 and 0.8. This is
  // the node the refusal names as fx#5.
  const spec::MacroPlan plan{"Resonance", std::nullopt, {spec::MacroTarget{spec::SpecNodeId("fx"), node_graph::NodeId{5}, "q", 0.0, 0.8, {}}}};
  ASSERT_TRUE(fb::bind_macro_step(twice, std::span(&plan, 1)).has_value());
  // Renamed directly in the spec after the binding succeeded under a distinct label, so the clash
  // exists in the stored spec itself.
  twice.controls.bindings.back().label = "Cutoff";  // as the macro on the same filter's cutoff
  // The session starts from the untouched exemplar, so the clashing spec is known only to the
  // store and can reach the session only through apply_to_live.
  Live live(fb::decode_exemplar_spec(**pad).value());
  const std::string id = (*live.store->lock())->insert(std::move(twice));
  EXPECT_EQ(live.call("apply_to_live", R"({"spec_id":")" + id + "\"}"),
            R"({"ok":true,"result":{"errors":["Module fx#5 has 2 controls all named \"Cutoff\" — the user can't tell )"
            R"(them apart. Give each a distinct name (graph_publish_port `label`, or bind_macro `label`)."],"ok":false}})");
  EXPECT_TRUE(live.session->applied.empty());
}

TEST(BridgeTools, SavePresetAndTheGuide) {
  Live live(spec_with_ops("Fx", false, {}));
  // An empty name and a missing one are told apart: the empty string gets as far as the save and
  // leaves a gap in "save preset :", while the missing member is refused as a bad call.
  EXPECT_EQ(live.call("save_preset", R"({"name":""})"), R"({"error":"save preset : preset name is empty","ok":false})");
  EXPECT_EQ(live.call("save_preset", R"({})"), R"({"error":"save_preset requires `name`","ok":false})");
  EXPECT_EQ(live.call("save_preset", R"({"name":"Warm"})"),
            R"({"ok":true,"result":{"kind":"effect","name":"Warm","path":"/presets/Warm.kfx","replaced":false,"save":true}})");
  EXPECT_NE(live.call("save_preset", R"({"name":"Warm"})").find(R"("replaced":true)"), std::string::npos);
  live.session->save_error = "failed to write the file";
  // The name holds a real line break. The message shows it as a backslash and an n, and JSON then
  // doubles the backslash, so the error stays on one line even after it is decoded.
  EXPECT_EQ(live.call("save_preset", R"({"name":"a\nb"})"),
            R"({"error":"save preset a\\nb: failed to write the file","ok":false})");

  const std::string guide = workflow_guide(false);
  EXPECT_TRUE(guide.starts_with("You are editing a LIVE kivel effect plugin. You do NOT build")) << guide.substr(0, 80);
  EXPECT_TRUE(workflow_guide(true).starts_with("You are editing a LIVE kivel synth plugin. You do NOT build"));
  // Built from the constant, so the guide and the default address cannot drift apart unnoticed.
  EXPECT_NE(guide.find(std::string("the URL defaults to ") + std::string(kDefaultListenUrl) + " (override with KIVEL_LISTEN_URL"),
            std::string::npos);
  EXPECT_FALSE(guide.ends_with("\n"));
  // The guide is plain text and must arrive as one JSON string, in the effect wording because this
  // session is an effect.
  EXPECT_EQ(live.call("get_workflow", "{}"), text(ok_reply(json::Value(guide))));
}

TEST(BridgeTools, APoisonedStoreIsReportedWhileStoreFreeToolsAnswer) {
  Live live(spec_with_ops("Fx", false, {}));
  try {
    // The guard has to be alive when the exception passes through, since unwinding past a held
    // lock is what poisons the store. Throwing after its release would leave the store usable.
    auto g = live.store->lock();
    throw std::runtime_error("fault");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(live.call("sync_live", "{}"), R"({"error":"spec store poisoned","ok":false})");
  EXPECT_EQ(live.call("apply_to_live", R"({"spec_id":"spec_01"})"), R"({"error":"spec store poisoned","ok":false})");
  EXPECT_NE(live.call("get_workflow", "{}").find("\"ok\":true"), std::string::npos);
}

// Takes the route a client's request takes: the handler looks the id up in the registry shared by
// the process, then lists or calls that instance's tools. Entries are searched by id and not by
// position, as the registry is not this test's own.
TEST(RequestHandler, ListsToolsAndCallsThroughTheProcessRegistry) {
  auto session = std::make_shared<FakeSession>(spec_with_ops("Pad", true, {"oscillator", "lowpass_hz"}));
  const std::string id = instance_registry().register_instance(session, nullptr, "handler-a").value();
  InstanceRegistration keep(id);
  const std::string fx = instance_registry()
                             .register_instance(std::make_shared<FakeSession>(spec_with_ops("Fx", false, {})), nullptr,
                                                "handler-b")
                             .value();
  InstanceRegistration keep_fx(fx);

  const json::Value listing = handle_request(BridgeRequest{BridgeRequest::Tools{id}});
  std::vector<std::string> names;
  for (const json::Value& e : *listing.if_object()->find("result")->if_array()) {
    names.push_back(*e.if_object()->find("name")->if_string());
  }
  // The builder's tools beside the bridge's four, sorted by name.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  for (const char* name : {"apply_to_live", "get_workflow", "save_preset", "sync_live", "set_synth_config"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
  }

  // Taken before the call so that the check after it can prove a rise; the lambda runs at once and
  // gives 0 if the id is not listed.
  const auto touched_before = [&] {
    for (const InstanceMeta& m : listed_now()) {
      if (m.id == fx) return m.touched;
    }
    return std::uint64_t{0};
  }();
  const json::Value called = handle_request(BridgeRequest{BridgeRequest::Call{fx, "sync_live", json::Value(json::Object{})}});
  EXPECT_NE(text(called).find("spec_01"), std::string::npos);
  for (const InstanceMeta& m : listed_now()) {
    if (m.id == fx) {
      // A tool call marks its instance as used, so its counter must have grown since the reading
      // above.
      EXPECT_GT(m.touched, touched_before);
      EXPECT_EQ(m.summary, "empty");
      EXPECT_EQ(m.family, InstanceFamily::effect);
    }
  }
  EXPECT_EQ(text(handle_request(BridgeRequest{BridgeRequest::Tools{"gone"}})),
            R"({"error":"no such instance gone in this process","ok":false})");
  EXPECT_EQ(text(handle_request(BridgeRequest{BridgeRequest::Call{"gone", "x", json::Value()}})),
            R"({"error":"no such instance gone in this process","ok":false})");
  // Over the reply reader the members come out in reply order.
  EXPECT_EQ(reply_line_for(R"({"op":"tools","instance":"gone"})", handle_request),
            "{\"ok\":false,\"error\":\"no such instance gone in this process\"}\n");
}

}  // namespace

#include <filesystem>
#include <fstream>
#include <sstream>

#include "kivel/platform/socket.hpp"

namespace {

// The same refusals as in the dispatch test, now through a real server and its descriptor, where a
// throwing tool must become a reply and leave the server able to take the next request.
TEST(ToolRepliesOverASocket, RefusalsPanicsAndTheNextRequest) {
  // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char templ[] = "/tmp/kivel-bridge-tools-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(templ);
  ServerSettings settings;
  settings.descriptor_path = (dir / "d" / "9-00000009.json").string();
  fb::ToolRegistry tools = scripted();
  tools.add(std::make_unique<Scripted>("throws", fb::ToolScope::any, fb::ToolOutcome::ok("")));
  // The handler refers to the registry by reference, so the tools are declared before the server
  // and must stay in place until it has stopped.
  auto server = serve_with_handler(
      [&](const BridgeRequest& r) -> json::Value {
        // The instance name "effect" selects the scripted tools as an effect host would offer
        // them; everything else goes to the real handler, which is how "nobody" gets its refusal.
        if (const auto* call = std::get_if<BridgeRequest::Call>(&r.op); call && call->instance == "effect") {
          return dispatch_tool_call(tools, false, call->name, call->arguments);
        }
        return handle_request(r);
      },
      settings);
  // The descriptor is read on the next line, so the server must have settled first.
  ASSERT_TRUE(server && server->wait_until_settled(std::chrono::seconds(5)));
  const ServedAt at = served_at(settings.descriptor_path);
  auto ask = [&](std::string_view line) { return ask_over_socket(at, line); };
  // Ends inside the open quote of the name, so each case closes it: adding nope"} gives
  // {"op":"call","instance":"effect","name":"nope"}. The calls carry no arguments.
  const std::string call = R"({"op":"call","instance":"effect","name":")";
  struct Case {
    std::string line;
    std::string reply;
  };
  // Order matters: answer_42 and the tools request come after the throwing call, so they show that
  // the server outlived it.
  const Case cases[] = {
      {call + R"(nope"})", R"({"ok":false,"error":"unknown tool nope"})"},
      {call + R"(set_synth_config"})",
       R"({"ok":false,"error":"`set_synth_config` applies to synth instances only; this instance is an effect host. Target a synth instance (pass `instance`; see list_instances)."})"},
      {call + R"(propose_spec"})",
       "{\"ok\":false,\"error\":\"propose_spec is not used over MCP \u2014 call apply_to_live { spec_id } instead\"}"},
      {call + R"(object"})", R"({"ok":true,"result":{"a":2,"b":1}})"},
      {call + R"(throws"})", R"({"ok":false,"error":"internal error: the request handler panicked"})"},
      {call + R"(answer_42"})", R"({"ok":true,"result":42})"},
      {R"({"op":"tools","instance":"nobody"})", R"({"ok":false,"error":"no such instance nobody in this process"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.line), c.reply + "\n") << c.line;
  // Stopped before its folder is removed. The error code keeps a failed cleanup from throwing out
  // of the test.
  server->stop();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

}  // namespace

namespace {

TEST(BridgeTools, AMonitorOffersReadAudioOutputAlone) {
  auto tap = std::make_shared<FakeTap>();
  tap->name = "bus 2";
  fb::ToolRegistry monitor = build_monitor_toolset(tap);
  // The only tool must be the one called below; the assertion ends the test early if the set has
  // grown or is empty.
  ASSERT_EQ(monitor.size(), 1U);
  const json::Value reply = dispatch_tool_call(monitor, false, "read_audio_output", json::Value());
  const std::string text = json::to_text(reply);
  EXPECT_NE(text.find(R"("tap":"bus 2")"), std::string::npos) << text;
}

// A request's tool set hands every store handle back when it is dropped, and a synth session
// offers the builder's tools beside the bridge's own.
TEST(SessionToolset, BuilderToolsJoinAndHandlesReturn) {
  auto session = std::make_shared<FakeSession>(spec_with_ops("Pad", true, {"oscillator"}));
  fb::SharedSpecStore store = fb::new_shared_spec_store();
  // The reference count with no tool set alive. The block below ends the tool set's life, and the
  // count must then be back at this number; a tool kept elsewhere with its handle would hold it
  // higher.
  const long before = store.use_count();
  {
    fb::ToolRegistry tools = build_session_toolset("abcd0123", store, session, nullptr);
    for (const char* name : {"get_workflow", "sync_live", "apply_to_live", "save_preset", "set_synth_config",
                             "set_faceplate", "list_tunable_args", "read_diagnostics"}) {
      EXPECT_NE(tools.get(name), nullptr) << name;
    }
    // Counts the whole set, the builder's tools and the bridge's own, so adding or removing a tool
    // in either place means changing this number.
    EXPECT_EQ(tools.size(), 50u);
    EXPECT_EQ(tools.get("set_synth_config")->scope(), fb::ToolScope::synth);
    (void)dispatch_tool_call(tools, true, "sync_live", json::Value(json::Object{}));
    // Needs the sync_live just above, which puts spec_01 into the store.
    const std::string answer =
        text(dispatch_tool_call(tools, true, "set_synth_config", *json::parse(R"({"spec_id":"spec_01","mode":"mono"})")));
    EXPECT_NE(answer.find(R"("mode":"mono")"), std::string::npos) << answer;
    // The id given when the set was built shows up in the diagnostics, which ties the answer to
    // this instance.
    EXPECT_NE(text(dispatch_tool_call(tools, true, "read_diagnostics", json::Value())).find("abcd0123"), std::string::npos);
    // On an effect host the instrument-only tool is refused before it runs.
    const std::string refused =
        text(dispatch_tool_call(tools, false, "set_synth_config", *json::parse(R"({"spec_id":"spec_01"})")));
    EXPECT_NE(refused.find("`set_synth_config` applies to synth instances only; this instance is an effect host."),
              std::string::npos)
        << refused;
  }
  EXPECT_EQ(store.use_count(), before);
  // A monitor set can be built without a tap, and it still offers none of the editing tools.
  EXPECT_EQ(build_monitor_toolset(nullptr).get("set_faceplate"), nullptr);
}

// What the broker turns into isError: a refused file is the bridge's error reply, as
// load_reference's is; a graph that cannot take the sample keeps the edit tools' answer.
TEST(SessionToolset, ImportSampleRefusesAFileAsAToolError) {
  Live live(spec_with_ops("Sampler", true, {"sample", "oscillator"}));
  live.call("sync_live", "{}");
  // A WAV header whose sample rate is 0: "RIFF" size "WAVE" "fmt " 16, PCM, mono, rate 0.
  const std::string rate_zero = "UklGRiQAAABXQVZFZm10IBAAAAABAAEAAAAAAAAAAAACABAAZGF0YQAAAAA=";
  // Checked at both ends only, so the limits quoted in the middle of the message are not fixed
  // here.
  const std::string file = live.call("import_sample", R"({"spec_id":"spec_01","node_id":0,"wav_base64":")" + rate_zero + "\"}");
  EXPECT_TRUE(file.starts_with(R"({"error":"decode wav_base64: malformed WAV (sample rate 0 Hz is outside)")) << file;
  EXPECT_TRUE(file.ends_with(R"(,"ok":false})")) << file;
  const std::string one_frame = "UklGRiYAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQIAAAAAEA==";  // the same at 8000 Hz, one frame
  // This file decodes, so the call gets as far as the graph. Node 1 cannot take a sample, and the
  // refusal comes as "errors" inside an ok reply, unlike the bad file above.
  const std::string graph = live.call("import_sample", R"({"spec_id":"spec_01","node_id":1,"wav_base64":")" + one_frame + "\"}");
  EXPECT_EQ(graph, R"({"ok":true,"result":{"errors":["node n1 can't take a \"sample\" sample"]}})");
}

}  // namespace
