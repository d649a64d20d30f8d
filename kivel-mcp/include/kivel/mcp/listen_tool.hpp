#pragma once
// The broker's own `listen_audio` tool over the listen library.

#include "kivel/listen/listen.hpp"
#include "kivel/mcp/methods.hpp"

namespace kivel::mcp {

class HostedListen final : public ListenService {
public:
  explicit HostedListen(listen::HttpSettings http = {}) : http_(http) {}
  bool configured() override;
  json::Value tool_definition() override;
  std::expected<json::Value, std::string> call(const json::Value& arguments) override;

private:
  listen::HttpSettings http_;
};

}  // namespace kivel::mcp
