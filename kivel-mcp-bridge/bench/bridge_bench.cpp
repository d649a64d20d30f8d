// Round trips over loopback: a 32 MiB call line against parsing the same text alone, and a small
// request with 15 idle connections held open against none.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "kivel/json/parse.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/platform/socket.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
namespace fs = std::filesystem;

namespace {

// A running bridge server in a temporary folder plus what a client needs to reach it. Port and
// token are learned as a real client would learn them, from the descriptor file.
struct Bench {
  fs::path dir;
  std::unique_ptr<BridgeServer> server;
  std::uint16_t port = 0;
  std::string token;
  Bench() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array.
    char templ[] = "/tmp/kivel-bridge-bench-XXXXXX";
    dir = ::mkdtemp(templ);
    ServerSettings settings;
    settings.descriptor_path = (dir / "d" / "1-00000000.json").string();
    // A call is answered with just the length of its `audio` string, or 0 without one, and other
    // operations with an empty array. Replies stay tiny, so the request side dominates the timing.
    server = serve_with_handler(
        [](const BridgeRequest& r) -> json::Value {
          if (const auto* call = std::get_if<BridgeRequest::Call>(&r.op)) {
            const json::Value* audio = call->arguments.if_object() ? call->arguments.if_object()->find("audio") : nullptr;
            return ok_reply(json::Value(audio && audio->if_string() ? audio->if_string()->size() : 0));
          }
          return ok_reply(json::Value(json::Array{}));
        },
        settings);
    // The descriptor is read right after this, so the server needs time to have written it.
    server->wait_until_settled(std::chrono::seconds(5));
    std::string text;
    // The text is kept in a variable outside the parse call, so it lives as long as the parsed
    // document does.
    auto doc = json::parse(text = [&] {
                 std::string s;
                 auto f = std::fopen(settings.descriptor_path.c_str(), "rb");
                 char buf[256];
                 while (auto n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
                 std::fclose(f);
                 return s;
               }()).value();
    port = static_cast<std::uint16_t>(*doc.if_object()->find("port")->if_uint());
    token = *doc.if_object()->find("token")->if_string();
  }
  // The server stops before its folder goes. The error_code form of remove_all reports a failed
  // removal without throwing out of the destructor.
  ~Bench() {
    server->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The token line and the request line, as a client sends them in one write.
  std::string framed(std::string_view line) const { return token + "\n" + std::string(line) + "\n"; }
  // Opens a new connection per call, so connecting is part of the measured time. A refused
  // connection throws from value(); a failed receive gives an empty string.
  std::string round_trip(std::string_view bytes) const {
    auto s = platform::connect_loopback(port).value();
    (void)platform::send_all(s, bytes);
    return platform::receive_all(s).value_or("");
  }
};

// Built on first use and then shared. Callers reach it before their timed loop, which keeps the
// server's start out of the results.
Bench& bench() {
  static Bench b;
  return b;
}

std::string big_call() {
  std::string line = R"({"op":"call","instance":"a","name":"import_sample","arguments":{"audio":")";
  // 32 << 20 is 33554432 characters, none of which needs a JSON escape. The line end is left to
  // the caller.
  line.append(std::size_t{32} << 20, 'A');
  line += "\"}}";
  return line;
}

void BM_CallLine32MiB_OverLoopback(benchmark::State& state) {
  const std::string line = bench().framed(big_call());
  for (auto _ : state) benchmark::DoNotOptimize(bench().round_trip(line));
  // Counts request bytes only, token line included, so the rate can be set beside that of the
  // parse alone.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_CallLine32MiB_OverLoopback)->Unit(benchmark::kMillisecond);

void BM_CallLine32MiB_ParseAlone(benchmark::State& state) {
  const std::string line = big_call();
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(line));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * line.size()));
}
BENCHMARK(BM_CallLine32MiB_ParseAlone)->Unit(benchmark::kMillisecond);

