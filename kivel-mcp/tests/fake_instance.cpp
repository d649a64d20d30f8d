// A live instance for the end-to-end test: serves a bridge with two tools under the descriptor
// path given as its argument, until its standard input closes.

#include <unistd.h>

#include <cstdio>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/mcp_bridge/server.hpp"

int main(int argc, char** argv) {
  using namespace kivel;
  if (argc < 3) return 2;
  const std::string id = argv[2];
  mcp_bridge::ServerSettings settings;
  settings.descriptor_path = argv[1];
  auto server = mcp_bridge::serve_with_handler(
      [id](const mcp_bridge::BridgeRequest& r) -> json::Value {
        using R = mcp_bridge::BridgeRequest;
        if (std::holds_alternative<R::ListInstances>(r.op)) {
          const mcp_bridge::InstanceMeta meta{id, "Test Pad", mcp_bridge::InstanceFamily::synth, "synth: test", 1};
          return mcp_bridge::ok_reply(json::Value(json::Array{mcp_bridge::to_value(meta)}));
        }
        if (std::holds_alternative<R::Tools>(r.op)) {
          return mcp_bridge::ok_reply(*json::parse(
              R"([{"name":"render","description":"Render a note","inputSchema":{"type":"object","properties":{"note":{"type":"number"}}}},
                  {"name":"echo","description":"Echo the arguments","inputSchema":{"type":"object"}}])"));
        }
        const auto& call = std::get<R::Call>(r.op);
        if (call.name == "echo") return mcp_bridge::ok_reply(call.arguments);
        // A 1x1 PNG and a short WAV, as a probe tool attaches them.
        return mcp_bridge::ok_reply(*json::parse(
            R"({"peak":0.5,"_mcp_images":["iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=="],)"
            R"("_mcp_audio":[{"data":"UklGRiQAAABXQVZFZm10IBAAAAABAAEAQB8AAIA+AAACABAAZGF0YQAAAAA=","mimeType":"audio/wav"}]})"));
      },
      settings);
  if (!server || !server->wait_until_settled(std::chrono::seconds(5))) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  char buf[64];
  while (::read(0, buf, sizeof buf) > 0) {
  }
  server->stop();
  return 0;
}
