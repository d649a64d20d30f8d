#pragma once
// The records of the bridge's loopback line protocol: one token line and one request line from
// the client, one reply line back, then the connection closes. The broker links this header's
// target alone, so it names neither the builder nor the engine.
//
//   auto request = parse_request(line);            // "bad request json: …" on failure
//   json::Value reply = ok_reply(result);          // or error_reply("…")
//   auto response = BridgeResponse::from_value(std::move(reply));
//   std::string text = serialize_response_line(*response).value();

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kivel/json/error.hpp"
#include "kivel/json/value.hpp"

namespace kivel::mcp_bridge {

// The base URL of the hosted listen service that the workflow guide and the broker's listen tool
// name when the user has set none.
inline constexpr std::string_view kDefaultListenUrl = "https://listen.kivel.audio";

struct BridgeRequest {
  struct ListInstances {
    friend bool operator==(const ListInstances&, const ListInstances&) = default;
  };
  struct Tools {
    std::string instance;
    friend bool operator==(const Tools&, const Tools&) = default;
  };
  struct Call {
    std::string instance;
    std::string name;
    json::Value arguments;  // an empty object when the request gave none
    friend bool operator==(const Call&, const Call&) = default;
  };
  std::variant<ListInstances, Tools, Call> op;
  friend bool operator==(const BridgeRequest&, const BridgeRequest&) = default;
};

// Reads one request line (its line end included). Text-phase faults end with
// " at line L column C"; faults found while matching the members to the variant are bare.
[[nodiscard]] json::Result<BridgeRequest> parse_request(std::string_view line);

// The client's compact form: `op` first, then the variant's members; `arguments` always.
[[nodiscard]] std::string write_request(const BridgeRequest& request);

struct BridgeResponse {
  bool ok = false;
  json::Value result;  // when ok
  std::string error;   // when not ok

  // "data did not match any variant of untagged enum BridgeResponse" when the value is neither
  // {"ok":true,"result":…} nor {"ok":false,"error":"…"}.
  [[nodiscard]] static json::Result<BridgeResponse> from_value(json::Value value);
  friend bool operator==(const BridgeResponse&, const BridgeResponse&) = default;
};

[[nodiscard]] json::Value ok_reply(const json::Value& result);
[[nodiscard]] json::Value error_reply(std::string_view text);
[[nodiscard]] BridgeResponse panic_reply();
// The fixed line written when a reply cannot be serialized.
[[nodiscard]] std::string_view unserializable_reply() noexcept;
// The compact text of the reply, without the line feed.
[[nodiscard]] json::Result<std::string> serialize_response_line(const BridgeResponse& response);
// Reads a reply line as the client receives it (the line end may stand after it).
[[nodiscard]] json::Result<BridgeResponse> parse_response_line(std::string_view line);

// The value a tool's text answer holds (one JSON text, blanks around it, 127 levels at most).
[[nodiscard]] json::Result<json::Value> parse_tool_result(std::string_view text);
// The reply's `result` for a tool's text answer: the parsed value, or the text itself as a string.
[[nodiscard]] json::Value tool_result_value(std::string_view text);

enum class InstanceFamily : std::uint8_t { effect, synth, monitor, midi };
[[nodiscard]] std::string_view family_text(InstanceFamily family) noexcept;

struct InstanceMeta {
  std::string id;
  std::string name;
  InstanceFamily family = InstanceFamily::effect;
  std::string summary;
  std::uint64_t touched = 0;
  // False for an instance the host deactivated (removed but kept for undo); absent reads as true.
  bool active = true;
  friend bool operator==(const InstanceMeta&, const InstanceMeta&) = default;
};

[[nodiscard]] json::Value to_value(const InstanceMeta& meta);
[[nodiscard]] json::Value to_value(std::span<const InstanceMeta> metas);

// Prefixes of the server's and handlers' error replies.
[[nodiscard]] std::string bad_request_text(const json::Error& e);
[[nodiscard]] std::string no_such_instance_text(std::string_view id);
[[nodiscard]] std::string malformed_tool_response_text(const json::Error& e);
inline constexpr std::string_view kPanicText = "internal error: the request handler panicked";

}  // namespace kivel::mcp_bridge
