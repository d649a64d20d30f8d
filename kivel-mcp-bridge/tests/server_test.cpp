#include <gtest/gtest.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "kivel/json/parse.hpp"
#include "kivel/mcp_bridge/descriptor.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/observability/observability.hpp"
#include "kivel/platform/socket.hpp"
#include "kivel/test_support/hold_gate.hpp"
#include "kivel/test_support/skip.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned mode_of(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

json::Value fake_handler(const BridgeRequest& request) {
  if (std::holds_alternative<BridgeRequest::ListInstances>(request.op)) return ok_reply(json::Value(json::Array{}));
  if (const auto* tools = std::get_if<BridgeRequest::Tools>(&request.op)) {
    if (tools->instance == "a") return ok_reply(json::Value(json::Array{json::Value("echo")}));
    if (tools->instance == "malformed") return json::Value(json::Object{{"ok", json::Value(true)}});
    if (tools->instance == "boom") throw std::runtime_error("handler fault");
    return error_reply(no_such_instance_text(tools->instance));
  }
  const auto& call = std::get<BridgeRequest::Call>(request.op);
  return ok_reply(call.arguments);
}

struct Served {
  fs::path dir;
  std::unique_ptr<BridgeServer> server;
  std::uint16_t port = 0;
  std::string token;

  explicit Served(ServerSettings settings = {}, RequestHandler handler = fake_handler) {
    char templ[] = "/tmp/kivel-bridge-XXXXXX";
    dir = ::mkdtemp(templ);
    settings.descriptor_path = (dir / "instances" / "4321-00ab12cd.json").string();
    server = serve_with_handler(std::move(handler), settings);
    if (!server || !server->wait_until_settled(5s)) return;
    auto doc = json::parse(slurp(settings.descriptor_path)).value();
    port = static_cast<std::uint16_t>(*doc.if_object()->find("port")->if_uint());
    token = *doc.if_object()->find("token")->if_string();
  }
  ~Served() {
    if (server) server->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Sends the bytes, ends the sending side and returns everything the server sent back.
  std::string exchange(std::string_view bytes, bool end_send = true) const {
    auto s = platform::connect_loopback(port);
    if (!s) return "connect failed";
    if (!platform::send_all(*s, bytes)) return "send failed";
    if (end_send) platform::shutdown_send(*s);
    // A connection closed with unread input ends in a reset: no bytes came back either way.
    return platform::receive_all(*s).value_or("");
  }
  std::string request(std::string_view line) const { return exchange(token + "\n" + std::string(line) + "\n"); }
};

TEST(BridgeServer, AnswersEveryReplyTextOverASocket) {
  Served s;
  ASSERT_NE(s.port, 0);
  struct Case {
    std::string line;
    std::string reply;
  };
  const std::string deep =
      R"({"op":"call","instance":"a","name":"t","arguments":)" + std::string(127, '[') + std::string(127, ']') + "}";
  const Case cases[] = {
      {R"({"op":"list_instances"})", R"({"ok":true,"result":[]})"},
      {R"({"op":"tools","instance":"a"})", R"({"ok":true,"result":["echo"]})"},
      {R"({"op":"tools","instance":"zz"})", R"({"ok":false,"error":"no such instance zz in this process"})"},
      {R"({"op":"tools"})", R"({"ok":false,"error":"bad request json: missing field `instance`"})"},
      {R"({"instance":"a"})", R"({"ok":false,"error":"bad request json: missing field `op` at line 1 column 16"})"},
      {deep, R"({"ok":false,"error":"bad request json: recursion limit exceeded at line 1 column 178"})"},
      {R"({"op":"tools","instance":"malformed"})",
       R"({"ok":false,"error":"malformed tool response: data did not match any variant of untagged enum BridgeResponse"})"},
      {R"({"op":"tools","instance":"boom"})", R"({"ok":false,"error":"internal error: the request handler panicked"})"},
      {R"({"op":"call","instance":"a","name":"t","arguments":{"b":1,"a":"x"}})", R"({"ok":true,"result":{"a":"x","b":1}})"},
      {R"({"op":"list_instances"} trailing)",
       R"({"ok":false,"error":"bad request json: trailing characters at line 1 column 25"})"},
  };
  for (const Case& c : cases) EXPECT_EQ(s.request(c.line), c.reply + "\n") << c.line;
}

// Lines of several megabytes (past the size where the line buffer takes a mapping of its own and
// then grows it) arrive whole and in order, ended by a line feed or by the stream's end.
TEST(BridgeServer, LongLinesArriveWhole) {
  Served s;
  ASSERT_NE(s.port, 0);
  std::string text(std::size_t{6} << 20, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  const std::string line = R"({"op":"call","instance":"a","name":"t","arguments":{"audio":")" + text + "\"}}";
  const std::string reply = R"({"ok":true,"result":{"audio":")" + text + "\"}}\n";
  EXPECT_TRUE(s.request(line) == reply);
  EXPECT_TRUE(s.exchange(s.token + "\n" + line) == reply);
  EXPECT_EQ(s.request("{\"op\":\"list_instances\"}"), "{\"ok\":true,\"result\":[]}\n");
}

