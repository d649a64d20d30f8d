#include "kivel/mcp/instances.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "kivel/json/parse.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/json/write.hpp"
#include "kivel/observability/log.hpp"
#include "kivel/platform/platform.hpp"
#include "kivel/platform/secure.hpp"
#include "kivel/platform/socket.hpp"

namespace kivel::mcp {
namespace {

namespace fs = std::filesystem;
using json::Value;

constexpr std::uint64_t kMaxDescriptorBytes = 64 * 1024;
constexpr std::size_t kMaxBridgeReplyBytes = json::kMaxDocumentBytes;
constexpr std::array<std::string_view, 4> kFamilies = {"effect", "synth", "monitor", "midi"};

using Clock = std::chrono::steady_clock;

std::string timeout_text(std::chrono::milliseconds limit) {
  const double seconds = static_cast<double>(limit.count()) / 1000.0;
  return fmt::format("bridge exchange timed out after {:g} s", seconds);
}

// Waits for the socket until the deadline; an error text when it does not come.
std::optional<std::string> wait_for(int fd, short events, Clock::time_point deadline,
                                    std::chrono::milliseconds limit) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return timeout_text(limit);
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1 << 30)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return platform::os_error_text(errno);
    if (n == 0) return timeout_text(limit);
    return std::nullopt;
  }
}

std::expected<int, std::string> connect_endpoint(const Endpoint& endpoint, std::chrono::milliseconds timeout) {
  const int domain = endpoint.unix_socket ? AF_UNIX : AF_INET;
  const int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(platform::os_error_text(errno));
  int rc = 0;
  if (endpoint.unix_socket) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (endpoint.path.size() >= sizeof(addr.sun_path)) {
      ::close(fd);
      return std::unexpected(platform::os_error_text(ENAMETOOLONG));
    }
    std::memcpy(addr.sun_path, endpoint.path.data(), endpoint.path.size());
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(endpoint.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr));
  }
  if (rc != 0 && errno != EINPROGRESS && errno != EAGAIN) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(platform::os_error_text(code));
  }
  if (rc != 0) {
    if (auto failed = wait_for(fd, POLLOUT, Clock::now() + timeout, timeout)) {
      ::close(fd);
      return std::unexpected(*failed);
    }
    int err = 0;
    socklen_t len = sizeof(err);
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) {
      ::close(fd);
      return std::unexpected(platform::os_error_text(err));
    }
  }
  return fd;
}

BridgeOutcome local_failure(std::string text) {
  BridgeOutcome o;
  o.kind = BridgeOutcome::Kind::local_failure;
  o.text = std::move(text);
  return o;
}

std::string file_name_of(const fs::path& p) { return p.filename().string(); }

void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

bool process_gone(std::string_view file_name) {
  const auto pid = pid_of_file_name(file_name);
  return !pid || !platform::process_alive(static_cast<std::int64_t>(*pid));
}

// The state letter of /proc/<pid>/stat ('R', 'S', 'T', 'Z', ...); none when it cannot be read.
std::optional<char> process_state(std::uint32_t pid) {
  std::ifstream stat_file(fmt::format("/proc/{}/stat", pid));
  std::string stat((std::istreambuf_iterator<char>(stat_file)), std::istreambuf_iterator<char>());
  // The state follows the parenthesised command name, which may itself hold ")".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  return stat[close + 2];
}

// Gone, or a zombie.
bool process_ended(std::uint32_t pid) {
  if (!platform::process_alive(static_cast<std::int64_t>(pid))) return true;
  const auto state = process_state(pid);
  return state && (*state == 'Z' || *state == 'X');
}

