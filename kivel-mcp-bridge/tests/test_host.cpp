// A process that serves a fixed handler, for driving the bridge from outside with socat and jq.
// It writes its descriptor to the path given as its only argument and serves until its standard
// input closes. With `--start-before-log` it starts the process's server under its home's
// instances folder before logging is set up, waits until the server serves or gives up, then
// sets up logging and exits: 0 when the server served, 1 when it failed.
#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include "kivel/mcp_bridge/server.hpp"
#include "kivel/observability/observability.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--start-before-log") {
    start_process_bridge_server([](const BridgeRequest&) { return ok_reply(json::Value(json::Array{})); });
    const bool served = process_bridge_server() != nullptr &&
                        process_bridge_server()->wait_until_settled(std::chrono::seconds(5));
    observability::init_observability("bridge-host");
    stop_bridge_server();
    observability::stop_observability();
    return served ? 0 : 1;
  }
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