TEST(BridgeServer, FramesTokenAndRequestLines) {
  Served s;
  ASSERT_NE(s.port, 0);
  const std::string list = "{\"op\":\"list_instances\"}";
  const std::string ok = "{\"ok\":true,\"result\":[]}\n";
  EXPECT_EQ(s.exchange(s.token + "\r\n" + list + "\r\n"), ok);
  EXPECT_EQ(s.exchange("  " + s.token + " \n" + list + "\n"), ok);
  EXPECT_EQ(s.exchange(s.token + "\n" + list), ok);  // the stream's end ends the line
  std::string upper = s.token;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(s.exchange(upper + "\n" + list + "\n"), "");
  EXPECT_EQ(s.exchange("wrong\n" + list + "\n"), "");
  EXPECT_EQ(s.exchange(""), "");
  EXPECT_EQ(s.exchange(s.token + "\n"), "");
  EXPECT_EQ(s.exchange(s.token + "\n   \t\n"), "");
  EXPECT_EQ(s.exchange(s.token + "\n\xff\xfe\n"), "");
  EXPECT_EQ(s.exchange(std::string(300, 'a') + "\n" + list + "\n"), "");
  // Nothing above disturbed the server.
  EXPECT_EQ(s.request(list), ok);
}

// Whether the server has closed the connection (or sent on it) within `bound`: a generous wait
// for that event, never a fixed sleep.
bool ends_within(const platform::Socket& c, std::chrono::milliseconds bound) {
  pollfd p{c.fd(), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(bound.count())) > 0;
}
bool still_open(const platform::Socket& c) { return !ends_within(c, 0ms); }

// A request sent again until its reply is `want`, within a generous bound: for a state the server
// reaches on its next turn (a close it has yet to see, a token line it has yet to read).
bool comes_to(const Served& s, const std::string& want) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    if (s.request("{\"op\":\"list_instances\"}") == want) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// The waits here are on events; the deadlines under test are either long enough that no stall
// reaches them (so a close seen must be the bound's) or short and only bounded from below.
TEST(BridgeServer, BoundsLinesConnectionsAndTime) {
  const std::string list = "{\"op\":\"list_instances\"}";
  const std::string ok = "{\"ok\":true,\"result\":[]}\n";
  ServerSettings patient;
  patient.token_deadline = 120s;
  patient.request_deadline = 120s;
  patient.max_connections = 3;
  patient.max_unauthenticated = 3;
  patient.max_request_line = 1000;
  {
    Served s(patient);
    ASSERT_NE(s.port, 0);
    EXPECT_EQ(s.request(std::string(2000, ' ')),
              "{\"ok\":false,\"error\":\"request line too long (limit 1000 bytes)\"}\n");
    // An idle client and a trickling one hold only their own connections.
    auto idle = platform::connect_loopback(s.port);
    auto trickle = platform::connect_loopback(s.port);
    ASSERT_TRUE(idle && trickle);
    ASSERT_TRUE(platform::send_all(*trickle, s.token + "\n{\"op\":"));
    EXPECT_EQ(s.request(list), ok);
    EXPECT_TRUE(still_open(*idle) && still_open(*trickle));
  }
  {
    // Both are closed, unanswered, once their deadlines pass, and not before.
    ServerSettings hasty = patient;
    hasty.token_deadline = 300ms;
    hasty.request_deadline = 300ms;
    Served s(hasty);
    ASSERT_NE(s.port, 0);
    const auto start = std::chrono::steady_clock::now();
    auto idle = platform::connect_loopback(s.port);
    auto trickle = platform::connect_loopback(s.port);
    ASSERT_TRUE(idle && trickle);
    ASSERT_TRUE(platform::send_all(*trickle, s.token + "\n{\"op\":"));
    for (const platform::Socket* c : {&*idle, &*trickle}) {
      ASSERT_TRUE(ends_within(*c, 60s));
      EXPECT_EQ(platform::receive_all(*c).value_or("x"), "");
      EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    }
  }
  {
    // Without the token a full pool closes its oldest connection to admit the next (closed long
    // before their deadline), and a client with the token still gets through.
    Served s(patient);
    ASSERT_NE(s.port, 0);
    std::vector<platform::Socket> idle;
    for (int i = 0; i < 5; ++i) idle.push_back(platform::connect_loopback(s.port).value());
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(ends_within(idle[i], 30s)) << i;
      EXPECT_EQ(platform::receive_all(idle[i]).value_or("x"), "");
    }
    for (int i = 2; i < 5; ++i) EXPECT_TRUE(still_open(idle[i])) << i;
    EXPECT_EQ(s.request(list), ok);
  }
  {
    // Past the bound of connections that have shown the token, one more is closed unanswered.
    // The server reads the held connections' token lines on a turn of its own: until it has, a
    // request may still be answered (it ends in the same turn and takes no held place), and the
    // pool without the token is wide so that such a request never pushes a held one out.
    ServerSettings wide = patient;
    wide.max_unauthenticated = 16;
    Served s(wide);
    ASSERT_NE(s.port, 0);
    std::vector<platform::Socket> held;
    for (int i = 0; i < 3; ++i) {
      held.push_back(platform::connect_loopback(s.port).value());
      ASSERT_TRUE(platform::send_all(held.back(), s.token + "\n{"));
    }
    EXPECT_TRUE(comes_to(s, ""));
    EXPECT_EQ(s.request(list), "");
    for (const platform::Socket& c : held) EXPECT_TRUE(still_open(c));
    held.clear();
    // Once it has seen them closed, a request is answered again.
    EXPECT_TRUE(comes_to(s, ok));
  }
}

