// Reading and writing a document shaped like a sound graph, about 1 MiB (nested objects,
// many floats, some text) with our layer and, side by side, with nlohmann-json; the read
// also against simdjson's DOM, the fastest reader we know of.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <nlohmann/json.hpp>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

namespace {

// A graph of nodes with parameters, curves and wiring, written as our writer
// would; repeated until the text passes 1 MiB.
std::string make_document() {
  std::string out;
  kivel::json::TextWriter w(out);
  std::uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(seed >> 11) / static_cast<double>(1ULL << 53);
  };
  w.begin_object();
  w.key("schema_version");
  w.u64(3);
  w.key("identity");
  w.begin_object();
  w.key("name");
  w.string("Bench Pad \"wide\"");
  w.key("family");
  w.string("synth");
  w.end_object();
  w.key("nodes");
  w.begin_array();
  for (int n = 0; out.size() < (1u << 20); ++n) {
    w.begin_object();
    w.key("id");
    w.string("node_" + std::to_string(n));
    w.key("type");
    w.string("dsp_graph");
    w.key("params");
    w.begin_object();
    const char* names[] = {"cutoff_hz", "q", "drive", "mix", "attack_s", "release_s"};
    for (const char* name : names) {
      w.key(name);
      w.f64(next() * 1000.0);
    }
    w.end_object();
    w.key("curve");
    w.begin_array();
    for (int k = 0; k < 8; ++k) {
      w.begin_object();
      w.key("x");
      w.f64(k / 7.0);
      w.key("y");
      w.f64(next());
      w.key("tension");
      w.f64(next() - 0.5);
      w.end_object();
    }
    w.end_array();
    w.key("enabled");
    w.boolean(n % 3 != 0);
    w.key("to");
    w.u64(static_cast<std::uint64_t>(n + 1));
    w.key("offset");
    w.i64(-n);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

const std::string& document() {
  static const std::string doc = make_document();
  return doc;
}

void BM_Read_Kivel(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = kivel::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_Read_Nlohmann(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

// The parser keeps its buffers from one document to the next, as simdjson is meant to be used;
// the padded copy of the text is made once.
void BM_Read_SimdjsonDom(benchmark::State& state) {
  const std::string& doc = document();
  const simdjson::padded_string padded(doc);
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(padded).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("document does not parse");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_Write_Kivel(benchmark::State& state) {
  const auto v = kivel::json::parse(document());
  if (!v) {
    state.SkipWithError("document does not parse");
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = kivel::json::to_text(*v);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_Write_Nlohmann(benchmark::State& state) {
  const auto v = nlohmann::json::parse(document());
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = v.dump();
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

}  // namespace

BENCHMARK(BM_Read_Kivel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Nlohmann)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_SimdjsonDom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Kivel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Write_Nlohmann)->Unit(benchmark::kMillisecond);
