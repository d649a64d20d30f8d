/*
 * Tests the stdio MCP broker both as a child process fed through pipes and through its parts
 * called directly: the line reader, the verdict on a request line, reply bounding, the lanes per
 * instance and the shared output. For the process tests, run_broker writes the input, gathers
 * reply lines and closes the input to make the broker exit, while FakeInstance serves an instance
 * from this process that the broker finds through a descriptor under the same HOME. Replies may
 * come in any order, so tests sort them, pick them by id or hold a call on a gate.
 */
#include "kivel/mcp/server.hpp"

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/test_support/temp_dir.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {

using namespace kivel;

struct BrokerRun {
  std::string out;
  // Stays -1 when the broker did not exit by itself, for example when a signal ended it; 127 means
  // that it could not be started.
  int status = -1;
};

// Runs the broker with the given standard input, HOME in a fresh folder, and closes its input
// once `lines` lines came back (or after 30 s). `between` runs after the input is written, or
// once `between_after` lines came back.
BrokerRun run_broker(const std::string& input, const std::string& home, int lines,
                     const std::function<void()>& between = {}, int between_after = 0) {
  int in[2];
  int out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  // The child closes its copy of the input's write end; otherwise it would hold its own standard
  // input open and never see the end of it. HOME is changed in the child alone, and exit code 127
  // marks a failed exec.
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
  if (between && between_after == 0) between();
  BrokerRun r;
  char buf[4096];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::count(r.out.begin(), r.out.end(), '\n') < lines && std::chrono::steady_clock::now() < deadline) {
    pollfd p{out[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<std::size_t>(n));
    // Checked after each read, by which time more lines than asked for may have come. Setting
    // between_after to zero makes the callback run once.
    if (between && between_after > 0 && std::count(r.out.begin(), r.out.end(), '\n') >= between_after) {
      between();
      between_after = 0;
    }
  }
  ::close(in[1]);
  // With its input closed the broker exits, which ends this loop. Lines past the requested count
  // are gathered too, so a surplus reply fails the tests that compare the whole output.
  for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<std::size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}


// Text after the last newline is dropped, so a reply cut short does not count as a line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(text.substr(start, nl - start));
  }
  return out;
}

// Every line that is not a notification or blank gets one answer, in whichever order the workers
// finish; the loop goes on past each of them.
TEST(Server, LineForLine) {
  const std::string input =
      "\n   \n"
      "hello\n"
      "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n"
      "[1,2]\n7\n"
      "\xff\xfe\n"
      "{\"id\":\"a\",\"method\":5}\r\n";
  const test_support::TempDir home("kivel_mcp_server_lines");  // the broker's HOME, removed at the end
  // Six answers are awaited: for hello, the array, the 7, the bytes that are not UTF-8, the
  // numeric method and the ping, whose null id still counts as an id. The blank lines and the
  // notification add none.
  const BrokerRun r = run_broker(input + "{\"id\":null,\"method\":\"ping\"}\n", home.path.string(), 6);
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines = lines_of(r.out);
  std::sort(lines.begin(), lines.end());
  const std::string invalid = R"({"error":{"code":-32600,"message":"Invalid Request: not a JSON-RPC request object"},"id":null,"jsonrpc":"2.0"})";
  EXPECT_EQ(lines, (std::vector<std::string>{
                       invalid, invalid,
                       R"({"error":{"code":-32600,"message":"Invalid Request: the method must be a string"},"id":"a","jsonrpc":"2.0"})",
                       R"({"error":{"code":-32700,"message":"Parse error: expected value at line 1 column 1"},"id":null,"jsonrpc":"2.0"})",
                       R"({"error":{"code":-32700,"message":"Parse error: the line is not valid UTF-8"},"id":null,"jsonrpc":"2.0"})",
                       R"({"id":null,"jsonrpc":"2.0","result":{}})"}))
      << r.out;
}