// Whether the process behind a descriptor has ended. Its sockets close a moment before it is a
// zombie, so a live-looking process is looked at again for a little while.
bool instance_ended(const std::string& descriptor_path) {
  const auto pid = pid_of_file_name(fs::path(descriptor_path).filename().string());
  if (!pid) return false;
  for (int look = 0; look < 10; ++look) {
    if (process_ended(*pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::string stopped_text(std::uint32_t pid) { return fmt::format("its process {} is stopped", pid); }

// What a call to a stopped process did: nothing when it was never sent; once sent, its process
// may still read it before the reset that withdrew it, and a handler already running goes on.
constexpr std::string_view kCallNotSent = "; the call was not sent, so nothing was done";
constexpr std::string_view kCallMayRun = "; the call had been sent and may still run when the process resumes";

constexpr std::string_view kInstanceEnded = "the instance ended before it answered (its process is gone)";

// How often a waiting exchange looks at its process. A stopped process still takes connections
// (the kernel queues them) but answers nothing, so without a look a call to it would wait out
// its whole deadline.
constexpr auto kLookPeriod = std::chrono::milliseconds(250);

// The looks of one exchange at the process its descriptor names. Stopped at two looks in a row
// counts, so that the short stops of a tracer do not end a call that is really running.
class ProcessWatch {
public:
  explicit ProcessWatch(const std::string& descriptor_path)
      : pid_(pid_of_file_name(fs::path(descriptor_path).filename().string())) {
    if (pid_) stopped_ = process_stopped(*pid_);
  }
  // The failure that ends the exchange before anything is sent: a process stopped at two looks,
  // one period apart, would take the connection and read nothing, and then read the request
  // whenever it goes on, long after the answer that it did not.
  std::optional<BridgeOutcome> withhold() {
    if (!stopped_) return std::nullopt;
    std::this_thread::sleep_for(kLookPeriod);
    auto failed = look();
    if (!failed || !failed->stopped) return std::nullopt;
    failed->unreached = true;
    return failed;
  }
  // The failure that ends the exchange now, if there is one.
  std::optional<BridgeOutcome> look() {
    if (!pid_) return std::nullopt;
    if (process_ended(*pid_)) return local_failure(std::string(kInstanceEnded));
    const bool stopped = process_stopped(*pid_);
    if (stopped && stopped_) {
      BridgeOutcome failed = local_failure(stopped_text(*pid_));
      failed.stopped = true;
      return failed;
    }
    stopped_ = stopped;
    return std::nullopt;
  }

private:
  std::optional<std::uint32_t> pid_;
  bool stopped_ = false;
};

// Waits for the socket until the deadline, looking at the process between slices of the wait;
// the failure when the socket is not ready in time or the process cannot answer.
std::optional<BridgeOutcome> wait_watching(int fd, short events, Clock::time_point deadline,
                                           std::chrono::milliseconds limit, ProcessWatch& watch) {
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) {
      BridgeOutcome failed = local_failure(timeout_text(limit));
      failed.timed_out = true;
      return failed;
    }
    const auto slice =
        std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline - now, Clock::duration(kLookPeriod)));
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(slice.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return local_failure(platform::os_error_text(errno));
    if (n > 0) return std::nullopt;
    if (Clock::now() >= deadline) continue;
    if (auto failed = watch.look()) return failed;
  }
}

std::vector<fs::path> folder_entries(const std::string& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return entries;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace

json::Result<Endpoint> read_endpoint(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return json::fail(value.error().message());
  const json::Object* o = value->if_object();
  if (o == nullptr) return std::unexpected(json::invalid_type(*value, "internally tagged enum Listen"));
  Endpoint endpoint;
  const Value* transport = o->find("transport");
  if (transport == nullptr) return std::unexpected(json::missing_field("transport"));
  const std::string* word = transport->if_string();
  if (word == nullptr) return std::unexpected(json::invalid_type(*transport, "variant identifier"));
  if (*word == "tcp") {
    const Value* port = o->find("port");
    if (port == nullptr) return std::unexpected(json::missing_field("port"));
    const std::uint64_t* u = port->if_uint();
    if (u == nullptr) return std::unexpected(json::invalid_type(*port, "u16"));
    if (*u > 65535) return std::unexpected(json::invalid_value(*port, "u16"));
    endpoint.port = static_cast<std::uint16_t>(*u);
  } else if (*word == "unix_socket") {
    const Value* path = o->find("path");
    if (path == nullptr) return std::unexpected(json::missing_field("path"));
    if (!path->is_string()) return std::unexpected(json::invalid_type(*path, "path string"));
    endpoint.unix_socket = true;
    endpoint.path = *path->if_string();
  } else {
    constexpr std::array<std::string_view, 2> kTransports = {"unix_socket", "tcp"};
    return std::unexpected(json::unknown_variant(*word, kTransports));
  }
  const Value* token = o->find("token");
  if (token == nullptr) return std::unexpected(json::missing_field("token"));
  if (!token->is_string()) return std::unexpected(json::invalid_type(*token, "a string"));
  endpoint.token = *token->if_string();
  return endpoint;
}

BridgeOutcome read_bridge_reply(std::string_view line) {
  if (!json::is_valid_utf8(line)) return local_failure("stream did not contain valid UTF-8");
  auto response = mcp_bridge::parse_response_line(line);
  if (!response) return local_failure("bad bridge response: " + response.error().message());
  BridgeOutcome out;
  if (response->ok) {
    out.kind = BridgeOutcome::Kind::result;
    out.result = std::move(response->result);
  } else {
    out.kind = BridgeOutcome::Kind::instance_error;
    out.text = std::move(response->error);
  }
  return out;
}

BridgeOutcome bridge_send(const std::string& descriptor_path, const mcp_bridge::BridgeRequest& request,
                          std::chrono::milliseconds connect_timeout, std::chrono::milliseconds exchange_timeout) {
  const auto unreached = [](std::string text) {
    BridgeOutcome failed = local_failure(std::move(text));
    failed.unreached = true;
    return failed;
  };
  auto text = platform::read_own_file(descriptor_path, kMaxDescriptorBytes);
  if (!text) {
    const platform::ReadError& e = text.error();
    if (e.kind == platform::ReadErrorKind::open_failed || e.kind == platform::ReadErrorKind::read_failed) {
      return unreached(platform::os_error_text(e.code));
    }
    return unreached(e.message());
  }
  if (!json::is_valid_utf8(*text)) return unreached("stream did not contain valid UTF-8");
  auto endpoint = read_endpoint(*text);
  if (!endpoint) return unreached(endpoint.error().message());
  ProcessWatch watch(descriptor_path);
  if (auto withheld = watch.withhold()) return *withheld;
  auto connected = connect_endpoint(*endpoint, connect_timeout);
  if (!connected) {
    BridgeOutcome failed = local_failure(connected.error());
    failed.timed_out = connected.error() == timeout_text(connect_timeout);
    failed.unreached = !failed.timed_out;
    return failed;
  }
  const platform::Socket fd(*connected);
  const auto deadline = Clock::now() + exchange_timeout;

  std::string out = endpoint->token;
  out.push_back('\n');
  out += mcp_bridge::write_request(request);
  out.push_back('\n');
  std::string_view rest = out;
  while (!rest.empty()) {
    const ssize_t n = ::send(fd.fd(), rest.data(), rest.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto failed = wait_watching(fd.fd(), POLLOUT, deadline, exchange_timeout, watch)) {
        // A server that has not taken the request yet sees the reset and drops it, where after an
        // orderly close it would run it.
        (void)platform::reset_on_close(fd);
        return *failed;
      }
      continue;
    }
    // A whole request line is what the server acts on: one cut short was not taken.
    if (n < 0) return unreached(platform::os_error_text(errno));
    rest.remove_prefix(static_cast<std::size_t>(n));
  }

  std::string reply;
  std::array<char, 8192> buffer{};
  for (;;) {
    const ssize_t n = ::recv(fd.fd(), buffer.data(), buffer.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (auto failed = wait_watching(fd.fd(), POLLIN, deadline, exchange_timeout, watch)) {
        // A server that has not taken the request yet sees the reset and drops it, where after an
        // orderly close it would run it.
        (void)platform::reset_on_close(fd);
        return *failed;
      }
      continue;
    }
    if (n < 0) {
      const int code = errno;
      if (instance_ended(descriptor_path)) return local_failure(std::string(kInstanceEnded));
      // A server that closes on a wrong token with our request unread resets the connection.
      if (reply.empty()) return unreached(platform::os_error_text(code));
      return local_failure(platform::os_error_text(code));
    }
    if (n == 0) break;
    const std::string_view got(buffer.data(), static_cast<std::size_t>(n));
    const std::size_t nl = got.find('\n');
    reply.append(got.substr(0, nl == std::string_view::npos ? got.size() : nl + 1));
    if (reply.size() > kMaxBridgeReplyBytes + 2) {
      return local_failure(fmt::format("bridge reply line too long (limit {} bytes)", kMaxBridgeReplyBytes));
    }
    if (nl != std::string_view::npos) break;
  }
  if (reply.empty() || reply.back() != '\n') {
    if (instance_ended(descriptor_path)) return local_failure(std::string(kInstanceEnded));
  }
  if (reply.empty()) return unreached("connection closed before a response line (token rejected?)");
  return read_bridge_reply(reply);
}

json::Result<mcp_bridge::InstanceMeta> read_instance_meta(const Value& element) {
  static constexpr std::array<std::string_view, 5> kFields = {"id", "name", "family", "summary", "touched"};
  std::array<const Value*, 5> members{};
  if (const json::Object* o = element.if_object()) {
    for (std::size_t i = 0; i < kFields.size(); ++i) members[i] = o->find(kFields[i]);
    for (std::size_t i = 0; i < kFields.size(); ++i) {
      if (members[i] == nullptr) return std::unexpected(json::missing_field(kFields[i]));
    }
  } else if (const json::Array* a = element.if_array()) {
    if (a->size() < 5) return std::unexpected(json::invalid_length(a->size(), "struct InstanceMeta with 5 elements"));
    if (a->size() > 5) return std::unexpected(json::invalid_length(a->size(), "fewer elements in array"));
    for (std::size_t i = 0; i < 5; ++i) members[i] = &(*a)[i];
  } else {
    return std::unexpected(json::invalid_type(element, "struct InstanceMeta"));
  }
  mcp_bridge::InstanceMeta out;
  std::string* texts[] = {&out.id, &out.name, nullptr, &out.summary};
  for (std::size_t i : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    const std::string* s = members[i]->if_string();
    if (s == nullptr) return std::unexpected(json::invalid_type(*members[i], "a string"));
    *texts[i] = *s;
  }
  const Value& family = *members[2];
  std::string word;
  if (const std::string* s = family.if_string()) {
    word = *s;
  } else if (const json::Object* f = family.if_object()) {
    if (f->size() != 1) return std::unexpected(json::invalid_value(family, "map with a single key"));
    word = f->members().front().key;
  } else {
    return std::unexpected(json::invalid_type(family, "string or map"));
  }
  const auto known = std::find(kFamilies.begin(), kFamilies.end(), word);
  if (known == kFamilies.end()) return std::unexpected(json::unknown_variant(word, kFamilies));
  out.family = static_cast<mcp_bridge::InstanceFamily>(known - kFamilies.begin());
  const std::uint64_t* touched = members[4]->if_uint();
  if (touched == nullptr) return std::unexpected(json::invalid_type(*members[4], "u64"));
  out.touched = *touched;
  // Servers before the field say nothing: their instances count as active.
  if (const json::Object* o = element.if_object()) {
    if (const Value* active = o->find("active"); active != nullptr && active->is_bool()) out.active = *active->if_bool();
  }
  return out;
}

json::Result<std::vector<mcp_bridge::InstanceMeta>> read_instance_list(const Value& list) {
  const json::Array* a = list.if_array();
  if (a == nullptr) return std::unexpected(json::invalid_type(list, "a sequence"));
  std::vector<mcp_bridge::InstanceMeta> out;
  out.reserve(a->size());
  for (const Value& element : *a) {
    auto one = read_instance_meta(element);
    if (!one) return std::unexpected(one.error());
    out.push_back(std::move(*one));
  }
  return out;
}

std::optional<std::uint32_t> pid_of_file_name(std::string_view file_name) {
  if (!json::is_valid_utf8(file_name)) return std::nullopt;
  std::string_view stem = file_name;
  if (const std::size_t dot = stem.rfind('.'); dot != std::string_view::npos && dot > 0) stem = stem.substr(0, dot);
  stem = stem.substr(0, stem.find('-'));
  if (!stem.empty() && stem.front() == '+') stem.remove_prefix(1);
  if (stem.empty()) return std::nullopt;
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(stem.data(), stem.data() + stem.size(), pid);
  if (ec != std::errc{} || end != stem.data() + stem.size()) return std::nullopt;
  return pid;
}

std::vector<std::string> instance_dirs_for_homes(const std::vector<std::string>& homes) {
  std::vector<std::string> out;
  std::vector<fs::path> seen;
  for (const std::string& home : homes) {
    if (home.empty()) continue;
    fs::path normal = fs::path(home).lexically_normal();
    if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
    if (std::find(seen.begin(), seen.end(), normal) != seen.end()) continue;
    seen.push_back(normal);
    out.push_back((fs::path(home) / ".kivel" / "instances").string());
  }
  return out;
}

std::vector<InstanceFolder> user_instance_dirs() {
  std::vector<std::string> homes;
  const std::optional<std::string> home = platform::home_folder();
  std::error_code ec;
  homes.push_back(home ? *home : fs::temp_directory_path(ec).string());
  if (home) homes.push_back(*home);
  std::ifstream version("/proc/version");
  std::string text((std::istreambuf_iterator<char>(version)), std::istreambuf_iterator<char>());
  const char* user = std::getenv("USER");
  std::optional<std::string> windows_dir;
  if (user != nullptr && (text.find("Microsoft") != std::string::npos || text.find("WSL") != std::string::npos)) {
    const fs::path windows_home = fs::path("/mnt/c/Users") / user;
    if (fs::is_directory(windows_home, ec)) {
      homes.push_back(windows_home.string());
      windows_dir = (windows_home / ".kivel" / "instances").string();
    }
  }
  std::vector<InstanceFolder> folders;
  // The Windows drive shows every file with the same made-up modes: only its owner tells.
  for (std::string& dir : instance_dirs_for_homes(homes)) {
    const bool windows = windows_dir && dir == *windows_dir;
    folders.emplace_back(std::move(dir), !windows);
  }
  return folders;
}

FolderInstances::Entries FolderInstances::own_entries() {
  Entries entries;
  // What is skipped this time, each with its line, in the order met.
  std::vector<std::pair<std::string, std::string>> refused;
  for (const InstanceFolder& folder : folders_) {
    if (auto own = platform::check_own_folder(folder.path, folder.modes_real); !own) {
      // A folder that is not there yet is no news.
      if (own.error().code != ENOENT) {
        refused.emplace_back(folder.path, fmt::format("{}; its instances are not read", own.error().message()));
      }
      continue;
    }
    // In name order, so that the listing's order does not hang on the folder's.
    std::vector<fs::path> listed = folder_entries(folder.path);
    std::sort(listed.begin(), listed.end());
    for (fs::path& entry : listed) {
      if (entry.extension() != ".json") {
        entries.others.push_back(std::move(entry));
        continue;
      }
      const std::string path = entry.string();
      if (auto own = platform::check_own_file(path); !own) {
        if (own.error().code != ENOENT) {
          refused.emplace_back(path, fmt::format("{}; the descriptor is not used", own.error().message()));
        }
        continue;
      }
      entries.descriptors.push_back(std::move(entry));
    }
  }
  std::vector<std::string> news;
  {
    std::lock_guard lock(refused_mutex_);
    for (const auto& [path, line] : refused) {
      const auto it = refused_.find(path);
      if (it == refused_.end() || it->second != line) news.push_back(line);
    }
    refused_ = std::map<std::string, std::string>(refused.begin(), refused.end());
  }
  for (const std::string& line : news) {
    std::cerr << "kivel-mcp: " << line << "\n";
    observability::log_event(observability::Level::warn, "kivel_mcp::instances", line);
  }
  return entries;
}

std::set<std::string> FolderInstances::scan_instance_descriptors() {
  std::set<std::string> names;
  for (const fs::path& entry : own_entries().descriptors) {
    std::string name = file_name_of(entry);
    if (json::is_valid_utf8(name)) names.insert(std::move(name));
  }
  return names;
}

bool process_stopped(std::uint32_t pid) {
  const auto state = process_state(pid);
  return state && (*state == 'T' || *state == 't');
}

void FolderInstances::forget_descriptor(const std::string& descriptor) {
  std::lock_guard lock(mutex_);
  listings_.erase(descriptor);
  std::erase_if(routes_, [&](const auto& route) { return route.second == descriptor; });
  std::erase_if(tools_, [&](const auto& entry) { return entry.first.first == descriptor; });
}

void FolderInstances::forget_all_but(const std::set<std::string>& descriptors) {
  std::lock_guard lock(mutex_);
  std::erase_if(listings_, [&](const auto& entry) { return !descriptors.contains(entry.first); });
  std::erase_if(routes_, [&](const auto& route) { return !descriptors.contains(route.second); });
  std::erase_if(tools_, [&](const auto& entry) { return !descriptors.contains(entry.first.first); });
}

std::vector<std::string> FolderInstances::cached_ids() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, descriptor] : routes_) ids.push_back(id);
  for (const auto& [descriptor, listing] : listings_) {
    for (const mcp_bridge::InstanceMeta& meta : listing) ids.push_back(meta.id);
  }
  for (const auto& [key, tools] : tools_) ids.push_back(key.second);
  return ids;
}

