// One call of each sound tool family over a real loopback bridge: the server thread dispatches
// to a registry of the tools' own factories, and the reply line comes back over the socket.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "fakes.hpp"
#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/discovery_tools.hpp"
#include "kivel/frontier_builder/inspect_tools.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/frontier_builder/reference_tools.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/mcp_bridge/tools.hpp"
#include "kivel/platform/socket.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
namespace fb = kivel::frontier_builder;
namespace fs = std::filesystem;

namespace {

// A constant signal stands in for live audio. At 48000 samples per second a 10 ms window needs 480
// samples, well under the 2048 cap, so the cap never shortens the read tested below.
struct SoundTap final : fb::LiveTap {
  std::vector<float> latest_samples(std::size_t n) const override { return std::vector<float>(std::min<std::size_t>(n, 2048), 0.25f); }
  float sample_rate() const override { return 48000.0f; }
  std::string label() const override { return "loop out"; }
};

TEST(SoundToolsOverTheBridge, OneCallPerFamily) {
  char templ[] = "/tmp/kivel-sound-loop-XXXXXX";
  // mkdtemp fills in the X characters in place, so the template has to be a writable array, not a
  // pointer to a literal.
  const fs::path dir = ::mkdtemp(templ);
  ::setenv("HOME", dir.c_str(), 1);  // the render cache lives under it

  fb::SharedSpecStore store = fb::new_shared_spec_store();
  // The tools that take a spec_id are built on this same store, so the id returned here is the one
  // they can look up.
  const std::string id = (*store->lock())->insert(fb::minimal_spec_template());
  fb::InstanceContext context;
  context.tap = std::make_shared<SoundTap>();
  context.live_spec = [] { return fb::minimal_spec_template(); };
  fb::ToolRegistry tools;
  tools.add(fb::make_list_dsp_ops_tool());
  tools.add(fb::make_render_test_signal_tool(context, store));
  tools.add(fb::make_read_audio_output_tool(context));
  tools.add(fb::make_compile_check_tool(store));
  tools.add(fb::make_propose_spec_tool(store));
  tools.add(fb::make_inspect_spec_tool(store));
  tools.add(fb::make_load_reference_tool((dir / "references").string()));
  tools.add(fb::make_list_references_tool((dir / "references").string()));

  ServerSettings settings;
  settings.descriptor_path = (dir / "d" / "7-00000007.json").string();
  // The handler holds `tools` by reference and runs on the server's thread, so the registry must
  // outlive the server. It is declared first and therefore destroyed last.
  auto server = serve_with_handler(
      [&](const BridgeRequest& r) -> json::Value {
        if (const auto* call = std::get_if<BridgeRequest::Call>(&r.op)) {
          return dispatch_tool_call(tools, false, call->name, call->arguments);
        }
        return error_reply("calls only");
      },
      settings);
  // Settling comes first because the next step needs the port and token from the descriptor the
  // server writes.
  ASSERT_TRUE(server && server->wait_until_settled(std::chrono::seconds(5)));
  const mcp_bridge::testing::ServedAt at = mcp_bridge::testing::served_at(settings.descriptor_path);
  // Both parts are spliced in unescaped: `arguments` must already be valid JSON text, and `name`
  // must need no escaping.
  auto ask = [&](std::string_view name, std::string_view arguments) {
    return mcp_bridge::testing::ask_over_socket(at, R"({"op":"call","instance":"x","name":")" + std::string(name) +
                                            R"(","arguments":)" + std::string(arguments) + "}");
  };

  // Results travel as JSON values, their members in key order.
  EXPECT_EQ(ask("list_dsp_ops", "{}").rfind(R"({"ok":true,"result":{"ops":[{"args":[)", 0), 0U);
  const std::string render = ask("render_test_signal", R"({"stimulus":{"kind":"impulse"},"spec_id":")" + id + "\"}");
  EXPECT_NE(render.find(R"("tap":"render:effect:)" + id + "\""), std::string::npos) << render.substr(0, 200);
  // 48000 samples per second times 0.010 s gives 480.
  EXPECT_NE(ask("read_audio_output", R"({"window_ms":10})").find(R"("num_samples":480)"), std::string::npos);
  const std::string check = ask("compile_check", R"({"spec_id":")" + id + "\"}");
  EXPECT_NE(check.find(R"("latency_samples":0,"ok":true,)"), std::string::npos) << check;
  EXPECT_EQ(ask("propose_spec", R"({"spec_id":")" + id + "\"}"),
            "{\"ok\":false,\"error\":\"propose_spec is not used over MCP \u2014 call apply_to_live { spec_id } instead\"}\n");
  // The backslashes in the raw literal are the reply's own JSON escapes. The line feed sits in a
  // separate ordinary literal so that it is a real one.
  EXPECT_EQ(ask("inspect_spec", R"({"spec_id":"spec_09"})"), R"({"ok":false,"error":"unknown spec_id \"spec_09\""})" "\n");
  EXPECT_EQ(ask("load_reference", "{}"),
            R"({"ok":false,"error":"load_reference takes exactly one of `path` or `wav_b64`"})" "\n");
  // Null arguments are accepted like an empty object, and a folder this test never created lists
  // as empty.
  EXPECT_EQ(ask("list_references", "null"), R"({"ok":true,"result":{"references":[]}})" "\n");

  // Stop before deleting the folder, which also holds the running server's descriptor.
  server->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