TEST(Server, ToolsListWithNoInstanceListsStatus) {
  const test_support::TempDir home("kivel_mcp_server_list");  // the broker's HOME, removed at the end
  const BrokerRun r = run_broker("{\"id\":1,\"method\":\"tools/list\"}\n", home.path.string(), 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\"name\":\"kivel_status\""), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("list_instances"), std::string::npos);
}

TEST(LineReader, BoundsCarriageReturnsAndLastLine) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // With the bound of 16 the reader gives ab, refuses the 40 bytes yet goes on after them, takes
  // one carriage return off short so that the other stays, and gives last although no newline ends
  // it. The text is far smaller than a pipe's capacity, so it can be written before anything reads
  // it.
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

// The error code and the start of the message of the answer to each unreadable line.
TEST(Server, UnreadableLinesGetErrorReplies) {
  // The 128th bracket is one past the 127 levels the reader takes, hence column 128 in the
  // message.
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  // 10 << 20 is 10485760 characters, and the two quotes make the 10485762 bytes in the message.
  const std::string long_id = "{\"id\":\"" + std::string(10 << 20, 'i') + "\",\"method\":\"ping\"}";
  const struct {
    std::string line;
    std::int64_t code;
    std::string message;
  } cases[] = {
      {deep, -32700, "Parse error: recursion limit exceeded at line 1 column 128"},
      {"{\"id\":1e400,\"method\":\"ping\"}", -32700, "Parse error: number out of range"},
      {"{\"id\":1,\"method\":\"pi", -32700, "Parse error: EOF while parsing a string"},
      {"{\"id\":1} x", -32700, "Parse error: trailing characters"},
      {"{}", -32600, "Invalid Request: not a JSON-RPC request object"},
      {"{\"method\":7}", -32600, "Invalid Request: not a JSON-RPC request object"},
      {long_id, -32600, "Invalid Request: the id is 10485762 bytes of JSON, over the limit of 4096 bytes"},
  };
  for (const auto& c : cases) {
    const mcp::LineVerdict v = mcp::read_request_line(c.line);
    EXPECT_FALSE(v.job);
    ASSERT_TRUE(v.reply) << c.message;
    const json::Object& o = *v.reply->if_object();
    // The id is null even where the line began with a readable one, as in the case with trailing
    // text, because the line as a whole did not read. The huge id did read but is too long to send
    // back.
    EXPECT_TRUE(o.find("id")->is_null());
    const json::Object& error = *o.find("error")->if_object();
    EXPECT_EQ(*error.find("code")->if_int(), c.code) << c.message;
    EXPECT_TRUE(error.find("message")->if_string()->starts_with(c.message)) << *error.find("message")->if_string();
  }
  EXPECT_EQ(json::to_text(mcp::too_long_line_reply(73400321, 67108864)),
            R"({"error":{"code":-32700,"message":"Parse error: the line is 73400321 bytes, over the limit of 67108864 bytes; )"
            R"(it was skipped"},"id":null,"jsonrpc":"2.0"})");
}