FolderInstances::Listed FolderInstances::list_descriptor(const fs::path& entry) {
  Listed listed;
  const std::string path = entry.string();
  const std::string name = file_name_of(entry);
  const auto remembered = [&]() -> std::optional<std::vector<LiveInstance>> {
    std::lock_guard lock(mutex_);
    const auto it = listings_.find(path);
    if (it == listings_.end()) return std::nullopt;
    std::vector<LiveInstance> live;
    for (const mcp_bridge::InstanceMeta& meta : it->second) live.push_back(LiveInstance{meta, path});
    return live;
  };
  // Stopped: it takes the connection but reads nothing, so asking would cost the whole wait.
  if (const auto pid = pid_of_file_name(name); pid && process_stopped(*pid)) {
    listed.quiet = QuietInstance{path, stopped_text(*pid)};
    return listed;
  }
  {
    // Busy with a call of ours: it would answer only after that call.
    std::unique_lock lock(mutex_);
    if (calls_.contains(path) && listings_.contains(path)) {
      lock.unlock();
      listed.live = *remembered();
      return listed;
    }
  }
  const mcp_bridge::BridgeRequest request{mcp_bridge::BridgeRequest::ListInstances{}};
  BridgeOutcome outcome = bridge_send(path, request, timeouts_.connect, timeouts_.listing);
  switch (outcome.kind) {
    case BridgeOutcome::Kind::result: {
      auto list = read_instance_list(outcome.result);
      if (!list) {
        std::cerr << fmt::format("kivel-mcp: {} returned an unparseable instance list: {}\n", path,
                                 list.error().message());
        break;
      }
      {
        std::lock_guard lock(mutex_);
        std::erase_if(routes_, [&](const auto& route) { return route.second == path; });
        std::set<std::string> named;
        for (const mcp_bridge::InstanceMeta& meta : *list) {
          routes_[meta.id] = path;
          named.insert(meta.id);
        }
        // Instances this process no longer hosts: their tools are not kept.
        std::erase_if(tools_, [&](const auto& entry) {
          return entry.first.first == path && !named.contains(entry.first.second);
        });
        listings_[path] = *list;
      }
      for (mcp_bridge::InstanceMeta& meta : *list) listed.live.push_back(LiveInstance{std::move(meta), path});
      break;
    }
    case BridgeOutcome::Kind::instance_error:
      std::cerr << fmt::format("kivel-mcp: {} errored on list_instances: {}\n", path, outcome.text);
      break;
    case BridgeOutcome::Kind::local_failure: {
      if (process_gone(name)) {
        remove_quietly(entry);
        fs::path twin = entry;
        twin.replace_extension(".sock");
        remove_quietly(twin);
        forget_descriptor(path);
        break;
      }
      const auto pid = pid_of_file_name(name);
      const bool stopped = outcome.stopped || (pid && process_stopped(*pid));
      // Running but late after answering before: busy, most likely with another client's call.
      if (outcome.timed_out && !stopped) {
        if (auto live = remembered()) {
          listed.live = std::move(*live);
          break;
        }
      }
      listed.quiet = QuietInstance{path, stopped && pid ? stopped_text(*pid) : outcome.text};
      break;
    }
  }
  return listed;
}

