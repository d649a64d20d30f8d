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

struct Bench {
  fs::path dir;
  std::unique_ptr<BridgeServer> server;
  std::uint16_t port = 0;
  std::string token;
  Bench() {
    char templ[] = "/tmp/kivel-bridge-bench-XXXXXX";
    dir = ::mkdtemp(templ);
    ServerSettings settings;
    settings.descriptor_path = (dir / "d" / "1-00000000.json").string();
    server = serve_with_handler(
        [](const BridgeRequest& r) -> json::Value {
          if (const auto* call = std::get_if<BridgeRequest::Call>(&r.op)) {
            const json::Value* audio = call->arguments.if_object() ? call->arguments.if_object()->find("audio") : nullptr;
            return ok_reply(json::Value(audio && audio->if_string() ? audio->if_string()->size() : 0));
          }
          return ok_reply(json::Value(json::Array{}));
        },
        settings);
    server->wait_until_settled(std::chrono::seconds(5));
    std::string text;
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
  ~Bench() {
    server->stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  // The token line and the request line, as a client sends them in one write.
  std::string framed(std::string_view line) const { return token + "\n" + std::string(line) + "\n"; }
  std::string round_trip(std::string_view bytes) const {
    auto s = platform::connect_loopback(port).value();
    (void)platform::send_all(s, bytes);
    return platform::receive_all(s).value_or("");
  }
};

Bench& bench() {
  static Bench b;
  return b;
}

std::string big_call() {
  std::string line = R"({"op":"call","instance":"a","name":"import_sample","arguments":{"audio":")";
  line.append(std::size_t{32} << 20, 'A');
  line += "\"}}";
  return line;
}

void BM_CallLine32MiB_OverLoopback(benchmark::State& state) {
  const std::string line = bench().framed(big_call());
  for (auto _ : state) benchmark::DoNotOptimize(bench().round_trip(line));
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
  for (int i = 0; i < state.range(0); ++i) idle.push_back(platform::connect_loopback(bench().port).value());
  const std::string bytes = bench().framed(R"({"op":"list_instances"})");
  for (auto _ : state) benchmark::DoNotOptimize(bench().round_trip(bytes));
}
BENCHMARK(BM_RoundTrip_IdleConnections)->Arg(0)->Arg(15)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

void BM_CallLine32MiB_ReplyWithoutSocket(benchmark::State& state) {
  const std::string line = big_call() + "\n";
  const RequestHandler handler = [](const BridgeRequest&) { return ok_reply(json::Value(0)); };
  for (auto _ : state) benchmark::DoNotOptimize(reply_line_for(line, handler));
}
BENCHMARK(BM_CallLine32MiB_ReplyWithoutSocket)->Unit(benchmark::kMillisecond);

}  // namespace
