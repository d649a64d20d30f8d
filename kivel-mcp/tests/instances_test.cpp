#include "kivel/mcp/instances.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

using namespace kivel;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback server that answers each connection with `reply(token line, request line)`; an
// empty optional closes without a byte, "hang" keeps the connection open.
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

private:
  void run() {
    while (!stop_) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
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
        while (!stop_) std::this_thread::sleep_for(10ms);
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

}  // namespace
