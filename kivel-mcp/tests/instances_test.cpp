#include "kivel/mcp/instances.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp/server.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/test_support/hold_gate.hpp"

#include <fmt/format.h>

namespace {

using namespace kivel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback server that answers each connection with `reply(token line, request line)`; an
// empty optional closes without a byte, "hang" keeps the connection open, "reset" resets it.
class FakeBridge {
public:
  using Reply = std::function<std::optional<std::string>(const std::string&, const std::string&)>;
  explicit FakeBridge(Reply reply) : reply_(std::move(reply)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 16);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~FakeBridge() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  std::string last_request;
  // Connections held unanswered at this moment.
  std::atomic<int> hanging{0};
  // Connections taken so far.
  std::atomic<int> connections{0};

private:
  void run() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      ++connections;
      std::string in;
      char buf[4096];
      while (std::count(in.begin(), in.end(), '\n') < 2) {
        const ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        in.append(buf, static_cast<std::size_t>(n));
      }
      const std::size_t nl = in.find('\n');
      const std::string token = in.substr(0, nl);
      const std::string request = nl == std::string::npos ? "" : in.substr(nl + 1, in.find('\n', nl + 1) - nl - 1);
      last_request = request;
      auto answer = reply_(token, request);
      if (answer && *answer == "hang") {
        ++hanging;
        while (!stop_) std::this_thread::sleep_for(10ms);
        --hanging;
      } else if (answer && *answer == "reset") {
        const linger abort_close{1, 0};
        ::setsockopt(c, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
      } else if (answer) {
        (void)!::write(c, answer->data(), answer->size());
      }
      ::close(c);
    }
  }
  Reply reply_;
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Folder {
  fs::path path;
  explicit Folder(const char* name)
      : path(fs::temp_directory_path() / (std::string("kivel_mcp_inst_") + name + std::to_string(::getpid()))) {
    fs::remove_all(path);
    fs::create_directories(path);
    // As a bridge server leaves it, whatever the umask: the broker reads no folder others may write.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::replace);
  }
  ~Folder() { fs::remove_all(path); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(path / name) << text;
    return (path / name).string();
  }
};

std::string descriptor(std::uint16_t port, std::string_view token = "tok") {
  return "{\"token\":\"" + std::string(token) + "\",\"extra\":1,\"transport\":\"tcp\",\"port\":" + std::to_string(port) + "}";
}

const mcp_bridge::BridgeRequest& list_request() {
  static const mcp_bridge::BridgeRequest request{mcp_bridge::BridgeRequest::ListInstances{}};
  return request;
}

TEST(Bridge, DescriptorFailures) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"transport":"tcp","port":70000,"token":"t"})", "invalid value: integer `70000`, expected u16"},
      {R"({"transport":"tcp","port":1})", "missing field `token`"},
      {R"({"transport":"pipe","token":"t"})", "unknown variant `pipe`, expected `unix_socket` or `tcp`"},
      {R"({"token":"t"})", "missing field `transport`"},
  };
  for (const Case& c : cases) {
    auto e = mcp::read_endpoint(c.text);
    ASSERT_FALSE(e) << c.text;
    EXPECT_EQ(e.error().message(), c.message);
  }
  Folder folder("desc");
  EXPECT_EQ(mcp::bridge_send((folder.path / "none.json").string(), list_request(), 1s, 1s).text,
            "No such file or directory (os error 2)");
  EXPECT_EQ(mcp::bridge_send(folder.write("u.json", R"({"transport":"tcp","port":1,"token":"t"})" "\xff"),
                             list_request(), 1s, 1s)
                .text,
            "stream did not contain valid UTF-8");
}

