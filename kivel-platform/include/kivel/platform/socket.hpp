#pragma once
// Loopback TCP sockets for the local servers and their clients: every descriptor is
// close-on-exec, listeners bind 127.0.0.1 only, and writes never raise SIGPIPE.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "kivel/platform/platform.hpp"

namespace kivel::platform {

// A failed socket call: the system's error number and a text.
struct SocketError {
  int code = 0;
  std::string message_text;
  [[nodiscard]] const std::string& message() const { return message_text; }
};

// An owned descriptor, closed when the object goes.
class Socket {
public:
  Socket() = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  Socket(Socket&& other) noexcept : fd_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() { close(); }

  [[nodiscard]] int fd() const noexcept { return fd_; }
  [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void close() noexcept;

private:
  int fd_ = -1;
};

struct Listener {
  Socket socket;
  std::uint16_t port = 0;
};

// A non-blocking listening socket on 127.0.0.1 at the given port (0: the system picks one),
// with the chosen port read back.
std::expected<Listener, SocketError> listen_loopback(std::uint16_t port = 0, int backlog = 64);

enum class AcceptStatus : std::uint8_t { accepted, would_block, failed };
struct Accepted {
  AcceptStatus status = AcceptStatus::failed;
  Socket socket;  // non-blocking, close-on-exec
  int code = 0;
};
// Accepts one pending connection from a non-blocking listener.
Accepted accept_connection(const Socket& listener);

// A blocking connection to 127.0.0.1 at the port.
std::expected<Socket, SocketError> connect_loopback(std::uint16_t port);

enum class IoStatus : std::uint8_t { done, would_block, closed, failed };
struct IoResult {
  IoStatus status = IoStatus::failed;
  std::size_t bytes = 0;
  int code = 0;
};
// One receive into `out`; `closed` when the peer has ended its side.
IoResult receive_some(const Socket& s, char* out, std::size_t capacity);
// One send without SIGPIPE; `bytes` tells how much went out.
IoResult send_some(const Socket& s, std::string_view bytes);
// Sends everything on a blocking socket (clients and tests).
std::expected<void, SocketError> send_all(const Socket& s, std::string_view bytes);
// Reads a blocking socket until the peer closes.
std::expected<std::string, SocketError> receive_all(const Socket& s);
// Ends the sending side (the peer then reads end of stream).
void shutdown_send(const Socket& s);
// Makes the coming close reset the connection instead of ending it in order: a peer that has
// not read what was sent sees the reset, and can tell a request given up on from one ended.
// False when the socket refused the option.
bool reset_on_close(const Socket& s);

// A pipe whose write end wakes a poll loop: both ends non-blocking and close-on-exec.
struct WakePipe {
  Socket read_end;
  Socket write_end;
  void wake() const noexcept;
  void drain() const noexcept;
};
std::expected<WakePipe, SocketError> make_wake_pipe();

}  // namespace kivel::platform