void BM_RoundTrip_IdleConnections(benchmark::State& state) {
  std::vector<platform::Socket> idle;
  // These connections send nothing and stay open through the timed loop. With 15 of them, the
  // measured request is the sixteenth connection.
  for (int i = 0; i < state.range(0); ++i) idle.push_back(platform::connect_loopback(bench().port).value());
  const std::string bytes = bench().framed(R"({"op":"list_instances"})");
  for (auto _ : state) benchmark::DoNotOptimize(bench().round_trip(bytes));
}
BENCHMARK(BM_RoundTrip_IdleConnections)->Arg(0)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Takes the same request through parsing and the handler in memory, which separates that cost from
// the socket's. There is no token line here, only the line end that framed() would otherwise add.
void BM_CallLine32MiB_ReplyWithoutSocket(benchmark::State& state) {
  const std::string line = big_call() + "\n";
  const RequestHandler handler = [](const BridgeRequest&) { return ok_reply(json::Value(0)); };
  for (auto _ : state) benchmark::DoNotOptimize(reply_line_for(line, handler));
}
BENCHMARK(BM_CallLine32MiB_ReplyWithoutSocket)->Unit(benchmark::kMillisecond);

}  // namespace

// A `tools` request for an instance of 50 tools, against building and listing the set alone.
#include "kivel/frontier_builder/tool.hpp"
#include "kivel/mcp_bridge/tools.hpp"

namespace {

struct Listed : kivel::frontier_builder::Tool {
  std::string name;
  explicit Listed(std::string n) : name(std::move(n)) {}
  kivel::frontier_builder::ToolDefinition definition() const override {
    json::Object props;
    props.insert("spec_id", json::Value(json::Object{{"type", json::Value("string")}}));
    props.insert("node_id", json::Value(json::Object{{"type", json::Value("string")}}));
    return {name, "A tool description of about the usual length, written for a model to read: " + name,
            json::Value(json::Object{{"type", json::Value("object")}, {"properties", json::Value(std::move(props))}})};
  }
  kivel::frontier_builder::ToolOutcome call(const json::Value&) override { return kivel::frontier_builder::ToolOutcome::ok("{}"); }
};

// Fills a new registry with tool_0 to tool_49 on each call, so the time covers creating the tools
// as well as listing them.
json::Value list_fifty() {
  kivel::frontier_builder::ToolRegistry r;
  for (int i = 0; i < 50; ++i) r.add(std::make_unique<Listed>(std::string("tool_").append(std::to_string(i))));
  return ok_reply(tool_listing_entries(r, r.definitions(), true));
}

void BM_Tools50_Listing(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(list_fifty());
}
BENCHMARK(BM_Tools50_Listing)->Unit(benchmark::kMicrosecond);

void BM_Tools50_OverLoopback(benchmark::State& state) {
  // The library may run this function several times while it settles on an iteration count; the
  // static keeps the setup to one run.
  static Bench* b = [] {
    auto* x = new Bench();
    // Bench starts a server with its own handler, so that one is stopped and the folder, server,
    // port and token are replaced in turn.
    x->server->stop();
    char templ[] = "/tmp/kivel-bridge-bench-XXXXXX";
    x->dir = ::mkdtemp(templ);
    ServerSettings settings;
    settings.descriptor_path = (x->dir / "d" / "1-00000001.json").string();
    // The handler does the same work as BM_Tools50_Listing, so the difference between the two is
    // the cost of the round trip.
    x->server = serve_with_handler([](const BridgeRequest&) { return list_fifty(); }, settings);
    x->server->wait_until_settled(std::chrono::seconds(5));
    std::string text;
    std::FILE* f = std::fopen(settings.descriptor_path.c_str(), "rb");
    char buf[256];
    while (auto n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
    std::fclose(f);
    auto doc = json::parse(text).value();
    // Both values must come from the new descriptor, or the requests would go to the stopped
    // server's port with its token.
    x->port = static_cast<std::uint16_t>(*doc.if_object()->find("port")->if_uint());
    x->token = *doc.if_object()->find("token")->if_string();
    return x;
  }();
  const std::string bytes = b->framed(R"({"op":"tools","instance":"a"})");
  for (auto _ : state) benchmark::DoNotOptimize(b->round_trip(bytes));
}
BENCHMARK(BM_Tools50_OverLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