TEST(Server, RepliesOverTheBoundBecomeErrorsNamingTheSize) {
  const json::Value id(7);
  json::Value small = mcp::tool_text_result("fine");
  EXPECT_EQ(mcp::bounded_response_text(id, small.clone(), 1000),
            R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"fine","type":"text"}]}})");
  json::Object audio;
  audio.insert("_mcp_audio", json::Value(json::Array{json::Value(std::string(3000, 'A'))}));
  // 3000 characters of audio and 125 bytes around them make 3125, over the bound of 1000. The
  // refusal goes out as a tool result with isError rather than as a protocol error, and its advice
  // is about audio; the oversized text result below gets different advice.
  const std::string over = mcp::bounded_response_text(id, mcp::tool_result_content(json::Value(std::move(audio))), 1000);
  EXPECT_EQ(over, R"({"id":7,"jsonrpc":"2.0","result":{"content":[{"text":"the reply is 3125 bytes (0.0 MiB), over the limit )"
                  R"(of 1000 bytes (0.0 MiB); ask for `format: \"flac\"` or a shorter render","type":"text"}],"isError":true}})");
  EXPECT_NE(mcp::bounded_response_text(id, mcp::tool_text_result(std::string(3000, 't')), 1000)
                .find("; ask for less at once (graph_inspect with `sample_data: false` leaves embedded sample audio out)"),
            std::string::npos);
  using Outcome = std::expected<json::Value, mcp::MethodError>;
  // An outcome that is not a tool result, be it an oversized error or a plain string, becomes a
  // -32603 error. The prefix 30 fits both sizes, as each is 3000 characters plus an envelope of
  // less than 100 bytes.
  for (int i = 0; i < 2; ++i) {
    Outcome outcome = i == 0 ? Outcome(std::unexpected(mcp::MethodError{-32601, std::string(3000, 'm')}))
                             : Outcome(json::Value(std::string(3000, 'l')));
    const std::string error = mcp::bounded_response_text(id, std::move(outcome), 1000);
    EXPECT_TRUE(error.starts_with(R"({"error":{"code":-32603,"message":"the reply is 30)")) << error;
  }
}

TEST(Server, RequestLines) {
  EXPECT_FALSE(mcp::read_request_line("").job);
  // U+3000 is a space outside ASCII. A line of such spaces counts as blank, so it is neither
  // marked as non-JSON nor answered.
  EXPECT_FALSE(mcp::read_request_line("\u3000 ").non_json);
  EXPECT_FALSE(mcp::read_request_line("\u3000 ").reply);
  EXPECT_FALSE(mcp::read_request_line(R"({"method":"notifications/cancelled"})").reply);
  EXPECT_TRUE(mcp::read_request_line("{\"id\":1} x").non_json);
  auto v = mcp::read_request_line("{\"id\":\"x\",\"method\":\"m\",\"params\":null}");
  ASSERT_TRUE(v.job);
  EXPECT_EQ(v.job->method, "m");
  // A null params is kept apart from a missing one: the first gives a value that is null, the
  // second gives no value.
  ASSERT_TRUE(v.job->params);
  EXPECT_TRUE(v.job->params->is_null());
  EXPECT_FALSE(mcp::read_request_line("{\"id\":1,\"method\":\"m\"}").job->params);
  EXPECT_TRUE(mcp::read_request_line("{\"id\":1,\"method\":\"m\",\"jsonrpc\":\"2.0\"}").job);
}

