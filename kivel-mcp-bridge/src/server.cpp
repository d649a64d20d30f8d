#include "kivel/mcp_bridge/server.hpp"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivel/json/unicode.hpp"
#include "kivel/mcp_bridge/descriptor.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/platform/secure.hpp"
#include "kivel/platform/socket.hpp"

namespace kivel::mcp_bridge {
namespace {

using Clock = std::chrono::steady_clock;
using platform::IoStatus;
using platform::Socket;

constexpr std::string_view kLogTarget = "kivel_mcp_bridge::server";
constexpr int kAcceptsPerTurn = 32;
// Room for a burst of connections while a request runs, so that a valid client's is not dropped.
constexpr int kListenBacklog = 512;

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time: base64 payloads are all ASCII.
    if (i + 8 <= text.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    const json::Utf8Char c = json::decode_utf8(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

bool blank(std::string_view line) { return json::trim_unicode_space(line).empty(); }

BridgeResponse answer(json::Result<BridgeRequest> request, const RequestHandler& handler) {
  if (!request) return BridgeResponse{false, json::Value(), bad_request_text(request.error())};
  try {
    auto response = BridgeResponse::from_value(handler(std::move(*request)));
    if (!response) return BridgeResponse{false, json::Value(), malformed_tool_response_text(response.error())};
    return std::move(*response);
  } catch (...) {
    return panic_reply();
  }
}

std::string line_of(const BridgeResponse& response) {
  std::string text;
  try {
    auto serialized = serialize_response_line(response);
    text = serialized ? std::move(*serialized) : std::string(unserializable_reply());
  } catch (...) {
    text = std::string(unserializable_reply());
  }
  text.push_back('\n');
  return text;
}

enum class Phase : std::uint8_t { token, request, reply };

// The bytes received on one connection; the line is parsed where it lies. Small buffers grow
// through realloc. Past kMappedFrom a buffer has a mapping of its own, grown by remapping its
// pages rather than copying them and backed by huge pages where the system allows, so a line of
// many megabytes is neither copied on each doubling nor faulted in page by page.
class ReceiveBuffer {
 public:
  static constexpr std::size_t kMappedFrom = std::size_t{2} << 20;

  ReceiveBuffer() = default;
  ReceiveBuffer(ReceiveBuffer&& other) noexcept { take(other); }
  ReceiveBuffer& operator=(ReceiveBuffer&& other) noexcept {
    if (this != &other) {
      free_storage();
      take(other);
    }
    return *this;
  }
  ReceiveBuffer(const ReceiveBuffer&) = delete;
  ReceiveBuffer& operator=(const ReceiveBuffer&) = delete;
  ~ReceiveBuffer() { free_storage(); }

  std::size_t size() const { return size_; }
  std::string_view view() const { return {data_, size_}; }
  // Room for `more` bytes past the end, doubling; false when the memory is not there.
  bool make_room(std::size_t more) {
    if (capacity_ - size_ >= more) return true;
    std::size_t want = std::max(capacity_ * 2, size_ + more);
    if (want < kMappedFrom) {
      void* grown = std::realloc(data_, want);
      if (grown == nullptr) return false;
      data_ = static_cast<char*>(grown);
      capacity_ = want;
      return true;
    }
    want = (want + kMappedFrom - 1) / kMappedFrom * kMappedFrom;
    void* grown = mapped_ ? ::mremap(data_, capacity_, want, MREMAP_MAYMOVE)
                          : ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return false;
    // Only a hint: without huge pages the buffer works the same.
    (void)::madvise(grown, want, MADV_HUGEPAGE);
    if (!mapped_) {
      if (size_ > 0) std::memcpy(grown, data_, size_);
      std::free(data_);
      mapped_ = true;
    }
    data_ = static_cast<char*>(grown);
    capacity_ = want;
    return true;
  }
  char* end() { return data_ + size_; }
  void grow(std::size_t received) { size_ += received; }
  void drop_front(std::size_t n) {
    std::memmove(data_, data_ + n, size_ - n);
    size_ -= n;
  }
  void release() { *this = ReceiveBuffer(); }

 private:
  void take(ReceiveBuffer& other) {
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    mapped_ = std::exchange(other.mapped_, false);
  }
  void free_storage() {
    if (mapped_) {
      ::munmap(data_, capacity_);
    } else {
      std::free(data_);
    }
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool mapped_ = false;
};

struct Connection {
  Socket socket;
  Phase phase = Phase::token;
  Clock::time_point deadline;
  ReceiveBuffer in;
  std::size_t scanned = 0;  // bytes of `in` already searched for a line feed
  std::string out;
  std::size_t sent = 0;
  bool done = false;
};

}  // namespace

std::string request_too_long_text(std::size_t limit) {
  return fmt::format("request line too long (limit {} bytes)", limit);
}

std::string reply_line_for(std::string_view request_line, const RequestHandler& handler) {
  return line_of(answer(parse_request(request_line), handler));
}

struct BridgeServer::State {
  RequestHandler handler;
  ServerSettings settings;
  std::string path;
  std::vector<std::string> private_folders;
  platform::WakePipe wake;
  std::atomic<bool> stop_asked{false};
  std::thread thread;

  mutable std::mutex mutex;
  std::condition_variable changed;
  bool settled = false;
  bool is_serving = false;
  bool wrote_descriptor = false;
  std::string failure;
  bool folders_private = false;

  void settle(bool serving_now, std::string failure_text = {}) {
    std::lock_guard lock(mutex);
    settled = true;
    is_serving = serving_now;
    if (!failure_text.empty()) failure = std::move(failure_text);
    changed.notify_all();
  }

  void run() noexcept;
  std::string serve(platform::Listener& listener);
  void read_ready(Connection& c, const std::string& token, std::size_t& authenticated);
  void finish_request(Connection& c, std::string_view line);
  void report_failure(const std::string& text) noexcept;
};

void BridgeServer::State::report_failure(const std::string& text) noexcept {
  try {
    // An error: a bridge that never serves leaves every client of this process without tools.
    // The host's standard error hears of it too, since the log may not be where one looks.
    const std::string line =
        fmt::format("kivel-mcp-bridge: {} \u2014 {}; no MCP client can reach this process", path, text);
    observability::log_event(observability::Level::error, kLogTarget, line);
    const std::string err = line + "\n";
    [[maybe_unused]] const ssize_t written_err = ::write(STDERR_FILENO, err.data(), err.size());
    // Never into a folder that failed the private check: it may lead somewhere else.
    if (folders_private) {
      [[maybe_unused]] auto written =
          platform::atomic_replace(with_extension(path, "err"), text, "tmp", platform::Access::owner_only);
    }
  } catch (...) {
  }
  settle(false, text);
}

void BridgeServer::State::run() noexcept {
  platform::set_current_thread_name(settings.thread_name);
  std::string failure_text;
  try {
    for (const std::string& folder : private_folders) {
      if (auto ok = platform::ensure_private_folder(folder); !ok) {
        failure_text = "serve failed: " + ok.error().message();
        break;
      }
    }
    if (failure_text.empty()) {
      folders_private = true;
      auto listener = platform::listen_loopback(0, kListenBacklog);
      if (!listener) {
        failure_text = "serve failed: " + listener.error().message();
      } else {
        failure_text = serve(*listener);
      }
    }
  } catch (const std::exception& e) {
    failure_text = std::string("serve panicked: ") + e.what();
  } catch (...) {
    failure_text = "serve panicked: <non-string panic payload>";
  }
  if (!failure_text.empty()) {
    report_failure(failure_text);
  } else {
    settle(false);
  }
}

// Serves until asked to stop (an empty result) or until the descriptor cannot be written.
std::string BridgeServer::State::serve(platform::Listener& listener) {
  const std::optional<std::string> token = make_token();
  if (!token) return "serve failed: cannot read the kernel's random source";
  const ImageEndpoint endpoint{Listen{Listen::Transport::tcp, listener.port, {}}, *token};
  if (auto written = endpoint.write_atomic(path); !written) return "serve failed: " + written.error().message();
  {
    std::lock_guard lock(mutex);
    wrote_descriptor = true;
  }
  settle(true);

  // Before the token line, in order of arrival (the oldest first); and past it.
  std::deque<Connection> pending;
  std::vector<Connection> active;
  std::vector<pollfd> fds;
  auto backoff = std::chrono::milliseconds(0);
  Clock::time_point listen_again = Clock::now();


  while (!stop_asked.load(std::memory_order_acquire)) {
    const Clock::time_point now = Clock::now();
    fds.clear();
    fds.push_back(pollfd{wake.read_end.fd(), POLLIN, 0});
    const bool listening = now >= listen_again;
    fds.push_back(pollfd{listening ? listener.socket.fd() : -1, POLLIN, 0});
    Clock::time_point next = listening ? now + std::chrono::hours(1) : listen_again;
    for (const Connection& c : pending) {
      fds.push_back(pollfd{c.socket.fd(), POLLIN, 0});
      next = std::min(next, c.deadline);
    }
    for (const Connection& c : active) {
      fds.push_back(pollfd{c.socket.fd(), static_cast<short>(c.phase == Phase::reply ? POLLOUT : POLLIN), 0});
      next = std::min(next, c.deadline);
    }
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
    const int timeout = static_cast<int>(std::clamp<long long>(wait + 1, 0, 60000));
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if ((fds[0].revents & POLLIN) != 0) wake.drain();
    if (stop_asked.load(std::memory_order_acquire)) break;

    // Connections past the token line, counted as soon as a token line is read: one over the
    // bound is closed unanswered before its request runs.
    std::size_t authenticated = active.size();
    // Reads a connection still before its token line; one answered at once frees its place.
    const auto read_pending = [&](Connection& c) {
      read_ready(c, *token, authenticated);
      if (c.done && c.phase != Phase::token) --authenticated;
    };
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (fds[i + 2].revents != 0) read_pending(pending[i]);
    }
    const std::size_t active_at = 2 + pending.size();
    for (std::size_t i = 0; i < active.size(); ++i) {
      Connection& c = active[i];
      if (fds[active_at + i].revents == 0) continue;
      if (c.phase == Phase::reply) {
        const auto r = platform::send_some(c.socket, std::string_view(c.out).substr(c.sent));
        if (r.status == IoStatus::done) {
          c.sent += r.bytes;
          if (c.sent == c.out.size()) c.done = true;
        } else if (r.status != IoStatus::would_block) {
          c.done = true;
        }
      } else {
        read_ready(c, *token, authenticated);
      }
      if (c.done) --authenticated;
    }

    const Clock::time_point after = Clock::now();
    const auto finished = [&](const Connection& c) { return c.done || after >= c.deadline; };
    std::erase_if(active, finished);
    std::size_t kept = 0;
    for (Connection& c : pending) {
      if (finished(c)) continue;
      if (c.phase != Phase::token) {
        active.push_back(std::move(c));
        continue;
      }
      if (&pending[kept] != &c) pending[kept] = std::move(c);
      ++kept;
    }
    pending.resize(kept);

    if (listening && (fds[1].revents & POLLIN) != 0) {
      // A bounded number per turn, so that connections just admitted are read before a flood
      // of newer ones pushes them out of the pool.
      for (int accepted = 0; accepted < kAcceptsPerTurn; ++accepted) {
        platform::Accepted a = platform::accept_connection(listener.socket);
        if (a.status == platform::AcceptStatus::would_block) break;
        if (a.status == platform::AcceptStatus::failed) {
          // Out of descriptors and the like: wait a little, longer each time, instead of spinning.
          backoff = std::clamp(backoff * 2, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
          listen_again = Clock::now() + backoff;
          break;
        }
        backoff = std::chrono::milliseconds(0);
        if (settings.on_accept) settings.on_accept();
        Connection c;
        c.socket = std::move(a.socket);
        c.deadline = Clock::now() + settings.token_deadline;
        // A client usually writes both lines right after connecting: read them without another
        // turn of the loop.
        read_pending(c);
        if (c.done) continue;
        if (c.phase != Phase::token) {
          active.push_back(std::move(c));
          continue;
        }
        if (settings.max_unauthenticated == 0) continue;
        if (pending.size() >= settings.max_unauthenticated) pending.pop_front();
        pending.push_back(std::move(c));
      }
    }
  }
  return {};
}

void BridgeServer::State::read_ready(Connection& c, const std::string& token, std::size_t& authenticated) {
  // A token line is short; request lines may carry whole audio files.
  const std::size_t kChunk = c.phase == Phase::token ? std::size_t{1024} : std::size_t{256} << 10;
  bool closed = false;
  for (;;) {
    // Received straight into the line buffer.
    if (!c.in.make_room(kChunk)) {
      c.done = true;
      return;
    }
    char* at = c.in.end();
    const platform::IoResult r = platform::receive_some(c.socket, at, kChunk);
    if (r.status == IoStatus::done) {
      c.in.grow(r.bytes);
      // Stop reading once a whole line or more than a line's bound is in.
      const std::size_t bound = c.phase == Phase::token ? settings.max_token_line : settings.max_request_line;
      if (c.in.size() > bound + 1 || std::memchr(at, '\n', r.bytes) != nullptr) break;
      if (r.bytes < kChunk) break;
      continue;
    }
    if (r.status == IoStatus::closed) closed = true;
    if (r.status == IoStatus::failed) {
      c.done = true;
      return;
    }
    break;
  }

  if (c.phase == Phase::token) {
    const std::size_t lf = c.in.view().find('\n', c.scanned);
    if (lf == std::string::npos) {
      if (closed || c.in.size() > settings.max_token_line) c.done = true;
      c.scanned = c.in.size();
      return;
    }
    const std::string_view line = c.in.view().substr(0, lf + 1);
    if (line.size() > settings.max_token_line || !valid_utf8(line) ||
        !platform::constant_time_equal(json::trim_unicode_space(line), token)) {
      c.done = true;
      return;
    }
    if (authenticated >= settings.max_connections) {
      c.done = true;
      return;
    }
    ++authenticated;
    c.in.drop_front(lf + 1);
    c.scanned = 0;
    c.phase = Phase::request;
    c.deadline = Clock::now() + settings.request_deadline;
  }

  if (c.phase == Phase::request) {
    const std::size_t lf = c.in.view().find('\n', c.scanned);
    if (lf != std::string::npos) {
      if (lf > settings.max_request_line) {
        c.out = line_of(BridgeResponse{false, json::Value(), request_too_long_text(settings.max_request_line)});
      } else {
        finish_request(c, c.in.view().substr(0, lf + 1));
      }
    } else if (c.in.size() > settings.max_request_line) {
      c.out = line_of(BridgeResponse{false, json::Value(), request_too_long_text(settings.max_request_line)});
    } else if (closed) {
      finish_request(c, c.in.view());
    } else {
      c.scanned = c.in.size();
      return;
    }
    if (c.done) return;
    c.in.release();
    c.phase = Phase::reply;
    c.deadline = Clock::now() + settings.reply_deadline;
    const auto r = platform::send_some(c.socket, c.out);
    if (r.status == IoStatus::done) {
      c.sent = r.bytes;
      if (c.sent == c.out.size()) c.done = true;
    } else if (r.status != IoStatus::would_block) {
      c.done = true;
    }
  }
}

namespace {

// Whether the client has reset the connection: it gave up on its request (the broker does so when
// the process was stopped or too slow), yet the kernel still hands out the bytes it sent before.
// A reset leaves the connection hung up both ways; a client that only ended its sending side
// after the request (socat does) has not, and is answered.
bool reset_by_client(const Socket& s) {
  pollfd p{s.fd(), POLLIN | POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR)) != 0;
}

}  // namespace

void BridgeServer::State::finish_request(Connection& c, std::string_view line) {
  if (reset_by_client(c.socket)) {
    c.done = true;
    return;
  }
  // A line the reader accepts is valid UTF-8 and not blank, so the two scans run only on a line it
  // refuses, to tell a line closed without a reply from a bad request.
  auto request = parse_request(line);
  if (!request && (!valid_utf8(line) || blank(line))) {
    c.done = true;
    return;
  }
  c.out = line_of(answer(std::move(request), handler));
}

BridgeServer::~BridgeServer() { stop(); }

void BridgeServer::stop() {
  if (!state_) return;
  state_->stop_asked.store(true, std::memory_order_release);
  state_->wake.wake();
  if (state_->thread.joinable()) state_->thread.join();
  bool remove = false;
  {
    std::lock_guard lock(state_->mutex);
    remove = state_->wrote_descriptor;
    state_->wrote_descriptor = false;
    state_->is_serving = false;
    state_->settled = true;
  }
  if (remove) ::unlink(state_->path.c_str());
}

bool BridgeServer::wait_until_settled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] { return state_->settled; });
  return state_->is_serving;
}

