/*
 * Sends tools/list and tools/call through the dispatcher with a HostedListen as the only service,
 * and checks when listen_audio is offered and how its input is refused. The key in the environment
 * decides the listing, so the test changes the process environment and its steps must run in this
 * order.
 */
#include "kivel/mcp/listen_tool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel;

// Dereferences each step unchecked, so use it only where a result with text as its first content
// item comes back; refused input arrives that way too.
std::string call_text(mcp::HostedListen& listen, std::string_view params) {
  mcp::Services services{nullptr, &listen};
  const json::Value p = *json::parse(params);
  const json::Value out = *mcp::dispatch_method(services, "tools/call", &p);
  return *out.if_object()->find("content")->if_array()->front().if_object()->find("text")->if_string();
}

TEST(ListenTool, ListedOnlyWithAKeyAndReadsItsInput) {
  // The pid keeps test processes running at the same time apart.
  const auto home = std::filesystem::temp_directory_path() / ("kivel_mcp_listen_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("KIVEL_LISTEN_API_KEY");
  mcp::HostedListen listen;
  mcp::Services services{nullptr, &listen};
  auto list = mcp::dispatch_method(services, "tools/list", nullptr);
  EXPECT_EQ(json::to_text(*list).find("listen_audio"), std::string::npos);
  ::setenv("KIVEL_LISTEN_API_KEY", "k", 1);
  // Same `listen` object as before, so the key cannot be captured at construction.
  list = mcp::dispatch_method(services, "tools/list", nullptr);
  const std::string text = json::to_text(*list);
  EXPECT_NE(text.find("\"name\":\"listen_audio\""), std::string::npos);
  EXPECT_NE(text.find("the service URL defaults to https://listen.kivel.audio and is overridable"), std::string::npos);

  EXPECT_EQ(call_text(listen, R"({"name":"listen_audio"})"), "listen_audio: invalid input — missing field `query`");
  EXPECT_EQ(call_text(listen, R"({"name":"listen_audio","arguments":{"query":"q"}})"),
            "listen_audio: invalid input — missing field `clips`");
  // `wav_b64` fills the same field as `audio_b64`, hence the duplicate.
  EXPECT_EQ(call_text(listen, R"({"name":"listen_audio","arguments":{"query":"q","clips":[{"audio_b64":"a","wav_b64":"b"}]}})"),
            "listen_audio: invalid input — duplicate field `audio_b64`");
  EXPECT_EQ(call_text(listen, R"({"name":"listen_audio","arguments":{"query":"q","instance":"x","clips":[{"label":"r"}]}})"),
            "clip r needs exactly one of `path` or `audio_b64`");
  ::unsetenv("KIVEL_LISTEN_API_KEY");
  std::filesystem::remove_all(home);
}

}  // namespace