TEST(Bridge, ExchangeOutcomes) {
  std::string answer;
  FakeBridge bridge([&](const std::string& token, const std::string&) -> std::optional<std::string> {
    if (token != "tok") return std::nullopt;
    return answer;
  });
  Folder folder("exch");
  const std::string good = folder.write("1-a.json", descriptor(bridge.port()));
  const std::string bad_token = folder.write("2-a.json", descriptor(bridge.port(), "nope"));
  using K = mcp::BridgeOutcome::Kind;

  answer = R"({"ok":true,"result":[1]})";  // no final line feed
  auto r = mcp::bridge_send(good, list_request(), 1s, 2s);
  EXPECT_EQ(r.kind, K::result);
  EXPECT_EQ(json::to_text(r.result), "[1]");
  EXPECT_EQ(bridge.last_request, R"({"op":"list_instances"})");

  answer = "{\"ok\":false,\"error\":\"no such instance x in this process\"}\r\n";
  r = mcp::bridge_send(good, list_request(), 1s, 2s);
  EXPECT_EQ(r.kind, K::instance_error);
  EXPECT_EQ(r.text, "no such instance x in this process");

  answer = "{\"ok\":true,\"result\":\"" + std::string(20000, 'x') + "\"}\n";
  EXPECT_EQ(mcp::bridge_send(good, list_request(), 1s, 2s).result.if_string()->size(), 20000u);

  const std::pair<std::string, std::string> failures[] = {
      {"{\"ok\":true,\"result\":1} 2\n", "bad bridge response: trailing characters at line 1 column 24"},
      {"{\"ok\":false}\n", "bad bridge response: data did not match any variant of untagged enum BridgeResponse"},
  };
  for (const auto& [reply, text] : failures) {
    answer = reply;
    r = mcp::bridge_send(good, list_request(), 1s, 2s);
    EXPECT_EQ(r.kind, K::local_failure);
    EXPECT_EQ(r.text, text);
  }
  r = mcp::bridge_send(bad_token, list_request(), 1s, 2s);
  EXPECT_EQ(r.text, "connection closed before a response line (token rejected?)");

  answer = "hang";
  r = mcp::bridge_send(good, list_request(), 1s, 300ms);
  EXPECT_EQ(r.text, "bridge exchange timed out after 0.3 s");
}

TEST(Instances, ListingCleansDeadProcessesAndKeepsLiveOnes) {
  std::string listing;
  FakeBridge bridge([&](const std::string&, const std::string&) -> std::optional<std::string> { return listing; });
  Folder folder("list");
  // Far beyond any pid the system hands out: these processes are gone.
  const std::string dead = "4000000000";
  const std::string self = std::to_string(::getpid());
  folder.write(self + "-live.json", descriptor(bridge.port()));
  folder.write(dead + "-dead.json", descriptor(1));
  folder.write(dead + "-dead.sock", "");
  folder.write("abc.json", descriptor(1));
  folder.write(dead + "-note.err", "serve failed");
  folder.write(self + "-note.err", "serve failed");
  folder.write(self + "-x.json.tmp", "");
  folder.write(self + "-dead2.JSON", descriptor(1));
  folder.write(self + "-refused.json", descriptor(1));

  listing = R"({"ok":true,"result":[{"id":"1a2b3c4d","name":"Warm Pad","family":"synth","summary":"s","touched":3,"x":0,"active":false},)"
            R"(["9f8e7d6c","Drive",{"effect":null},"t",4]]})"
            "\n";
  mcp::FolderInstances instances({folder.path.string()}, {1s, 2s, 2s});
  EXPECT_EQ(instances.scan_instance_descriptors().size(), 4u);
  auto live = instances.list_live_instances();
  ASSERT_EQ(live.size(), 2u);
  EXPECT_EQ(live[1].meta.family, mcp_bridge::InstanceFamily::effect);
  // A deactivated instance says so; a listing without the field is of active ones.
  EXPECT_FALSE(live[0].meta.active);
  EXPECT_TRUE(live[1].meta.active);
  EXPECT_EQ(json::to_text(mcp_bridge::to_value(live[1].meta)),
            R"({"family":"effect","id":"9f8e7d6c","name":"Drive","summary":"t","touched":4})");
  EXPECT_EQ(mcp::live_list_text(live), "Warm Pad (synth) [1a2b3c4d], Drive (effect) [9f8e7d6c]");
  EXPECT_FALSE(fs::exists(folder.path / (dead + "-dead.json")));
  EXPECT_FALSE(fs::exists(folder.path / (dead + "-dead.sock")));
  EXPECT_FALSE(fs::exists(folder.path / "abc.json"));
  EXPECT_FALSE(fs::exists(folder.path / (dead + "-note.err")));
  EXPECT_TRUE(fs::exists(folder.path / (self + "-note.err")));
  EXPECT_TRUE(fs::exists(folder.path / (self + "-refused.json")));
  EXPECT_TRUE(fs::exists(folder.path / (self + "-dead2.JSON")));
  EXPECT_EQ(instances.scan_instance_descriptors().size(), 2u);

  listing = "{\"ok\":true,\"result\":{}}\n";
  testing::internal::CaptureStderr();
  EXPECT_TRUE(instances.list_live_instances().empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "kivel-mcp: " + (folder.path / (self + "-live.json")).string() +
                " returned an unparseable instance list: invalid type: map, expected a sequence\n");
}