// Every request that is JSON gets its id back; the envelope alone is read when the rest nests past
// the reader's bound, and that bound holds for every member.
TEST(Server, EnvelopeErrorsCarryTheId) {
  // Builds a balanced nest of arrays: 200 levels pass the bound of 127, while 120 inside an object
  // stay within it.
  const auto deep = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  // A nest past the bound gives -32602 in params and -32600 in another member, both under the
  // request's id. In the id itself it leaves null, as there is no id to return.
  struct Case {
    std::string line;
    std::string reply;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":56})", R"({"error":{"code":-32600,"message":"Invalid Request: the method is missing"},"id":56,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"s","method":5})",
       R"({"error":{"code":-32600,"message":"Invalid Request: the method must be a string"},"id":"s","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"1.0","id":3,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: `jsonrpc` must be \"2.0\""},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":2,"id":null,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: `jsonrpc` must be \"2.0\""},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":{"a":1},"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: the id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":true,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: the id must be a string, a number or null"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"e","arguments":{"x":)" + deep(200) + "}}}",
       R"({"error":{"code":-32602,"message":"Invalid params: the params are nested deeper than 127 levels"},"id":7,"jsonrpc":"2.0"})"},
      {" {\"extra\" : " + deep(130) + " , \"id\" : \"d\" , \"method\" : \"ping\" } ",
       R"({"error":{"code":-32600,"message":"Invalid Request: `extra` is nested deeper than 127 levels"},"id":"d","jsonrpc":"2.0"})"},
      {R"({"id":)" + deep(200) + R"(,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: the id is nested deeper than 127 levels"},"id":null,"jsonrpc":"2.0"})"},
      // Not an object, or not JSON around the deep part: a parse error as before.
      {deep(200), R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 128"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"params":)" + deep(200) + R"(,"method":"ping",})",
       R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 144"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":1,"params":[)" + deep(200) + R"(}})",
       R"({"error":{"code":-32700,"message":"Parse error: recursion limit exceeded at line 1 column 144"},"id":null,"jsonrpc":"2.0"})"},
  };
  // Column 144 in the last two cases comes from the 17 characters before the nest. The enclosing
  // object is level 1, so the 127th bracket would open level 128, at 17 + 127 = 144.
  for (const Case& c : cases) {
    const mcp::LineVerdict v = mcp::read_request_line(c.line);
    EXPECT_FALSE(v.job) << c.line;
    ASSERT_TRUE(v.reply) << c.line;
    EXPECT_EQ(json::to_text(*v.reply), c.reply) << c.line.substr(0, 80);
  }
  // A deep notification is still a notification: nothing to answer.
  EXPECT_FALSE(mcp::read_request_line(R"({"method":"notifications/x","params":)" + deep(200) + "}").reply);
  // Deep but within the bound: served as usual.
  EXPECT_TRUE(mcp::read_request_line(R"({"id":1,"method":"ping","params":)" + deep(120) + "}").job);
}

// A numeric id comes back with the digits the request wrote, also past a double's precision; a
// request whose arguments hold a number or an escape that does not read is refused under its id.
TEST(Server, IdsComeBackAsTheyWereWritten) {
  // Two characters and 5000 digits make the 5002 bytes the refusal names. The id is too long to be
  // served but still comes back digit for digit.
  const std::string long_number = "1." + std::string(5000, '3');
  // Where the id is repeated the last one counts, so 1.0 is returned and not -1.50E+2.
  // 18446744073709551615 is the largest unsigned 64-bit number, and the 30-digit id lies beyond
  // it.
  struct Case {
    std::string line;
    std::string reply;  // with a job: the text of its empty result
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"method":"ping"})",
       R"({"id":123456789012345678901234567890,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":-1.50E+2,"method":"ping","id":1.0})", R"({"id":1.0,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":18446744073709551615,"method":"ping"})", R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"1.0","id":-0,"method":"x"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: `jsonrpc` must be \"2.0\""},"id":-0,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"echo","arguments":{"x":1e400}}})",
       R"({"error":{"code":-32700,"message":"Parse error: number out of range at line 1 column 94"},"id":"c","jsonrpc":"2.0"})"},
      {R"({"method":"tools/call","params":{"name":"echo","arguments":{"s":"\ud800"}},"id":98765432109876543210})",
       R"({"error":{"code":-32700,"message":"Parse error: unexpected end of hex escape at line 1 column 72"},)"
       R"("id":98765432109876543210,"jsonrpc":"2.0"})"},
      {R"({"id":7,"params":{"s":"\x"},"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error: invalid escape at line 1 column 25"},"id":7,"jsonrpc":"2.0"})"},
      // The id itself does not read, or the envelope around it does not: no id to answer under.
      {R"({"id":1e400,"method":"ping"})",
       R"({"error":{"code":-32700,"message":"Parse error: number out of range at line 1 column 11"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":2,"params":{"x":1e400},"method":"ping")",
       R"({"error":{"code":-32700,"message":"Parse error: number out of range at line 1 column 27"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":)" + long_number + R"(,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"Invalid Request: the id is 5002 bytes of JSON, over the limit of 4096 bytes"},)"
       R"("id":)" + long_number + R"(,"jsonrpc":"2.0"})"},
  };
  for (const Case& c : cases) {
    const mcp::LineVerdict v = mcp::read_request_line(c.line);
    std::string text;
    if (v.job) {
      // The id as written travels beside the parsed value, in id_text for a job and in
      // reply_id_text for a refusal. It has to be handed on to the writer, or digits could be lost
      // to rounding. If there is neither a job nor a reply, the text stays empty and the
      // comparison fails.
      text = mcp::bounded_response_text(v.job->id, json::Value(json::Object{}), 1 << 20, v.job->id_text);
    } else if (v.reply) {
      text = mcp::response_text(*v.reply, v.reply_id_text);
    }
    EXPECT_EQ(text, c.reply) << c.line.substr(0, 80);
  }
}