InstanceSurvey FolderInstances::survey_instances() {
  Entries entries = own_entries();
  for (const fs::path& entry : entries.others) {
    if (entry.extension() == ".err" && process_gone(file_name_of(entry))) remove_quietly(entry);
  }
  std::vector<fs::path>& descriptors = entries.descriptors;
  std::vector<Listed> answers(descriptors.size());
  run_parallel(descriptors.size(), [&](std::size_t i) { answers[i] = list_descriptor(descriptors[i]); });
  std::set<std::string> present;
  for (const fs::path& entry : descriptors) present.insert(entry.string());
  forget_all_but(present);
  InstanceSurvey survey;
  for (Listed& answer : answers) {
    for (LiveInstance& instance : answer.live) survey.live.push_back(std::move(instance));
    if (answer.quiet) survey.quiet.push_back(std::move(*answer.quiet));
  }
  return survey;
}

std::vector<LiveInstance> FolderInstances::list_live_instances() { return survey_instances().live; }

std::optional<std::string> FolderInstances::known_descriptor(const std::string& id) {
  std::string descriptor;
  {
    std::lock_guard lock(mutex_);
    const auto it = routes_.find(id);
    if (it == routes_.end()) return std::nullopt;
    descriptor = it->second;
  }
  // A process that has ended (its descriptor stays behind) is left to the listing to clean up.
  std::error_code ec;
  if (!fs::exists(descriptor, ec) || process_gone(fs::path(descriptor).filename().string())) {
    forget_descriptor(descriptor);
    return std::nullopt;
  }
  return descriptor;
}