bool BridgeServer::serving() const {
  std::lock_guard lock(state_->mutex);
  return state_->is_serving;
}

std::string BridgeServer::failure_text() const {
  std::lock_guard lock(state_->mutex);
  return state_->failure;
}

std::string BridgeServer::descriptor_path() const { return state_->path; }

namespace {

std::shared_ptr<BridgeServer::State> new_state(RequestHandler handler, ServerSettings settings) {
  auto state = std::make_shared<BridgeServer::State>();
  auto wake = platform::make_wake_pipe();
  if (!wake) return nullptr;
  state->wake = std::move(*wake);
  state->handler = std::move(handler);
  if (settings.descriptor_path.empty()) {
    state->path = mcp_bridge::descriptor_path();
    state->private_folders = instances_dir().private_folders;
  } else {
    state->path = settings.descriptor_path;
    const std::string parent = std::filesystem::path(state->path).parent_path().string();
    if (!parent.empty()) state->private_folders = {parent};
  }
  state->settings = std::move(settings);
  return state;
}

}  // namespace

std::unique_ptr<BridgeServer> serve_with_handler(RequestHandler handler, ServerSettings settings) {
  auto state = new_state(std::move(handler), std::move(settings));
  if (!state) return nullptr;
  try {
    state->thread = std::thread([raw = state.get()] { raw->run(); });
  } catch (...) {
    return nullptr;
  }
  std::unique_ptr<BridgeServer> server(new BridgeServer());
  server->state_ = std::move(state);
  return server;
}