TEST(Instances, MetaReadingRules) {
  struct Case {
    std::string_view text;
    std::string_view message;
  } cases[] = {
      {R"({"id":"a","name":"n","family":"drum","summary":"s","touched":1})",
       "unknown variant `drum`, expected one of `effect`, `synth`, `monitor`, `midi`"},
      {R"({"id":"a","name":"n","family":{},"summary":"s","touched":1})",
       "invalid value: map, expected map with a single key"},
      {R"({"id":"a","name":"n","family":3,"summary":"s","touched":1})",
       "invalid type: integer `3`, expected string or map"},
      {R"({"id":"a","name":"n","family":"midi","summary":"s","touched":-1})", "invalid type: integer `-1`, expected u64"},
      {R"({"id":"a","name":"n","family":"midi","summary":"s","touched":1.0})",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"id":"a","family":"midi","summary":"s","touched":1})", "missing field `name`"},
      {R"({"id":5,"name":"n","family":"midi","summary":"s","touched":1})", "invalid type: integer `5`, expected a string"},
      {R"(["a","n","midi"])", "invalid length 3, expected struct InstanceMeta with 5 elements"},
      {R"(["a","n","midi","s",1,2])", "invalid length 6, expected fewer elements in array"},
      {R"("x")", "invalid type: string \"x\", expected struct InstanceMeta"},
  };
  for (const Case& c : cases) {
    auto m = mcp::read_instance_meta(*json::parse(c.text));
    ASSERT_FALSE(m) << c.text;
    EXPECT_EQ(m.error().message(), c.message);
  }
}

TEST(Instances, FoldersAndPids) {
  EXPECT_EQ(mcp::instance_dirs_for_homes({"/h", "/h/", "", "/g"}),
            (std::vector<std::string>{"/h/.kivel/instances", "/g/.kivel/instances"}));
  EXPECT_EQ(mcp::pid_of_file_name("1234-abcd0123.json"), 1234u);
  EXPECT_EQ(mcp::pid_of_file_name("+12.err"), 12u);
  EXPECT_FALSE(mcp::pid_of_file_name("abc.json"));
  EXPECT_FALSE(mcp::pid_of_file_name("99999999999-a.json"));
  EXPECT_FALSE(mcp::pid_of_file_name("-a.json"));
}

// The broker's stdio server over pipes, in this process, with the given instances.
class PipedBroker {
public:
  explicit PipedBroker(mcp::InstanceService& instances) : services_{&instances, nullptr, &recent_} {
    EXPECT_EQ(::pipe(in_), 0);
    EXPECT_EQ(::pipe(out_), 0);
    out_writer_ = std::make_shared<mcp::SharedStdout>(out_[1]);
    mcp::ServerSettings settings;
    settings.watch_period = 1h;
    thread_ = std::thread([this, settings] { (void)mcp::serve_stdio(services_, in_[0], out_writer_, settings); });
  }
  ~PipedBroker() {
    ::close(in_[1]);
    thread_.join();
    ::close(in_[0]);
    ::close(out_[0]);
    ::close(out_[1]);
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(in_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  // The next response line, parsed; null after a generous wait.
  json::Value next(std::chrono::seconds wait = 60s) {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (const std::size_t nl = pending_.find('\n'); nl != std::string::npos) {
        auto v = json::parse(std::string_view(pending_).substr(0, nl));
        pending_.erase(0, nl + 1);
        return v ? std::move(*v) : json::Value();
      }
      if (std::chrono::steady_clock::now() > deadline) return json::Value();
      pollfd p{out_[0], POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[65536];
      const ssize_t n = ::read(out_[0], buf, sizeof buf);
      if (n <= 0) return json::Value();
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

private:
  mcp::RecentUse recent_;
  mcp::Services services_;
  int in_[2]{};
  int out_[2]{};
  std::shared_ptr<mcp::SharedStdout> out_writer_;
  std::string pending_;
  std::thread thread_;
};

std::string call_line(int id, const std::string& instance) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"render","arguments":{"instance":")" + instance + R"("}}})";
}

