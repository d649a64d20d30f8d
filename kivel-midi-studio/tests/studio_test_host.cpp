// A studio of open songs (prefix midi_7) served by the bridge server: it writes its descriptor to
// the path given as its only argument and serves until its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "kivel/midi_studio/handler.hpp"

using namespace kivel;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kivel_midi_studio_test_host <descriptor path>\n");
    return 2;
  }
  mcp_bridge::ServerSettings settings;
  settings.descriptor_path = argv[1];
  const midi_studio::StudioHandler handler(midi_studio::DocumentSet::create("midi_7"));
  auto server = mcp_bridge::serve_with_handler(handler.request_handler(), settings);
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
