// A live instance for the end-to-end tests: serves a bridge with its tools (render, echo; die ends
// the process mid-call) under the descriptor path given as its argument, or named by its process
// id in the folder given, until its standard input closes.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/mcp_bridge/server.hpp"

int main(int argc, char** argv) {
  using namespace kivel;
  if (argc < 3) return 2;
  const std::string id = argv[2];
  mcp_bridge::ServerSettings settings;
  // A folder: the descriptor is named by this process's id, as a real host's is.
  std::error_code ec;
  settings.descriptor_path = std::filesystem::is_directory(argv[1], ec)
                                 ? (std::filesystem::path(argv[1]) / (std::to_string(::getpid()) + "-0000000f.json")).string()
                                 : std::string(argv[1]);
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
        // A host that dies in the middle of a call.
        if (call.name == "die") std::_Exit(3);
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