std::string id_of(const json::Value& reply) {
  const json::Object* o = reply.if_object();
  const json::Value* id = o != nullptr ? o->find("id") : nullptr;
  return id != nullptr ? json::to_text(*id) : "none";
}

std::string text_of(const json::Value& reply) {
  const json::Value* result = reply.if_object()->find("result");
  return *result->if_object()->find("content")->if_array()->front().if_object()->find("text")->if_string();
}

// An instance that answers as a bridge would until it is held; then it answers nothing.
std::optional<std::string> bridge_answer(const std::string& id, const std::string& request, bool held) {
  if (held) return std::string("hang");
  if (request.find("list_instances") != std::string::npos) {
    return R"({"ok":true,"result":[{"id":")" + id + R"(","name":"N)" + id + R"(","family":"synth","summary":"s","touched":1}]})" "\n";
  }
  if (request.find(R"("op":"tools")") != std::string::npos) {
    return R"({"ok":true,"result":[{"name":"render","description":"d","inputSchema":{"type":"object"}}]})" "\n";
  }
  return R"({"ok":true,"result":{"from":")" + id + R"("}})" "\n";
}

// Instance A is held (its bridge answers nothing) with a call of ours under way: a call to B
// completes while A is still held, listings answer from what A told before, and the call to A
// ends with the "not answering" error at its deadline. A descriptor whose listener never answered
// is named when a call names an id nobody answered for.
TEST(Instances, AHeldInstanceHoldsOnlyItsOwnCalls) {
  std::atomic<bool> hold{false};
  FakeBridge a([&](const std::string&, const std::string& r) { return bridge_answer("aaaaaaaa", r, hold); });
  FakeBridge b([&](const std::string&, const std::string& r) { return bridge_answer("bbbbbbbb", r, false); });
  FakeBridge silent([&](const std::string&, const std::string&) { return std::optional<std::string>("hang"); });
  Folder folder("held");
  const std::string self = std::to_string(::getpid());
  folder.write(self + "-aaaaaaaa.json", descriptor(a.port()));
  folder.write(self + "-bbbbbbbb.json", descriptor(b.port()));
  folder.write(self + "-0000000c.json", descriptor(silent.port()));
  // Never freed: the broker's instance watcher is a detached thread that keeps using it.
  auto& instances = *new mcp::FolderInstances({folder.path.string()}, {1s, 1s, 3s});
  PipedBroker broker(instances);

  broker.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  const std::string tools = json::to_text(broker.next());
  EXPECT_NE(tools.find(R"("name":"render")"), std::string::npos) << tools;

  hold = true;
  broker.send(call_line(2, "aaaaaaaa"));
  while (a.hanging.load() == 0) std::this_thread::sleep_for(5ms);
  broker.send(call_line(3, "bbbbbbbb"));
  json::Value reply = broker.next();
  ASSERT_EQ(id_of(reply), "3") << json::to_text(reply);
  EXPECT_EQ(text_of(reply), "{\n  \"from\": \"bbbbbbbb\"\n}");
  EXPECT_EQ(a.hanging.load(), 1);

  // Listings while A is held: as before, A from what it last answered.
  broker.send(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"list_instances"}})");
  broker.send(call_line(5, "cccccccc"));
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 3; ++i) {
    reply = broker.next();
    texts[id_of(reply)] = text_of(reply);
  }
  EXPECT_NE(texts["4"].find("\"aaaaaaaa\""), std::string::npos) << texts["4"];
  EXPECT_NE(texts["4"].find("\"bbbbbbbb\""), std::string::npos) << texts["4"];
  EXPECT_EQ(texts["5"], "instance cccccccc did not answer: it is none of those that answered the listing, and "
                        "these are not answering: " + self + "-0000000c.json (bridge exchange timed out after 1 s). "
                        "Answering: Naaaaaaaa (synth) [aaaaaaaa], Nbbbbbbbb (synth) [bbbbbbbb]")
      << texts["5"];
  EXPECT_EQ(texts["2"],
            "instance aaaaaaaa is not answering (bridge exchange timed out after 3 s); its process may be frozen, or "
            "its descriptor left behind");
}