// A client that gives up on its request with a reset (as the broker does when it stops waiting)
// before the held server has read it: once the server goes on, the request never runs. One that
// ends its sending side after the request, and one that stays, are answered as always.
TEST(BridgeServer, ARequestItsClientResetIsNeverRun) {
  test_support::HoldGate gate;
  ServerSettings settings;
  settings.on_accept = [&] { gate.pass(); };
  std::mutex mutex;
  std::vector<std::string> ran;
  Served s(settings, [&](const BridgeRequest& r) {
    if (const auto* call = std::get_if<BridgeRequest::Call>(&r.op)) {
      std::lock_guard lock(mutex);
      ran.push_back(call->name);
    }
    return fake_handler(r);
  });
  ASSERT_NE(s.port, 0);
  const auto ran_names = [&] {
    std::lock_guard lock(mutex);
    return ran;
  };
  for (const std::string way : {"reset", "half-close", "stay"}) {
    SCOPED_TRACE(way);
    gate.arm();
    auto c = platform::connect_loopback(s.port);
    ASSERT_TRUE(c);
    gate.wait_holding();
    const std::string line = R"({"op":"call","instance":"a","name":")" + way + R"(","arguments":{"n":1}})";
    ASSERT_TRUE(platform::send_all(*c, s.token + "\n" + line + "\n"));
    if (way == "reset") {
      ASSERT_TRUE(platform::reset_on_close(*c));
      c->close();
    } else if (way == "half-close") {
      platform::shutdown_send(*c);
    }
    gate.release();
    if (way == "reset") {
      // The server reads a connection in the turn that accepts it, so a later request's answer
      // comes after the reset one was dealt with.
      EXPECT_EQ(s.request(R"({"op":"list_instances"})"), "{\"ok\":true,\"result\":[]}\n");
      EXPECT_TRUE(ran_names().empty());
    } else {
      std::string reply;
      char buf[256];
      while (reply.find('\n') == std::string::npos) {
        const ssize_t n = ::recv(c->fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
      }
      EXPECT_EQ(reply, "{\"ok\":true,\"result\":{\"n\":1}}\n");
    }
  }
  EXPECT_EQ(ran_names(), (std::vector<std::string>{"half-close", "stay"}));
}

TEST(BridgeServer, WritesAPrivateDescriptorAndRemovesItOnStop) {
  for (int round = 0; round < 2; ++round) {  // start, stop, start again
    Served s;
    ASSERT_NE(s.port, 0);
    const fs::path path = s.server->descriptor_path();
    EXPECT_EQ(slurp(path), "{\"transport\":\"tcp\",\"port\":" + std::to_string(s.port) + ",\"token\":\"" + s.token + "\"}");
    EXPECT_EQ(s.token.size(), 32u);
    EXPECT_EQ(s.token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(mode_of(path.parent_path()), 0700u);
    // Only the descriptor stands in the folder: its temporary file was renamed away.
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
    s.server->stop();
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(s.exchange("x"), "connect failed");
  }
}

TEST(BridgeServer, AFailedDescriptorWriteIsReportedInTheErrorFileAndNotRetried) {
  char templ[] = "/tmp/kivel-bridge-XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  const fs::path path = dir / "inst" / "7-00000001.json";
  fs::create_directories(path / "in-the-way");  // a folder where the file should go
  // The warning goes to this process's log, set up under a home of the test's own.
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  ::setenv("HOME", dir.c_str(), 1);
  observability::init_observability("bridge-test");
  ServerSettings settings;
  settings.descriptor_path = path.string();
  start_process_bridge_server(fake_handler, settings);
  BridgeServer* server = process_bridge_server();
  ASSERT_NE(server, nullptr);
  EXPECT_FALSE(server->wait_until_settled(5s));
  const std::string failure = server->failure_text();
  EXPECT_TRUE(failure.starts_with("serve failed: ")) << failure;
  EXPECT_EQ(slurp(dir / "inst" / "7-00000001.err"), failure);
  EXPECT_EQ(mode_of(dir / "inst" / "7-00000001.err"), 0600u);
  const std::string log =
      slurp(dir / ".kivel" / "logs" / ("bridge-test-" + std::to_string(::getpid()) + ".log"));
  observability::stop_observability();
  EXPECT_NE(log.find("ERROR kivel-mcp-bridge: " + path.string() + " \u2014 " + failure), std::string::npos) << log;
  if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1); else ::unsetenv("HOME");
  start_process_bridge_server(fake_handler, settings);  // the guard holds after a failure
  EXPECT_EQ(process_bridge_server(), server);
  stop_bridge_server();
  EXPECT_EQ(process_bridge_server(), nullptr);
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(BridgeServer, RefusesALinkedOrForeignDescriptorFolder) {
  char templ[] = "/tmp/kivel-bridge-XXXXXX";
  const fs::path dir = ::mkdtemp(templ);
  fs::create_directory(dir / "real");
  fs::create_directory_symlink(dir / "real", dir / "link");
  ServerSettings settings;
  settings.descriptor_path = (dir / "link" / "1-00000002.json").string();
  auto server = serve_with_handler(fake_handler, settings);
  ASSERT_TRUE(server);
  EXPECT_FALSE(server->wait_until_settled(5s));
  EXPECT_EQ(server->failure_text(), "serve failed: " + (dir / "link").string() + " is a symbolic link");
  EXPECT_TRUE(fs::is_empty(dir / "real"));
  server->stop();
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// Runs the test host in a process of its own with HOME replaced; its exit status.
int run_host_with_home(const fs::path& home, const char* mode) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::execl(KIVEL_BRIDGE_TEST_HOST, KIVEL_BRIDGE_TEST_HOST, mode, static_cast<char*>(nullptr));
    ::_exit(98);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(BridgeServer, AStartFailureBeforeLoggingIsLoggedWithTheFolderAndWhy) {
  struct Case {
    const char* name;
    std::string reason;  // after the folder's path
    bool needs_root;
  };
  const Case cases[] = {{"link", " is a symbolic link", false}, {"foreign", " belongs to another user", true}};
  for (const Case& c : cases) {
    if (c.needs_root && ::geteuid() != 0) continue;
    char templ[] = "/tmp/kivel-bridge-XXXXXX";
    const fs::path home = ::mkdtemp(templ);
    const fs::path instances = home / ".kivel" / "instances";
    fs::create_directories(home / ".kivel" / "elsewhere");
    if (std::string_view(c.name) == "link") {
      fs::create_directory_symlink(home / ".kivel" / "elsewhere", instances);
    } else {
      fs::create_directory(instances);
      ASSERT_EQ(::chown(instances.c_str(), 65534, 65534), 0);
    }
    EXPECT_EQ(run_host_with_home(home, "--start-before-log"), 1) << c.name;
    std::string log;
    for (const auto& entry : fs::directory_iterator(home / ".kivel" / "logs")) log += slurp(entry.path());
    EXPECT_NE(log.find("ERROR kivel-mcp-bridge: " + instances.string() + "/"), std::string::npos) << log;
    EXPECT_NE(log.find(" \u2014 serve failed: " + instances.string() + c.reason), std::string::npos) << log;
    EXPECT_TRUE(fs::is_empty(home / ".kivel" / "elsewhere"));
    std::error_code ec;
    fs::remove_all(home, ec);
  }
}

// One valid request on a connection of its own: the reply and the time it took, the wait for the
// reply bounded by `bound`.
std::pair<std::string, std::chrono::microseconds> timed_request(const Served& s, std::chrono::milliseconds bound) {
  const auto start = std::chrono::steady_clock::now();
  std::string reply;
  if (auto c = platform::connect_loopback(s.port)) {
    if (platform::send_all(*c, s.token + "\n{\"op\":\"list_instances\"}\n")) {
      char buf[512];
      for (;;) {
        const auto left = bound - (std::chrono::steady_clock::now() - start);
        pollfd p{c->fd(), POLLIN, 0};
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
        if (ms <= 0 || ::poll(&p, 1, static_cast<int>(ms)) <= 0) break;
        const ssize_t n = ::recv(c->fd(), buf, sizeof buf, 0);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  return {reply, std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)};
}

TEST(BridgeServer, ConnectionsWithoutTheTokenLockNoClientOut) {
  // Two descriptors per connection in this process, the server's and the client's.
  rlimit files{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
  files.rlim_cur = std::max<rlim_t>(files.rlim_cur, std::min<rlim_t>(files.rlim_max, 8192));
  ::setrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < 2600) KIVEL_SKIP() << "open-file limit " << files.rlim_cur << " is too low";

  struct Case {
    int idle;
    int reopening;
  };
  for (const Case c : {Case{1000, 0}, Case{0, 40}, Case{1000, 40}}) {
    Served s;
    ASSERT_NE(s.port, 0);
    std::vector<platform::Socket> idle;
    for (int i = 0; i < c.idle; ++i) {
      if (auto sock = platform::connect_loopback(s.port)) idle.push_back(std::move(*sock));
    }
    std::atomic<bool> attacking{true};
    std::atomic<long long> reopened{0};
    std::thread attacker([&] {
      std::vector<platform::Socket> slots(static_cast<std::size_t>(c.reopening));
      while (attacking.load() && !slots.empty()) {
        for (platform::Socket& slot : slots) {
          slot.close();
          if (auto sock = platform::connect_loopback(s.port)) slot = std::move(*sock);
          reopened.fetch_add(1);
        }
      }
    });
    // Let the reopening loop get going before the first valid request.
    while (c.reopening > 0 && reopened.load() < 1000) std::this_thread::sleep_for(1ms);
    std::vector<long long> us;
    int answered = 0;
    for (int i = 0; i < 20; ++i) {
      const auto [reply, took] = timed_request(s, 10s);
      if (reply == "{\"ok\":true,\"result\":[]}\n") ++answered;
      us.push_back(took.count());
    }
    attacking.store(false);
    attacker.join();
    EXPECT_EQ(answered, 20) << c.idle << " idle, " << c.reopening << " reopening";
    std::sort(us.begin(), us.end());
    std::printf("%d idle, %d reopening (%lld reopened): %d of 20 answered, median %lld us (%lld to %lld)\n", c.idle,
                c.reopening, reopened.load(), answered, us[us.size() / 2], us.front(), us.back());
  }
}

TEST(Descriptor, NamesAndFolders) {
  EXPECT_EQ(descriptor_file_name(4321, 0x00ab12cd), "4321-00ab12cd.json");
  EXPECT_EQ(with_extension("/a/4321-00ab12cd.json", "err"), "/a/4321-00ab12cd.err");
  const char* home = std::getenv("HOME");
  const std::string saved = home != nullptr ? home : "";
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(instances_dir().path, "/home/someone/.kivel/instances");
  ::setenv("HOME", "", 1);
  const DescriptorFolder temp = instances_dir();
  EXPECT_TRUE(temp.path.ends_with("/.kivel/instances"));
  ASSERT_EQ(temp.private_folders.size(), 2u);
  EXPECT_TRUE(temp.private_folders[0].ends_with("/.kivel"));
  if (home != nullptr) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  EXPECT_NE(make_token(), make_token());
}

}  // namespace

namespace {

TEST(BridgeServer, ItsThreadCarriesTheShortenedName) {
  Served s;
  ASSERT_NE(s.port, 0);
  bool found = false;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = slurp(task.path() / "comm");
    if (comm == "kivel-mcp-bridg\n") found = true;
  }
  EXPECT_TRUE(found);
}

}  // namespace