// A line that a count or size bound refuses is answered under its id where that id was read
// whole: a params member of more values than the reader takes (before or after the id), an id
// longer than the one served. An id that itself breaks the bound is answered under null, as is
// one that no reply could carry (the 10 MiB id above).
TEST(Server, BoundRefusalsCarryTheId) {
  // Five million zeros with their commas and brackets take 10000001 bytes; the refusal is about
  // the number of values, not the bytes.
  std::string values = "[0";
  for (int i = 1; i < 5'000'000; ++i) values += ",0";
  values += "]";
  // 1 << 20 is 1048576 characters, and the quotes make 1048578. That is over the 4096 served but,
  // unlike the 10 MiB id, short enough to be returned.
  const std::string mib_id = "\"" + std::string(1 << 20, 'i') + "\"";
  const struct {
    std::string line;
    std::string id;
    std::int64_t code;
    std::string message;
  } cases[] = {
      {R"({"jsonrpc":"2.0","id":"big","method":"tools/call","params":{"name":"echo","arguments":{"a":)" + values + "}}}",
       R"("big")", -32700, "Parse error: too many values at line 1 column "},
      {R"({"params":{"arguments":)" + values + R"(},"method":"tools/call","id":77})", "77", -32700,
       "Parse error: too many values at line 1 column "},
      {R"({"id":)" + mib_id + R"(,"method":"ping"})", mib_id, -32600,
       "Invalid Request: the id is 1048578 bytes of JSON, over the limit of 4096 bytes"},
      {R"({"id":)" + values + R"(,"method":"ping"})", "null", -32700, "Parse error: too many values at line 1 column "},
  };
  for (const auto& c : cases) {
    const mcp::LineVerdict v = mcp::read_request_line(c.line);
    EXPECT_FALSE(v.job);
    ASSERT_TRUE(v.reply) << c.message;
    const json::Object& o = *v.reply->if_object();
    const std::string id = json::to_text(*o.find("id"));
    // Compared inside EXPECT_TRUE with a 40-character excerpt, so that a mismatch does not print a
    // megabyte of id.
    EXPECT_TRUE(id == c.id) << id.substr(0, 40) << " for " << c.message;
    const json::Object& error = *o.find("error")->if_object();
    EXPECT_EQ(*error.find("code")->if_int(), c.code) << c.message;
    EXPECT_TRUE(error.find("message")->if_string()->starts_with(c.message)) << *error.find("message")->if_string();
  }
}

// Holds the fake instance's `slow` call until the test lets it go (or 10 s pass), so that a test
// orders the replies by what it saw instead of by how long a sleep lasts.
struct SlowGate {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  // Returns when the gate is open or after 10 s, whichever comes first. The predicate lets an
  // already open gate pass at once and ignores spurious wake-ups.
  void wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
  }
  void set(bool value) {
    {
      std::lock_guard lock(mutex);
      open = value;
    }
    // Notifying after the lock is released lets a woken waiter take the mutex at once. Setting
    // false closes the gate again for a second round.
    changed.notify_all();
  }
};