// An instance that left the process it was seen in and came back in another is followed there.
TEST(Instances, ACallFollowsAnInstanceThatMoved) {
  std::atomic<bool> moved{false};
  FakeBridge first([&](const std::string&, const std::string& r) -> std::optional<std::string> {
    if (!moved) return bridge_answer("aaaaaaaa", r, false);
    if (r.find("list_instances") != std::string::npos) return std::string(R"({"ok":true,"result":[]})" "\n");
    return std::string(R"({"ok":false,"error":"no such instance aaaaaaaa in this process"})" "\n");
  });
  FakeBridge second([&](const std::string&, const std::string& r) -> std::optional<std::string> {
    if (!moved && r.find("list_instances") != std::string::npos) return std::string(R"({"ok":true,"result":[]})" "\n");
    return bridge_answer("aaaaaaaa", r, false);
  });
  Folder folder("moved");
  const std::string self = std::to_string(::getpid());
  const std::string before = folder.write(self + "-00000001.json", descriptor(first.port()));
  folder.write(self + "-00000002.json", descriptor(second.port()));
  mcp::FolderInstances instances({folder.path.string()}, {1s, 1s, 1s});
  ASSERT_EQ(instances.list_live_instances().size(), 1u);
  EXPECT_EQ(instances.known_descriptor("aaaaaaaa"), before);
  moved = true;
  auto answer = instances.forward_tool_call(before, "aaaaaaaa", "render", json::Value(json::Object{}));
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::to_text(*answer), R"({"from":"aaaaaaaa"})");
  EXPECT_EQ(second.last_request, R"({"op":"call","instance":"aaaaaaaa","name":"render","arguments":{}})");
  EXPECT_EQ(instances.known_descriptor("aaaaaaaa"), (folder.path / (self + "-00000002.json")).string());
}

// A process that only sleeps, to be stopped: a descriptor named by its pid is a stopped
// instance process to the broker.
struct Sleeper {
  pid_t pid = ::fork();
  Sleeper() {
    if (pid == 0) {
      for (;;) ::pause();
    }
  }
  void stop() const {
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Until the stop shows, so that nothing hangs on when it lands.
    while (!mcp::process_stopped(static_cast<std::uint32_t>(pid))) std::this_thread::sleep_for(5ms);
  }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Sleeper() { end(); }
};

