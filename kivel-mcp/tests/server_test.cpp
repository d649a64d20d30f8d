#include "kivel/mcp/server.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using namespace kivel;

struct BrokerRun {
  std::string out;
  int status = -1;
};

// Runs the broker with the given standard input, HOME in a fresh folder, and closes its input
// once `lines` lines came back (or after 10 s).
BrokerRun run_broker(const std::string& input, const std::string& home, int lines) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    ::setenv("HOME", home.c_str(), 1);
    ::execl(KIVEL_MCP_BINARY, KIVEL_MCP_BINARY, nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  EXPECT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  BrokerRun r;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::count(r.out.begin(), r.out.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(in[1]);
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string temp_home(const char* name) {
  const auto dir = std::filesystem::temp_directory_path() / (std::string("kivel_mcp_server_") + name + "_" +
                                                            std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  return dir.string();
}

TEST(Server, LineForLine) {
  const std::string input =
      "\n   \n"
      "hello\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "[1,2]\n7\n"
      "\xff\xfe\n"
      "{\"id\":\"a\",\"method\":5}\r\n";
  const BrokerRun r = run_broker(input + "{\"id\":null,\"method\":\"ping\"}\n", temp_home("lines"), 2);
  EXPECT_EQ(r.status, 0);
  // Two workers answer in whichever order they finish.
  const std::string ping = "{\"id\":null,\"jsonrpc\":\"2.0\",\"result\":{}}\n";
  const std::string unknown =
      "{\"error\":{\"code\":-32601,\"message\":\"method not found: \"},\"id\":\"a\",\"jsonrpc\":\"2.0\"}\n";
  EXPECT_TRUE(r.out == ping + unknown || r.out == unknown + ping) << r.out;
}

TEST(Server, ToolsListWithNoInstanceListsStatus) {
  const BrokerRun r = run_broker("{\"id\":1,\"method\":\"tools/list\"}\n", temp_home("list"), 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"name\":\"kivel_status\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("list_instances"), std::string::npos);
}

TEST(LineReader, BoundsCarriageReturnsAndLastLine) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const std::string input = "ab\r\n" + std::string(40, 'x') + "\nshort\r\r\nlast";
  ASSERT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  ::close(p[1]);
  mcp::LineReader reader(p[0], 16);
  std::string line;
  using S = mcp::LineReader::Status;
  EXPECT_EQ(reader.next(line), S::line);
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(reader.next(line), S::too_long);
  EXPECT_EQ(reader.next(line), S::line);
  EXPECT_EQ(line, "short\r");
  EXPECT_EQ(reader.next(line), S::line);
  EXPECT_EQ(line, "last");
  EXPECT_EQ(reader.next(line), S::end);
  ::close(p[0]);
}

TEST(Server, RequestLines) {
  EXPECT_FALSE(mcp::read_request_line("").job);
  EXPECT_FALSE(mcp::read_request_line("\u3000 ").non_json);
  EXPECT_TRUE(mcp::read_request_line("{\"id\":1} x").non_json);
  auto v = mcp::read_request_line("{\"id\":[1],\"method\":\"m\",\"params\":null}");
  ASSERT_TRUE(v.job);
  EXPECT_EQ(v.job->method, "m");
  ASSERT_TRUE(v.job->params);
  EXPECT_TRUE(v.job->params->is_null());
  EXPECT_FALSE(mcp::read_request_line("{\"id\":1}").job->params);
}

}  // namespace
