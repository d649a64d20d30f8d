#pragma once
// The bridge server: a loopback TCP listener on a thread of its own that reads a token line and
// one request line per connection, answers one reply line and closes. Connections are read on one
// poll loop, each within its own deadlines, so an idle or slow client holds only its own
// connection; complete requests run one at a time on the server thread, unless the client has
// reset the connection meanwhile (it gave up on the request). Connections that have not
// shown the token yet sit in a pool of their own, the oldest closed to admit a new one, so that
// any local process can open many without the token but cannot lock a client that has it out.
//
//   auto server = serve_with_handler([](const BridgeRequest& r) { return ok_reply(…); }, {});
//   server->wait_until_settled(std::chrono::seconds(5));
//   …
//   server->stop();   // lets a running request finish, joins, removes the descriptor

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kivel/json/value.hpp"
#include "kivel/mcp_bridge/protocol.hpp"

namespace kivel::mcp_bridge {

// Answers one request with a reply value built by ok_reply or error_reply. An exception that
// escapes it is answered with the panic reply; a value of another shape as a malformed response.
// The handler takes the request over, so that a call's arguments reach the tool without a copy;
// a handler taking `const BridgeRequest&` fits as well.
using RequestHandler = std::function<json::Value(BridgeRequest&&)>;

struct ServerSettings {
  std::chrono::milliseconds token_deadline{1000};     // from accept to the token line
  std::chrono::milliseconds request_deadline{30000};  // from the token line to the request line
  std::chrono::milliseconds reply_deadline{30000};    // for the client to take the reply
  // Connections past the token line; one more is closed unanswered.
  std::size_t max_connections = 16;
  // Connections before the token line; one more closes the oldest of them.
  std::size_t max_unauthenticated = 256;
  std::size_t max_token_line = 256;
  std::size_t max_request_line = std::size_t{64} << 20;
  // Empty: the process's descriptor under the instances folder.
  std::string descriptor_path;
  // The serving thread's name (the system keeps its first 15 bytes).
  std::string thread_name = "kivel-mcp-bridge";
  // For tests: called on the serving thread with each connection it accepts, before it reads
  // from it, so that a test can hold the server there as a stopped process would be held.
  std::function<void()> on_accept;
};

// The reply line (with its line feed) for one request line.
[[nodiscard]] std::string reply_line_for(std::string_view request_line, const RequestHandler& handler);
// The text of the reply sent for a request line over the bound.
[[nodiscard]] std::string request_too_long_text(std::size_t limit);

class BridgeServer {
public:
  ~BridgeServer();
  BridgeServer(const BridgeServer&) = delete;
  BridgeServer& operator=(const BridgeServer&) = delete;

  // Lets a running request finish, joins the thread, closes the listener and removes the
  // descriptor. Safe to call twice.
  void stop();

  // Waits until the server serves (true) or has failed or stopped (false).
  bool wait_until_settled(std::chrono::milliseconds timeout);
  [[nodiscard]] bool serving() const;
  // "serve failed: …" or "serve panicked: …" once the server has given up; empty before.
  [[nodiscard]] std::string failure_text() const;
  [[nodiscard]] std::string descriptor_path() const;

  struct State;

private:
  friend std::unique_ptr<BridgeServer> serve_with_handler(RequestHandler handler, ServerSettings settings);
  BridgeServer() = default;
  std::shared_ptr<State> state_;
};

// Starts a server thread ("kivel-mcp-bridge") with its own handler; none when the thread cannot be
// created. The server writes its descriptor once it listens.
[[nodiscard]] std::unique_ptr<BridgeServer> serve_with_handler(RequestHandler handler, ServerSettings settings);

// Serves on the calling thread (named as the settings say) and returns only when the server
// gives up, with its failure text ("serve failed: …" or "serve panicked: …"). For a program
// whose own thread is the server's.
[[nodiscard]] std::string serve_on_this_thread(RequestHandler handler, ServerSettings settings);

// The process's one server: the first call starts it and later ones do nothing, also after it
// has failed, until stop_bridge_server() re-arms the guard. A library's last entry deinit
// calls the stop so that no thread outlives the unloaded code.
void start_process_bridge_server(const RequestHandler& handler, ServerSettings settings = {});
void stop_bridge_server();
// The running process server, for tests; null when none.
[[nodiscard]] BridgeServer* process_bridge_server();

}  // namespace kivel::mcp_bridge
