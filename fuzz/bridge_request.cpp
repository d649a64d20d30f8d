// Bridge request lines: the reader accepts or refuses with a message, an accepted request written
// by the client's writer reads back equal, and the server's reply to any line is one line that
// reads back as a reply.

#include "fuzz_check.hpp"
#include "kivel/mcp_bridge/protocol.hpp"
#include "kivel/mcp_bridge/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  using namespace kivel::mcp_bridge;
  const std::string_view line = fuzz::as_text(data, size);
  auto request = parse_request(line);
  if (request) {
    auto again = parse_request(write_request(*request));
    KIVEL_FUZZ_REQUIRE(again.has_value());
    KIVEL_FUZZ_REQUIRE(*again == *request);
  } else {
    KIVEL_FUZZ_REQUIRE(!request.error().message().empty());
  }
  const std::string reply = reply_line_for(line, [](const BridgeRequest& r) -> json::Value {
    if (std::holds_alternative<BridgeRequest::ListInstances>(r.op)) return ok_reply(json::Value(json::Array{}));
    if (const auto* call = std::get_if<BridgeRequest::Call>(&r.op)) return ok_reply(call->arguments);
    return error_reply("no tools");
  });
  KIVEL_FUZZ_REQUIRE(!reply.empty() && reply.back() == '\n');
  KIVEL_FUZZ_REQUIRE(reply.find('\n') == reply.size() - 1);
  KIVEL_FUZZ_REQUIRE(parse_response_line(reply).has_value());
  return 0;
}
