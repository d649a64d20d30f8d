// A process that serves a fixed handler, for driving the bridge from outside with socat and jq.
// It writes its descriptor to the path given as its only argument and serves until its standard
// input closes.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kivel/mcp_bridge/server.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivel_mcp_bridge_test_host <descriptor path>\n");
    return 2;
  }
  ServerSettings settings;
  settings.descriptor_path = argv[1];
  auto server = serve_with_handler(
      [](const BridgeRequest& request) -> json::Value {
        if (std::holds_alternative<BridgeRequest::ListInstances>(request.op)) {
          const InstanceMeta metas[] = {{"0000beef", "Pad", InstanceFamily::synth, "synth: oscillator \u2192 lowpass_hz", 3}};
          return ok_reply(to_value(metas));
        }
        if (const auto* tools = std::get_if<BridgeRequest::Tools>(&request.op)) {
          if (tools->instance == "boom") throw std::runtime_error("fault");
          return error_reply(no_such_instance_text(tools->instance));
        }
        return ok_reply(std::get<BridgeRequest::Call>(request.op).arguments);
      },
      settings);
  if (!server || !server->wait_until_settled(std::chrono::seconds(5))) {
    std::fprintf(stderr, "%s\n", server ? server->failure_text().c_str() : "no thread");
    return 1;
  }
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  server->stop();
  return 0;
}