// A live instance in this process, reached through a descriptor in the broker's instances folder.
struct FakeInstance {
  // The handler holds its own copy of this pointer, so the gate lasts as long as either side needs
  // it.
  std::shared_ptr<SlowGate> gate = std::make_shared<SlowGate>();
  std::unique_ptr<mcp_bridge::BridgeServer> server;
  FakeInstance(const std::string& home, const std::string& stem) {
    const auto folder = std::filesystem::path(home) / ".kivel" / "instances";
    std::filesystem::create_directories(folder);
    mcp_bridge::ServerSettings settings;
    settings.descriptor_path = (folder / (std::to_string(::getpid()) + "-" + stem + ".json")).string();
    server = mcp_bridge::serve_with_handler(
        [gate = gate](const mcp_bridge::BridgeRequest& r) -> json::Value {
          using R = mcp_bridge::BridgeRequest;
          // Both listings answer at once. What is neither ListInstances nor Tools has to be a
          // Call, as std::get throws on another alternative.
          if (std::holds_alternative<R::ListInstances>(r.op)) {
            const mcp_bridge::InstanceMeta meta{"1a2b3c4d", "Warm Pad", mcp_bridge::InstanceFamily::synth, "s", 2};
            return mcp_bridge::ok_reply(json::Value(json::Array{mcp_bridge::to_value(meta)}));
          }
          if (std::holds_alternative<R::Tools>(r.op)) {
            return mcp_bridge::ok_reply(*json::parse(R"([{"name":"slow","description":"d","inputSchema":{}}])"));
          }
          const auto& call = std::get<R::Call>(r.op);
          if (call.name == "slow") gate->wait();
          // The reply echoes the arguments as they reached the instance, which lets a test see
          // what the broker forwarded, and adds one image under _mcp_images.
          json::Object result;
          result.insert("echo", call.arguments.clone());
          result.insert("_mcp_images", json::Value(json::Array{json::Value("iVBO")}));
          return mcp_bridge::ok_reply(json::Value(std::move(result)));
        },
        settings);
    EXPECT_TRUE(server && server->wait_until_settled(std::chrono::seconds(5)));
  }
  ~FakeInstance() {
    // The gate is opened before the stop, so that a handler still held in wait can return at once
    // instead of after its 10 s.
    gate->set(true);
    if (server) server->stop();
  }
};

TEST(Server, ForwardsToALiveInstance) {
  const test_support::TempDir dir("kivel_mcp_server_live");
  const std::string home = dir.path.string();
  FakeInstance instance(home, "0000000a");
  const BrokerRun r = run_broker(
      "{\"id\":1,\"method\":\"tools/list\"}\n"
      "{\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"edit\",\"arguments\":{\"instance\":\"1a2b3c4d\",\"k\":1}}}\n",
      home, 2);
  const auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  const std::string list = lines[0].starts_with("{\"id\":1") ? lines[0] : lines[1];
  const std::string call = lines[0].starts_with("{\"id\":1") ? lines[1] : lines[0];
  EXPECT_NE(list.find("\"name\":\"list_instances\""), std::string::npos) << list;
  // The instance declared an empty schema; the broker adds an instance property to it, so that a
  // caller can choose the target.
  EXPECT_NE(list.find(R"("inputSchema":{"properties":{"instance":{"description")"), std::string::npos) << list;
  // The instance argument matches the id in the fake's metadata and is taken out before
  // forwarding, so the echo holds k alone. The _mcp_images entry leaves the text and becomes an
  // image part.
  EXPECT_EQ(call,
            R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"{\n  \"echo\": {\n    \"k\": 1\n  }\n}","type":"text"},)"
            R"({"data":"iVBO","mimeType":"image/png","type":"image"}]}})");
}

