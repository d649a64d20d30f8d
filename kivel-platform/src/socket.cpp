#include "kivel/platform/socket.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace kivel::platform {
namespace {

SocketError socket_error(int code, std::string_view what) {
  return SocketError{code, fmt::format("{}: {}", what, std::error_code(code, std::generic_category()).message())};
}

sockaddr_in loopback_address(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

}  // namespace

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

void Socket::close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

std::expected<Listener, SocketError> listen_loopback(std::uint16_t port, int backlog) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return std::unexpected(socket_error(errno, "cannot create socket"));
  const sockaddr_in addr = loopback_address(port);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return std::unexpected(socket_error(errno, "cannot bind 127.0.0.1"));
  }
  if (::listen(s.fd(), backlog) != 0) return std::unexpected(socket_error(errno, "cannot listen"));
  sockaddr_in bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(s.fd(), reinterpret_cast<sockaddr*>(&bound), &len) != 0) {
    return std::unexpected(socket_error(errno, "cannot read the bound address"));
  }
  return Listener{std::move(s), ntohs(bound.sin_port)};
}

Accepted accept_connection(const Socket& listener) {
  for (;;) {
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return Accepted{AcceptStatus::accepted, Socket(fd), 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Accepted{AcceptStatus::would_block, Socket(), 0};
    return Accepted{AcceptStatus::failed, Socket(), errno};
  }
}

std::expected<Socket, SocketError> connect_loopback(std::uint16_t port) {
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s.valid()) return std::unexpected(socket_error(errno, "cannot create socket"));
  const sockaddr_in addr = loopback_address(port);
  for (;;) {
    if (::connect(s.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return s;
    if (errno != EINTR) return std::unexpected(socket_error(errno, "cannot connect to 127.0.0.1"));
  }
}

IoResult receive_some(const Socket& s, char* out, std::size_t capacity) {
  for (;;) {
    const ssize_t n = ::recv(s.fd(), out, capacity, 0);
    if (n > 0) return IoResult{IoStatus::done, static_cast<std::size_t>(n), 0};
    if (n == 0) return IoResult{IoStatus::closed, 0, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult{IoStatus::would_block, 0, 0};
    return IoResult{IoStatus::failed, 0, errno};
  }
}

IoResult send_some(const Socket& s, std::string_view bytes) {
  for (;;) {
    const ssize_t n = ::send(s.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return IoResult{IoStatus::done, static_cast<std::size_t>(n), 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return IoResult{IoStatus::would_block, 0, 0};
    return IoResult{IoStatus::failed, 0, errno};
  }
}

std::expected<void, SocketError> send_all(const Socket& s, std::string_view bytes) {
  while (!bytes.empty()) {
    const IoResult r = send_some(s, bytes);
    if (r.status != IoStatus::done) return std::unexpected(socket_error(r.code, "cannot send"));
    bytes.remove_prefix(r.bytes);
  }
  return {};
}

std::expected<std::string, SocketError> receive_all(const Socket& s) {
  std::string out;
  char buffer[16384];
  for (;;) {
    const IoResult r = receive_some(s, buffer, sizeof buffer);
    if (r.status == IoStatus::closed) return out;
    if (r.status != IoStatus::done) return std::unexpected(socket_error(r.code, "cannot receive"));
    out.append(buffer, r.bytes);
  }
}

void shutdown_send(const Socket& s) { ::shutdown(s.fd(), SHUT_WR); }

bool reset_on_close(const Socket& s) {
  const linger reset{1, 0};
  return ::setsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset) == 0;
}

void WakePipe::wake() const noexcept {
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(write_end.fd(), &byte, 1);
}

void WakePipe::drain() const noexcept {
  char buffer[64];
  while (::read(read_end.fd(), buffer, sizeof buffer) > 0) {
  }
}

std::expected<WakePipe, SocketError> make_wake_pipe() {
  int fds[2];
  if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0) return std::unexpected(socket_error(errno, "cannot create pipe"));
  return WakePipe{Socket(fds[0]), Socket(fds[1])};
}

}  // namespace kivel::platform