// With the bridge's own waits (300 s for a call, 2 s for a listing): after A's process is stopped,
// listings do not ask it and name it stopped, a call naming A (its route known) ends at the first
// looks at its process with that text, sent nothing, and B, tools/list and the listing are served
// meanwhile. Once the process has ended its descriptor is no route.
TEST(Instances, AStoppedProcessIsNamedAtOnce) {
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid, 0);
  std::atomic<bool> stopped{false};
  FakeBridge a([&](const std::string&, const std::string& r) { return bridge_answer("aaaaaaaa", r, stopped); });
  FakeBridge b([&](const std::string&, const std::string& r) { return bridge_answer("bbbbbbbb", r, false); });
  Folder folder("stopped");
  const std::string pid = std::to_string(sleeper.pid);
  const std::string a_path = folder.write(pid + "-aaaaaaaa.json", descriptor(a.port()));
  folder.write(std::to_string(::getpid()) + "-bbbbbbbb.json", descriptor(b.port()));
  static_assert(mcp::BridgeTimeouts{}.call == 300s && mcp::BridgeTimeouts{}.listing == 2s);
  // Never freed: the broker's instance watcher is a detached thread that keeps using it.
  auto& instances = *new mcp::FolderInstances({folder.path.string()}, mcp::BridgeTimeouts{});
  PipedBroker broker(instances);
  broker.send(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})");
  ASSERT_NE(json::to_text(broker.next()).find(R"("name":"render")"), std::string::npos);

  sleeper.stop();
  stopped = true;
  const int asked = a.connections.load();
  broker.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_instances"}})");
  json::Value reply = broker.next(30s);
  ASSERT_EQ(id_of(reply), "2") << json::to_text(reply);
  EXPECT_EQ(text_of(reply).find("aaaaaaaa"), std::string::npos) << text_of(reply);
  EXPECT_NE(text_of(reply).find("bbbbbbbb"), std::string::npos) << text_of(reply);
  const auto survey = instances.survey_instances();
  ASSERT_EQ(survey.quiet.size(), 1u);
  EXPECT_EQ(survey.quiet[0].reason, "its process " + pid + " is stopped");
  EXPECT_EQ(a.connections.load(), asked);

  const auto start = std::chrono::steady_clock::now();
  broker.send(call_line(3, "aaaaaaaa"));
  broker.send(call_line(4, "bbbbbbbb"));
  broker.send(R"({"jsonrpc":"2.0","id":5,"method":"tools/list"})");
  std::map<std::string, std::string> texts;
  for (int i = 0; i < 3; ++i) {
    reply = broker.next(30s);
    if (id_of(reply) == "3") {
      EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
      texts["3"] = text_of(reply);
    } else if (id_of(reply) == "4") {
      texts["4"] = text_of(reply);
    } else {
      texts[id_of(reply)] = json::to_text(reply);
    }
  }
  EXPECT_EQ(texts["3"], "instance aaaaaaaa is not answering: its process " + pid +
                            " is stopped; the call was not sent, so nothing was done");
  EXPECT_EQ(texts["4"], "{\n  \"from\": \"bbbbbbbb\"\n}");
  EXPECT_NE(texts["5"].find(R"("name":"render")"), std::string::npos) << texts["5"];
  EXPECT_EQ(a.connections.load(), asked);

  EXPECT_EQ(instances.known_descriptor("aaaaaaaa"), a_path);
  sleeper.end();
  EXPECT_FALSE(instances.known_descriptor("aaaaaaaa"));
}

// A call sent to a bridge server that stops before it reads it (its thread held at the accept,
// its descriptor naming a process that the test stops): the broker gives up at its looks with
// the may-still-run text and withdraws the call, and once the process goes on the call never
// runs, while the next call does.
TEST(Instances, ACallGivenUpOnAfterItWasSentNeverRuns) {
  Sleeper sleeper;
  ASSERT_GT(sleeper.pid, 0);
  Folder folder("withdrawn");
  test_support::HoldGate gate;
  std::mutex mutex;
  std::vector<std::string> ran;
  mcp_bridge::ServerSettings settings;
  settings.descriptor_path = (folder.path / (std::to_string(sleeper.pid) + "-00000001.json")).string();
  settings.on_accept = [&] { gate.pass(); };
  auto server = mcp_bridge::serve_with_handler(
      [&](const mcp_bridge::BridgeRequest& r) {
        if (const auto* call = std::get_if<mcp_bridge::BridgeRequest::Call>(&r.op)) {
          std::lock_guard lock(mutex);
          ran.push_back(call->name);
        }
        return mcp_bridge::ok_reply(json::Value(json::Object{}));
      },
      settings);
  ASSERT_TRUE(server && server->wait_until_settled(5s));
  mcp::FolderInstances instances({folder.path.string()}, {5s, 5s, 300s});

  gate.arm();
  std::expected<json::Value, std::string> answer;
  std::thread caller(
      [&] { answer = instances.forward_tool_call(settings.descriptor_path, "aaaaaaaa", "render", json::Value(json::Object{})); });
  gate.wait_holding();
  sleeper.stop();
  caller.join();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "instance aaaaaaaa is not answering: its process " + std::to_string(sleeper.pid) +
                                " is stopped; the call had been sent and may still run when the process resumes");
  gate.release();
  ASSERT_EQ(::kill(sleeper.pid, SIGCONT), 0);
  while (mcp::process_stopped(static_cast<std::uint32_t>(sleeper.pid))) std::this_thread::sleep_for(5ms);
  // The server takes connections in order: once the next call is answered, the first was dealt with.
  ASSERT_TRUE(instances.forward_tool_call(settings.descriptor_path, "aaaaaaaa", "echo", json::Value(json::Object{})));
  std::lock_guard lock(mutex);
  EXPECT_EQ(ran, std::vector<std::string>{"echo"});
  server->stop();
}