TEST(Server, FastPingPassesASlowCallAndEndOfInputDropsInFlightWork) {
  const test_support::TempDir dir("kivel_mcp_server_slow");
  const std::string home = dir.path.string();
  FakeInstance instance(home, "0000000b");
  const std::string slow = "{\"id\":1,\"method\":\"tools/call\",\"params\":{\"name\":\"slow\"}}\n";
  // The slow call is held until a first reply came back: that reply can only be the ping's.
  BrokerRun r = run_broker(slow + "{\"id\":2,\"method\":\"ping\"}\n", home, 2,
                           [&] { instance.gate->set(true); }, 1);
  auto lines = lines_of(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}");
  EXPECT_TRUE(lines[1].starts_with("{\"id\":1,")) << lines[1];

  // Held until the broker has gone: its end of input leaves the call unanswered.
  instance.gate->set(false);
  // One line is awaited, the ping's, so the input closes while the slow call is still held.
  r = run_broker(slow + "{\"id\":2,\"method\":\"ping\"}\n", home, 1);
  instance.gate->set(true);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(Server, NewDescriptorGivesOneListChanged) {
  const test_support::TempDir dir("kivel_mcp_server_watch");
  const std::string home = dir.path.string();
  const auto folder = std::filesystem::path(home) / ".kivel" / "instances";
  std::filesystem::create_directories(folder);
  // On a ping only the broker's watcher reads the instances folder, so the folder's first close
  // ends the watcher's first scan: a descriptor written after it is a change the watcher must see.
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  // The watch is set before the broker starts, and inotify queues events, so a scan that ends
  // before first_scan_done is called is not missed.
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CLOSE_NOWRITE), 0);
  auto first_scan_done = [watch] {
    alignas(inotify_event) char buf[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{watch, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(watch, buf, sizeof buf);
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
        // An event without a name is about the watched folder itself; closing a file inside it
        // would carry that file's name.
        if (event->len == 0 && (event->mask & IN_CLOSE_NOWRITE) != 0) return true;
        // Records vary in length: a fixed header is followed by len bytes of name, and one read
        // may hold several.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
    return false;
  };
  // Declared outside the callback so that the instance lives on until the broker has gone;
  // stopping it earlier could show up as a second change.
  std::unique_ptr<FakeInstance> instance;
  const BrokerRun r = run_broker("{\"id\":1,\"method\":\"ping\"}\n", home, 2, [&] {
    EXPECT_TRUE(first_scan_done());
    instance = std::make_unique<FakeInstance>(home, "0000000c");
  }, 1);
  ::close(watch);
  EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n"
                   "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/tools/list_changed\"}\n");
}

}  // namespace

namespace {

// Lines that arrive a few bytes at a time, so the reader compacts its buffer between reads.
TEST(LineReader, LinesSplitAcrossReads) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  // Single bytes with 1 ms between them make the reader see fragments of lines. Closing the write
  // end is what ends the reading loop below.
  std::thread writer([fd = p[1]] {
    const std::string text = "{\"a\":1}\n{\"b\":2}\n{\"c\":3}\n";
    for (char c : text) {
      (void)!::write(fd, &c, 1);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(fd);
  });
  kivel::mcp::LineReader reader(p[0], 1 << 20);
  std::vector<std::string> lines;
  std::string line;
  while (reader.next(line) == kivel::mcp::LineReader::Status::line) lines.push_back(line);
  writer.join();
  ::close(p[0]);
  EXPECT_EQ(lines, (std::vector<std::string>{"{\"a\":1}", "{\"b\":2}", "{\"c\":3}"}));
}

}  // namespace