std::expected<Value, std::string> FolderInstances::list_instance_tools(const std::string& descriptor,
                                                                       const std::string& id) {
  const std::pair<std::string, std::string> key{descriptor, id};
  {
    std::lock_guard lock(mutex_);
    const auto it = tools_.find(key);
    if (calls_.contains(descriptor) && it != tools_.end()) return it->second.clone();
  }
  BridgeOutcome outcome =
      bridge_send(descriptor, mcp_bridge::BridgeRequest{mcp_bridge::BridgeRequest::Tools{id}}, timeouts_.connect,
                  timeouts_.listing);
  std::lock_guard lock(mutex_);
  if (outcome.kind == BridgeOutcome::Kind::result) {
    tools_.insert_or_assign(key, outcome.result.clone());
    return std::move(outcome.result);
  }
  const auto pid = pid_of_file_name(fs::path(descriptor).filename().string());
  if (outcome.timed_out && !outcome.stopped && !(pid && process_stopped(*pid))) {
    if (const auto it = tools_.find(key); it != tools_.end()) return it->second.clone();
  }
  return std::unexpected(std::move(outcome.text));
}

std::string FolderInstances::late_call_text(const std::string& descriptor, const std::string& id,
                                            const BridgeOutcome& outcome, std::size_t others) {
  if (outcome.stopped) {
    return fmt::format("instance {} is not answering: {}{}", id, outcome.text,
                       outcome.unreached ? kCallNotSent : kCallMayRun);
  }
  const std::string& text = outcome.text;
  const auto pid = pid_of_file_name(fs::path(descriptor).filename().string());
  if (pid && process_stopped(*pid)) {
    return fmt::format("instance {} is not answering: its process {} is stopped ({}){}", id, *pid, text, kCallMayRun);
  }
  if (others > 0) {
    return fmt::format(
        "instance {} is busy: it is still running {} other call{} from this client and did not answer this one in "
        "time ({}); retry once they are answered",
        id, others, others == 1 ? "" : "s", text);
  }
  return fmt::format("instance {} is not answering ({}); its process may be frozen, or its descriptor left behind", id,
                     text);
}

