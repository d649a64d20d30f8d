// Broker costs next to the work they wrap: a tools/list over N live instances against the bare
// exchanges it makes, a tool result carrying 5 MiB of audio against parsing and writing the same
// text, and a TOML edit of a 1 MiB document against parsing it.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp/instances.hpp"
#include "kivel/mcp/methods.hpp"
#include "kivel/mcp/server.hpp"
#include "kivel/mcp_bridge/server.hpp"
#include "kivel/toml/edit.hpp"

namespace {

using namespace kivel;
namespace fs = std::filesystem;

// A folder of n live servers in this process, each with its own descriptor, shared in shape by the
// two listing benchmarks so that they talk to the same peers. It is built before the timed loop,
// so starting servers is not measured.
struct Fleet {
  fs::path folder;
  std::vector<std::unique_ptr<mcp_bridge::BridgeServer>> servers;
  explicit Fleet(int n) : folder(fs::temp_directory_path() / ("kivel_mcp_bench_" + std::to_string(::getpid()) + "_" + std::to_string(n))) {
    fs::create_directories(folder);
    for (int i = 0; i < n; ++i) {
      mcp_bridge::ServerSettings settings;
      // Counting from 10000000 keeps the second number at eight digits for every i, as in 10000031
      // for i = 31.
      settings.descriptor_path = (folder / (std::to_string(::getpid()) + "-" + std::to_string(10000000 + i) + ".json")).string();
      const std::string id = "id" + std::to_string(i);
      // The id is captured by value, because the handler goes on running after this turn of the
      // loop has ended.
      servers.push_back(mcp_bridge::serve_with_handler(
          [id](const mcp_bridge::BridgeRequest& r) -> json::Value {
            if (std::holds_alternative<mcp_bridge::BridgeRequest::ListInstances>(r.op)) {
              const mcp_bridge::InstanceMeta meta{id, "Pad", mcp_bridge::InstanceFamily::synth, "s", 1};
              return mcp_bridge::ok_reply(json::Value(json::Array{mcp_bridge::to_value(meta)}));
            }
            // Any request other than a listing gets the same 50 tools, parsed anew each time. That
            // cost falls on both listing benchmarks alike.
            json::Array tools;
            for (int t = 0; t < 50; ++t) {
              tools.push_back(*json::parse(R"({"name":"tool)" + std::to_string(t) +
                                           R"(","description":"d","inputSchema":{"type":"object","properties":{"a":{"type":"number"}}}})"));
            }
            return mcp_bridge::ok_reply(json::Value(std::move(tools)));
          },
          settings));
      servers.back()->wait_until_settled(std::chrono::seconds(5));
    }
  }
  ~Fleet() {
    // All servers stop before the folder holding their descriptors goes away.
    for (auto& s : servers) s->stop();
    fs::remove_all(folder);
  }
};

// Times the broker's complete tools/list answer over the fleet; BM_BareExchanges is its baseline.
void BM_ToolsList(benchmark::State& state) {
  Fleet fleet(static_cast<int>(state.range(0)));
  mcp::FolderInstances instances({fleet.folder.string()}, {});
  mcp::Services services{&instances, nullptr};
  for (auto _ : state) benchmark::DoNotOptimize(mcp::dispatch_method(services, "tools/list", nullptr));
}
BENCHMARK(BM_ToolsList)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// Two exchanges per server, one after another: 64 per iteration for 32 servers. What BM_ToolsList
// takes beyond this is the broker's own share, less whatever it gains by overlapping requests.
void BM_BareExchanges(benchmark::State& state) {
  Fleet fleet(static_cast<int>(state.range(0)));
  std::vector<std::string> paths;
  // Directory order is unspecified, so paths[i] need not belong to the server called id i. That
  // does no harm here, as the handler answers without looking at the requested instance.
  for (const auto& e : fs::directory_iterator(fleet.folder)) paths.push_back(e.path().string());
  const mcp_bridge::BridgeRequest list{mcp_bridge::BridgeRequest::ListInstances{}};
  for (auto _ : state) {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      benchmark::DoNotOptimize(mcp::bridge_send(paths[i], list, std::chrono::seconds(2), std::chrono::seconds(5)));
      const mcp_bridge::BridgeRequest tools{mcp_bridge::BridgeRequest::Tools{"id" + std::to_string(i)}};
      benchmark::DoNotOptimize(mcp::bridge_send(paths[i], tools, std::chrono::seconds(2), std::chrono::seconds(5)));
    }
  }
}
BENCHMARK(BM_BareExchanges)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond);

// 5 MiB is 5242880 bytes, and base64 turns every 3 bytes into 4 characters, so the data member
// alone holds 6990508 characters.
std::string audio_result_text() {
  std::vector<std::uint8_t> audio(std::size_t{5} << 20, 0x5A);
  return R"({"peak":0.5,"_mcp_audio":[{"data":")" + json::base64_encode(audio) + R"(","mimeType":"audio/wav"}]})";
}

// Parses the tool's text, turns it into MCP content and writes the response line. The next
// benchmark parses and writes the same text without the conversion, so the difference is the
// conversion's cost.
void BM_AudioResultToContent(benchmark::State& state) {
  const std::string text = audio_result_text();
  for (auto _ : state) {
    json::Value content = mcp::tool_result_content(*json::parse(text));
    benchmark::DoNotOptimize(json::to_text(mcp::response_line(json::Value(1), content)));
  }
}
BENCHMARK(BM_AudioResultToContent)->Unit(benchmark::kMillisecond);

void BM_AudioResultParseAndWrite(benchmark::State& state) {
  const std::string text = audio_result_text();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_text(*json::parse(text)));
}
BENCHMARK(BM_AudioResultParseAndWrite)->Unit(benchmark::kMillisecond);

// Adds small tables until the text reaches 1 MiB, then the table to be edited. Being last, it
// makes an edit go past the entire document.
std::string big_toml() {
  std::string text = "# a large configuration\n";
  for (int i = 0; text.size() < (std::size_t{1} << 20); ++i) {
    text += "[profile" + std::to_string(i) + "]\nmodel = \"m\"\ncount = " + std::to_string(i) + "\n# note\n";
  }
  return text + "[mcp_servers.kivel]\ncommand = \"old\"\n";
}

void BM_TomlEdit(benchmark::State& state) {
  const std::string text = big_toml();
  static constexpr std::string_view kTable[] = {"mcp_servers", "kivel"};
  // The input is never changed, so each iteration replaces the same "old" value and does equal
  // work.
  for (auto _ : state) benchmark::DoNotOptimize(toml::set_string(text, kTable, "command", "/new"));
}
BENCHMARK(BM_TomlEdit)->Unit(benchmark::kMillisecond);

// The baseline for the edit: one check of the same document with nothing replaced.
void BM_TomlParse(benchmark::State& state) {
  const std::string text = big_toml();
  for (auto _ : state) benchmark::DoNotOptimize(toml::check(text));
}
BENCHMARK(BM_TomlParse)->Unit(benchmark::kMillisecond);

}  // namespace