namespace {

// Calls that wait on a gate until the test opens it; listings answer at once.
class GatedInstances : public kivel::mcp::InstanceService {
public:
  // Guards open and inside. One condition variable serves both the gate and the count, hence
  // notify_all, which reaches both kinds of waiter.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int inside = 0;
  std::vector<kivel::mcp::LiveInstance> list_live_instances() override { return {}; }
  std::expected<kivel::json::Value, std::string> list_instance_tools(const std::string&, const std::string&) override {
    return kivel::json::Value(kivel::json::Array{});
  }
  std::expected<kivel::json::Value, std::string> forward_tool_call(const std::string& descriptor, const std::string&,
                                                                   const std::string&, kivel::json::Value) override {
    std::unique_lock lock(mutex);
    // Counts the calls that are in this function now, and wakes wait_inside before the call itself
    // may block.
    ++inside;
    changed.notify_all();
    if (descriptor == "hung") changed.wait(lock, [&] { return open; });
    --inside;
    return kivel::json::Value(descriptor);
  }
  std::set<std::string> scan_instance_descriptors() override { return {}; }
  // Waits for exact equality and has no time limit, so n has to be a count at which the calls come
  // to rest.
  void wait_inside(int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return inside == n; });
  }
};

TEST(LanedInstances, AHungInstanceHoldsOnlyItsOwnCalls) {
  using kivel::mcp::LanedInstances;
  GatedInstances inner;
  // Two calls may run and three may wait for one instance, so the five threads below fill the lane
  // of hung exactly.
  LanedInstances lanes(inner, kivel::mcp::LaneLimits{2, 3});
  std::vector<std::thread> calls;
  std::atomic<int> answered{0};
  for (int i = 0; i < 5; ++i) {
    calls.emplace_back([&] {
      if (lanes.forward_tool_call("hung", "h1", "t", kivel::json::Value())) ++answered;
    });
  }
  // Both waits are needed before the sixth call: with a waiting place still free it would be
  // queued and block here, as the gate is not open yet.
  inner.wait_inside(2);
  while (lanes.waiting("hung") < 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Two run and three wait: the sixth is refused at once, another instance is served.
  auto refused = lanes.forward_tool_call("hung", "h1", "t", kivel::json::Value());
  ASSERT_FALSE(refused);
  // The waiting count is asked for by the descriptor, hung, while the message names the id, h1.
  EXPECT_EQ(refused.error(),
            "instance h1 is busy: 2 calls are running and 3 are waiting for it; retry once some have been answered");
  auto other = lanes.forward_tool_call("other", "o1", "t", kivel::json::Value());
  ASSERT_TRUE(other);
  EXPECT_EQ(*other->if_string(), "other");
  {
    std::lock_guard lock(inner.mutex);
    // Set under the mutex so that a call between its check of open and its wait cannot miss the
    // change.
    inner.open = true;
  }
  inner.changed.notify_all();
  for (std::thread& t : calls) t.join();
  EXPECT_EQ(answered.load(), 5);
}

TEST(SharedStdout, PostedLinesLeaveBeforeLaterWrites) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  kivel::mcp::SharedStdout out(p[1]);
  out.post_line("first");
  out.post_line("second");
  ASSERT_TRUE(out.write_line("third"));
  // After the flush the 19 bytes of the three lines are in the pipe, so the single read below can
  // get them in one go.
  ASSERT_TRUE(out.flush());
  char buf[64];
  const ssize_t n = ::read(p[0], buf, sizeof buf);
  // A failed read gives -1, which max turns into an empty string instead of a huge length.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(std::max<ssize_t>(n, 0))), "first\nsecond\nthird\n");
  ::close(p[0]);
  ::close(p[1]);
}

TEST(SharedStdout, SealMakesABlockedWriterGiveUp) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto out = std::make_shared<kivel::mcp::SharedStdout>(p[1]);
  // Nobody reads: the line is far larger than the pipe holds.
  std::atomic<int> result{-1};
  // The result stays at -1 until write_line returns, then holds 1 for written or 0 for given up.
  std::thread writer([&] { result = out->write_line(std::string(4 << 20, 'x')) ? 1 : 0; });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(result.load(), -1);
  out->seal();
  // The join depends on seal releasing the writer, since the read end is still open and nothing
  // empties the pipe.
  writer.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_FALSE(out->write_line("late"));
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