std::string serve_on_this_thread(RequestHandler handler, ServerSettings settings) {
  auto state = new_state(std::move(handler), std::move(settings));
  if (!state) return "serve failed: cannot make the server's wake pipe";
  state->run();
  std::lock_guard lock(state->mutex);
  return state->failure.empty() ? std::string("serve failed: the server stopped") : state->failure;
}

namespace {

struct ProcessServer {
  std::mutex mutex;
  bool started = false;
  std::unique_ptr<BridgeServer> server;
};

ProcessServer& process_server() {
  static ProcessServer* p = new ProcessServer();  // never destroyed: reachable from any exit path
  return *p;
}

}  // namespace

void start_process_bridge_server(const RequestHandler& handler, ServerSettings settings) {
  ProcessServer& p = process_server();
  std::lock_guard lock(p.mutex);
  if (p.started) return;
  p.started = true;
  p.server = serve_with_handler(handler, std::move(settings));
}

void stop_bridge_server() {
  ProcessServer& p = process_server();
  std::unique_ptr<BridgeServer> server;
  {
    std::lock_guard lock(p.mutex);
    server = std::move(p.server);
    p.started = false;
  }
  if (server) server->stop();
}

BridgeServer* process_bridge_server() {
  ProcessServer& p = process_server();
  std::lock_guard lock(p.mutex);
  return p.server.get();
}

}  // namespace kivel::mcp_bridge
