/*
 * Offers one tool, listen_audio, as a listing entry and as a call. The call passes its arguments
 * through three steps, reading, conversion to a request and the run, and the first step to fail
 * ends it with an error text.
 */
#include "kivel/mcp/listen_tool.hpp"

#include "kivel/json/error.hpp"
#include "kivel/listen/config.hpp"
#include "kivel/mcp_bridge/protocol.hpp"
#include "published_texts.hpp"

namespace kivel::mcp {

bool HostedListen::configured() { return listen::hosted_listen_configured(); }

json::Value HostedListen::tool_definition() {
  json::Object o;
  o.insert("name", json::Value("listen_audio"));
  std::string description(texts::kListenDescriptionOpening);
  description += mcp_bridge::kDefaultListenUrl;
  description += texts::kListenDescriptionClosing;
  o.insert("description", json::Value(std::move(description)));
  o.insert("inputSchema", listen::input_schema());
  return json::Value(std::move(o));
}

std::expected<json::Value, std::string> HostedListen::call(const json::Value& arguments) {
  auto input = listen::read_listen_input(arguments);
  // Reading errors are wrapped with the tool's name here; errors of the two later steps go out
  // with the text they carry.
  if (!input) return std::unexpected(json::invalid_input("listen_audio", input.error()));
  auto request = listen::into_request(std::move(*input));
  if (!request) return std::unexpected(std::move(request.error().text));
  auto outcome = listen::run_listen_audio(std::move(*request), http_);
  if (!outcome) return std::unexpected(std::move(outcome.error().text));
  return listen::outcome_value(*outcome);
}

}  // namespace kivel::mcp