std::expected<Value, std::string> FolderInstances::forward_tool_call(const std::string& descriptor,
                                                                     const std::string& id, const std::string& name,
                                                                     Value arguments) {
  const mcp_bridge::BridgeRequest request{mcp_bridge::BridgeRequest::Call{id, name, std::move(arguments)}};
  std::string target = descriptor;
  for (int attempt = 0;; ++attempt) {
    {
      std::lock_guard lock(mutex_);
      ++calls_[target];
    }
    BridgeOutcome outcome = bridge_send(target, request, timeouts_.connect, timeouts_.call);
    std::size_t others = 0;
    {
      std::lock_guard lock(mutex_);
      const auto it = calls_.find(target);
      others = --it->second;
      if (others == 0) calls_.erase(it);
      if (outcome.kind == BridgeOutcome::Kind::result) routes_[id] = target;
    }
    if (outcome.kind == BridgeOutcome::Kind::result) return std::move(outcome.result);
    if (outcome.kind == BridgeOutcome::Kind::local_failure && (outcome.timed_out || outcome.stopped)) {
      return std::unexpected(late_call_text(target, id, outcome, others));
    }
    // The instance left that process since it was seen there, or the process behind the
    // descriptor is no longer the one that wrote it (a crash left it, its pid now another
    // program's): the instance may have come back in another process.
    const bool left = outcome.kind == BridgeOutcome::Kind::instance_error &&
                      outcome.text == mcp_bridge::no_such_instance_text(id);
    const bool unreached = outcome.kind == BridgeOutcome::Kind::local_failure && outcome.unreached;
    if (attempt == 0 && (left || unreached)) {
      {
        std::lock_guard lock(mutex_);
        if (const auto it = routes_.find(id); it != routes_.end() && it->second == target) routes_.erase(it);
      }
      const std::vector<LiveInstance> live = list_live_instances();
      const auto moved = std::find_if(live.begin(), live.end(), [&](const LiveInstance& l) {
        return l.meta.id == id && l.descriptor != target;
      });
      if (moved != live.end()) {
        target = moved->descriptor;
        continue;
      }
    }
    return std::unexpected(std::move(outcome.text));
  }
}

}  // namespace kivel::mcp