// Only folders and descriptors of this user's own are read: a folder others may write to (the
// temporary folder's, planted by another account) and, when the test can make them, a folder
// or a descriptor of another user are skipped, as is a descriptor that is a symbolic link, each
// named once on standard error; the user's own folder is read, and so is a folder whose modes are
// made up (the Windows drive) when its owner is the user.
TEST(Instances, OnlyTheUsersOwnFoldersAndDescriptorsAreRead) {
  // Each descriptor's token is the instance id its bridge reports.
  FakeBridge bridge([&](const std::string& token, const std::string& r) -> std::optional<std::string> {
    if (r.find("list_instances") == std::string::npos) return std::nullopt;
    return R"({"ok":true,"result":[{"id":")" + token + R"(","name":"N","family":"synth","summary":"s","touched":1}]})" "\n";
  });
  const bool root = ::geteuid() == 0;
  const std::string self = std::to_string(::getpid());
  Folder own("own");
  Folder planted("planted");
  Folder windows("windows");
  Folder foreign("foreign");
  Folder elsewhere("elsewhere");
  for (const Folder* f : {&planted, &windows}) fs::permissions(f->path, fs::perms::all, fs::perm_options::replace);
  own.write(self + "-00000001.json", descriptor(bridge.port(), "own00001"));
  const std::string linked = (own.path / (self + "-00000002.json")).string();
  fs::create_symlink(elsewhere.write(self + "-00000002.json", descriptor(bridge.port(), "link0002")), linked);
  const std::string other_owned = own.write(self + "-00000003.json", descriptor(bridge.port(), "user0003"));
  const std::string planted_one = planted.write(self + "-00000004.json", descriptor(bridge.port(), "plnt0004"));
  windows.write(self + "-00000005.json", descriptor(bridge.port(), "wind0005"));
  // Another user's files only where the test can give them away.
  if (root) {
    foreign.write(self + "-00000006.json", descriptor(bridge.port(), "frgn0006"));
    ASSERT_EQ(::chown(other_owned.c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chown(foreign.path.c_str(), 65534, 65534), 0);
  } else {
    fs::remove(other_owned);
  }
  mcp::FolderInstances instances({planted.path.string(), own.path.string(), mcp::InstanceFolder(windows.path.string(), false),
                                  foreign.path.string()},
                                 {1s, 2s, 2s});
  testing::internal::CaptureStderr();
  const auto live = instances.list_live_instances();
  const std::string said = testing::internal::GetCapturedStderr();
  std::vector<std::string> ids;
  for (const mcp::LiveInstance& l : live) ids.push_back(l.meta.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"own00001", "wind0005"}));
  std::string want = "kivel-mcp: " + planted.path.string() +
                     " may be written by other users (mode 777); its instances are not read\n"
                     "kivel-mcp: " + linked + " is a symbolic link; the descriptor is not used\n";
  if (root) {
    want += "kivel-mcp: " + other_owned + " belongs to another user; the descriptor is not used\n"
            "kivel-mcp: " + foreign.path.string() + " belongs to another user; its instances are not read\n";
  }
  EXPECT_EQ(said, want);
  // Named once; the watcher's scan sees the same descriptors; nothing skipped was removed.
  testing::internal::CaptureStderr();
  EXPECT_EQ(instances.list_live_instances().size(), 2u);
  EXPECT_EQ(instances.scan_instance_descriptors(),
            (std::set<std::string>{self + "-00000001.json", self + "-00000005.json"}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(fs::is_symlink(linked) && fs::exists(planted_one));
  // A route to the linked descriptor is refused by the reader too.
  EXPECT_EQ(mcp::bridge_send(linked, list_request(), 1s, 1s).text, "Too many levels of symbolic links (os error 40)");
}

// A crash left the descriptor of instance A's process behind, its pid now another program's, and
// A came back under its id in a new process: a call down the old route, refused, reset or closed
// on its token there, drops the route and follows A; the old descriptor stays, its pid alive.
TEST(Instances, ACallHealsARouteToAReusedPid) {
  const std::string self = std::to_string(::getpid());
  for (const std::string failure : {"refused", "reset", "token"}) {
    SCOPED_TRACE(failure);
    std::atomic<bool> crashed{false};
    auto old_process = std::make_unique<FakeBridge>([&](const std::string&, const std::string& r) -> std::optional<std::string> {
      if (!crashed) return bridge_answer("aaaaaaaa", r, false);
      if (failure == "reset") return std::string("reset");
      return std::nullopt;
    });
    FakeBridge new_process([&](const std::string&, const std::string& r) -> std::optional<std::string> {
      if (!crashed) return std::string(R"({"ok":true,"result":[]})" "\n");
      return bridge_answer("aaaaaaaa", r, false);
    });
    Folder folder("reused");
    const std::string stale = folder.write(self + "-00000001.json", descriptor(old_process->port()));
    mcp::FolderInstances instances({folder.path.string()}, {1s, 1s, 1s});
    ASSERT_EQ(instances.list_live_instances().size(), 1u);
    crashed = true;
    if (failure == "refused") old_process.reset();
    if (failure == "token") folder.write(self + "-00000001.json", descriptor(old_process->port(), "another"));
    const std::string fresh = folder.write(self + "-00000002.json", descriptor(new_process.port()));
    const auto route = instances.known_descriptor("aaaaaaaa");
    ASSERT_EQ(route, stale);
    auto answer = instances.forward_tool_call(*route, "aaaaaaaa", "render", json::Value(json::Object{}));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(json::to_text(*answer), R"({"from":"aaaaaaaa"})");
    EXPECT_EQ(instances.known_descriptor("aaaaaaaa"), fresh);
    EXPECT_TRUE(fs::exists(stale));
  }
}

// An instance added and removed 100 times in one process, each time under a new id, its tools
// listed and a call made to it: the per-id caches end with what the last listing named, and with
// nothing once the process's descriptor is gone.
TEST(Instances, CachesHoldOnlyWhatTheLastListingNamed) {
  std::mutex mutex;
  std::string hosted;  // empty while the instance is removed
  FakeBridge bridge([&](const std::string&, const std::string& r) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    if (!hosted.empty()) return bridge_answer(hosted, r, false);
    if (r.find("list_instances") != std::string::npos) return std::string(R"({"ok":true,"result":[]})" "\n");
    return std::string(R"({"ok":false,"error":"no such instance"})" "\n");
  });
  Folder folder("cycles");
  const std::string path = folder.write(std::to_string(::getpid()) + "-00000001.json", descriptor(bridge.port()));
  mcp::FolderInstances instances({folder.path.string()}, {1s, 1s, 1s});
  mcp::RecentUse recent;
  const mcp::Services services{&instances, nullptr, &recent};
  const auto host = [&](std::string id) {
    std::lock_guard lock(mutex);
    hosted = std::move(id);
  };
  const auto run = [&](const std::string& method, const std::string& params) {
    const json::Value p = *json::parse(params);
    return mcp::dispatch_method(services, method, &p);
  };
  for (int cycle = 0; cycle < 100; ++cycle) {
    const std::string id = fmt::format("{:08x}", cycle);
    host(id);
    ASSERT_TRUE(run("tools/list", "{}"));
    auto called = run("tools/call", R"({"name":"render","arguments":{"instance":")" + id + R"("}})");
    ASSERT_TRUE(called && !called->if_object()->find("isError")) << json::to_text(*called);
    host("");
    ASSERT_TRUE(run("tools/list", "{}"));
  }
  host("last0000");
  auto called = run("tools/call", R"({"name":"render"})");
  ASSERT_TRUE(called && !called->if_object()->find("isError")) << json::to_text(*called);
  const auto others = [](const std::vector<std::string>& ids) {
    return std::count_if(ids.begin(), ids.end(), [](const std::string& id) { return id != "last0000"; });
  };
  EXPECT_EQ(others(instances.cached_ids()), 0);
  EXPECT_EQ(others(recent.noted_ids()), 0);
  EXPECT_EQ(recent.noted_ids(), std::vector<std::string>{"last0000"});

  fs::remove(path);
  EXPECT_TRUE(instances.list_live_instances().empty());
  EXPECT_TRUE(instances.cached_ids().empty());
}

}  // namespace
