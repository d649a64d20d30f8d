// The sound tools against the work they are made of:
//   compare_to_reference (12 s reference, 5 s effect render) against the render and the two
//   spectra alone;
//   render_test_notes with `flac` against the same render as a summary, and the attachment
//   (encode, hash, cache, base64) and its FLAC encode alone against the render alone;
//   compile_check against building the engine alone.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/clips.hpp"
#include "kivel/audio_probe/render.hpp"
#include "kivel/audio_probe/wav.hpp"
#include "kivel/frontier_builder/check_tools.hpp"
#include "kivel/frontier_builder/graph_tools.hpp"
#include "kivel/frontier_builder/probe_tools.hpp"
#include "kivel/frontier_builder/reference_tools.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/spec/starting.hpp"

using namespace kivel;
using namespace kivel::frontier_builder;
namespace ng = kivel::node_graph;

namespace {

// Renders and references go under a scratch home of their own.
const std::string kHome = [] {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string
  // and not a literal.
  std::string templ = "/tmp/kivel-sound-bench-XXXXXX";
  const char* made = ::mkdtemp(templ.data());
  // When the directory cannot be made, /tmp itself becomes the home and the reference lands in
  // /tmp/references.
  const std::string home = made != nullptr ? made : "/tmp";
  ::setenv("HOME", home.c_str(), 1);
  // This runs during static initialisation, so HOME already points at the scratch directory before
  // the first benchmark builds a tool.
  return home;
}();

class Tap final : public LiveTap {
public:
  std::vector<float> latest_samples(std::size_t) const override { return {}; }
  float sample_rate() const override { return 48000.0f; }
  std::string label() const override { return "bench"; }
};

// The effect under comparison: graph input, lowpass at 2 kHz, highpass at 80 Hz, output.
// BM_CompareToReference and BM_RenderAndTwoSpectraAlone both take it from here, so their times
// stay comparable when the graph changes.
spec::KivelSpec effect() {
  ng::NodeGraph g;
  const ng::NodeId lp = g.add_node("lowpass_hz", {{"cutoff_hz", 2000.0}, {"q", 0.7}}, {}).value();
  const ng::NodeId hp = g.add_node("highpass_hz", {{"cutoff_hz", 80.0}, {"q", 0.7}}, {}).value();
  g.connect(ng::Source::graph_input(), lp, ng::Inlet::audio());
  g.connect(ng::Source::from(lp), hp, ng::Inlet::audio());
  g.output = hp;
  return spec::spec_from_dsp_graph("Bench", spec::KivelFamily::saturation, std::move(g));
}

InstanceContext context(spec::KivelSpec live) {
  InstanceContext c;
  c.tap = std::make_shared<Tap>();
  // The lambda owns the spec and returns it by value, so it does not depend on the caller's
  // object, and each call makes a fresh copy that counts towards the time of whatever tool asks
  // for it.
  c.live_spec = [live = std::move(live)] { return live; };
  return c;
}

// The text must be valid JSON, since the parse result is dereferenced straight away. Callers pass
// literals, or literals joined with a store id.
json::Value args(const std::string& text) { return *json::parse(text); }

const std::string kFiveSecondNoise = R"({"kind":"white_noise","duration_ms":5000})";

// Stores the reference through the load tool itself rather than writing files by hand, so the
// folder has whatever layout the compare tool expects to read.
std::string reference_folder() {
  const std::string folder = kHome + "/references";
  std::filesystem::create_directories(folder);
  std::vector<float> twelve(12 * 48000);
  // A step of 0.05 radians per sample at 48,000 samples per second is 2,400 radians per second, a
  // tone of about 382 Hz. The buffer holds 12 * 48,000 = 576,000 samples.
  for (std::size_t i = 0; i < twelve.size(); ++i) twelve[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
  auto load = make_load_reference_tool(folder);
  (void)load->call(args(R"({"wav_b64":")" + json::base64_encode(*audio_probe::encode_wav_pcm16(twelve, 48000.0f)) +
                        R"(","name":"current"})"));
  return folder;
}

void BM_CompareToReference(benchmark::State& state) {
  // Static because the library may call this function several times while it settles on an
  // iteration count; the 12 s reference is then encoded and loaded only once.
  static const std::string folder = reference_folder();
  auto tool = make_compare_to_reference_tool(folder, context(effect()), new_shared_spec_store());
  const json::Value a = args(R"({"stimulus":)" + kFiveSecondNoise + "}");
  // An untimed trial call. A tool that fails early would otherwise show up as a very fast one;
  // after SkipWithError the loop below runs no iterations.
  if (tool->call(a).kind != ToolOutcome::Kind::ok) state.SkipWithError("the comparison fails");
  for (auto _ : state) benchmark::DoNotOptimize(tool->call(a));
}
BENCHMARK(BM_CompareToReference)->Unit(benchmark::kMillisecond);

void BM_RenderAndTwoSpectraAlone(benchmark::State& state) {
  const spec::KivelSpec s = effect();
  // The 5000 ms has to stay equal to the duration in kFiveSecondNoise, or this baseline no longer
  // renders the same length as the comparison.
  const audio_probe::AudioStimulus noise{audio_probe::AudioStimulus::WhiteNoise{5000, -12.0f}};
  // Same length as the stored reference but a constant level: it is there to give the spectrum 12
  // s of input, not to reproduce the tone.
  const std::vector<float> reference(12 * 48000, 0.1f);
  for (auto _ : state) {
    auto r = audio_probe::render_effect_with_stimulus(audio_probe::OfflineRenderer{256}, s, noise, 48000.0f);
    if (!r) {
      state.SkipWithError("the render fails");
      // SkipWithError does not leave a range-for by itself, and the lines below read r, so the
      // break is needed.
      break;
    }
    benchmark::DoNotOptimize(audio_probe::analyze_spectrum(reference, 48000.0f, 64));
    benchmark::DoNotOptimize(audio_probe::analyze_spectrum(r->samples, 48000.0f, 64));
  }
}
BENCHMARK(BM_RenderAndTwoSpectraAlone)->Unit(benchmark::kMillisecond);

void BM_RenderTestNotes(benchmark::State& state) {
  auto tool = make_render_test_notes_tool(context(spec::default_synth_spec("Keys")), new_shared_spec_store());
  // Argument 1 asks for the FLAC attachment and 0 leaves the format out; the clip is the same, so
  // the gap between the two rows is the cost of the attachment.
  const json::Value a = args(state.range(0) ? R"({"clip_preset":"melody","format":"flac"})" : R"({"clip_preset":"melody"})");
  if (tool->call(a).kind != ToolOutcome::Kind::ok) state.SkipWithError("the render fails");
  for (auto _ : state) benchmark::DoNotOptimize(tool->call(a));
}
BENCHMARK(BM_RenderTestNotes)->Arg(0)->Arg(1)->ArgName("flac")->Unit(benchmark::kMillisecond);

void BM_FlacAttachmentAlone(benchmark::State& state) {
  // Rendered once outside the loop, so the timing covers the attachment only. Every iteration
  // hands over the same samples.
  auto r = audio_probe::render_synth_with_midi(audio_probe::OfflineRenderer{32}, spec::default_synth_spec("Keys"),
                                               *audio_probe::clips::by_name("melody"), 48000.0f);
  if (!r) {
    state.SkipWithError("the render fails");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(probe_audio_attachment(r->samples, 48000.0f, AudioSelector::flac));
}
BENCHMARK(BM_FlacAttachmentAlone)->Unit(benchmark::kMillisecond);

void BM_CompileCheck(benchmark::State& state) {
  SharedSpecStore store = new_shared_spec_store();
  const std::string id = (*store->lock())->insert(spec::default_synth_spec("Keys"));
  auto tool = make_compile_check_tool(store);
  const json::Value a = args(R"({"spec_id":")" + id + "\"}");
  // Success is read from the reply text instead of the outcome's kind. The match is exact, so it
  // relies on the reply being written without a space after the colon.
  if (tool->call(a).text.find(R"("ok":true)") == std::string::npos) state.SkipWithError("the check fails");
  for (auto _ : state) benchmark::DoNotOptimize(tool->call(a));
}
BENCHMARK(BM_CompileCheck)->Unit(benchmark::kMicrosecond);

// How the spec road grows with the graph: an effect whose graph is a chain of N filters and
// gains, an lfo on every tenth cutoff. Linear growth keeps 10x the nodes near 10x the time.
spec::KivelSpec chain_spec(std::size_t n) {
  node_graph::NodeGraph g;
  // One lfo is shared by all the modulated filters, so the graph has n + 1 nodes.
  const node_graph::NodeId lfo = *g.add_node("lfo", {{"rate_hz", 0.5}}, {});
  node_graph::Source prev = node_graph::Source::graph_input();
  for (std::size_t i = 0; i < n; ++i) {
    const bool filter = i % 2 == 0;
    const node_graph::NodeId id = filter ? *g.add_node("lowpass_hz", {{"cutoff_hz", 8000.0}, {"q", 0.7}}, {})
                                         : *g.add_node("gain_db", {{"gain_db", -0.01}}, {});
    g.connect(prev, id, node_graph::Inlet::audio());
    // Stages 0, 10, 20 and so on, which are all filters as their index is even. For n = 400 that
    // is 200 filters and 200 gains, with 40 of the filters modulated.
    if (filter && i % 10 == 0) {
      g.connect_with_amount(node_graph::Source::from(lfo), id, "cutoff_hz", node_graph::ModAmount::new_clamped(0.1));
    }
    prev = node_graph::Source::from(id);
  }
  // n must be at least 1: with no stages prev is still the graph input and there is no node to
  // name as the output.
  g.output = *prev.node;
  return spec::spec_from_dsp_graph("Chain", spec::KivelFamily::utility, std::move(g));
}

void BM_BuildEngineChain(benchmark::State& state) {
  const spec::KivelSpec s = chain_spec(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    // The result lives inside the loop body, so each iteration pays for destroying the engine as
    // well as building it. BM_BuildEngineGrowth separates the two.
    auto built = runtime_synth::build_engine(s, runtime::EngineContext{}, runtime::EngineShared::create());
    if (!built) state.SkipWithError("the build fails");
    benchmark::DoNotOptimize(built);
  }
}
BENCHMARK(BM_BuildEngineChain)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond);

// The tools over the same specs: compile_check, validate_spec and graph_validate.
void BM_ToolOnChain(benchmark::State& state, std::unique_ptr<Tool> (*make)(SharedSpecStore)) {
  SharedSpecStore store = new_shared_spec_store();
  const std::string id = (*store->lock())->insert(chain_spec(static_cast<std::size_t>(state.range(0))));
  // The factory comes in as a function pointer, so one body serves each tool captured below and
  // they all see the same chain.
  auto tool = make(store);
  const json::Value a = args(R"({"spec_id":")" + id + "\"}");
  for (auto _ : state) benchmark::DoNotOptimize(tool->call(a));
}
BENCHMARK_CAPTURE(BM_ToolOnChain, compile_check, &make_compile_check_tool)->Arg(400)->Arg(4000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolOnChain, validate_spec, &make_validate_spec_tool)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ToolOnChain, graph_validate, &make_graph_validate_tool)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond);

// Growth inside one run: each round times the small chain and the one ten times larger back to
// back, so both see the same machine; "growth" is the median of the per-round ratios (linear is
// 10), growth_min and growth_max their range. Times are this thread's CPU time, so a loaded
// machine's preemption does not land in one size's figure. For build_engine the build and the
// engine's destruction are also timed apart.
double median_of(std::vector<double> v) {
  // The vector was taken by value, so sorting leaves the caller's rounds in order. An even count
  // gives the upper middle value: 1, 2, 3, 4 yields 3.
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

double cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  // Seconds and nanoseconds both become milliseconds: 2 s and 500,000,000 ns give 2500. Work done
  // on another thread is not counted.
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
}

template <class Run>
void growth(benchmark::State& state, std::size_t small, Run run) {
  std::vector<double> ratios, small_ms, large_ms;
  for (auto _ : state) {
    // run(n) must return its own cost in milliseconds; the counters rest on these values, not on
    // the time the library reports for the round. The small size always goes first, which
    // BM_BuildEngineGrowth relies on.
    const double a = run(small);
    const double b = run(10 * small);
    small_ms.push_back(a);
    large_ms.push_back(b);
    // With 2 ms and 21 ms the ratio is 10.5. A small time of zero records 0 instead of dividing by
    // it.
    ratios.push_back(a > 0.0 ? b / a : 0.0);
  }
  state.counters["small_ms"] = median_of(small_ms);
  state.counters["large_ms"] = median_of(large_ms);
  state.counters["growth"] = median_of(ratios);
  // min_element returns the end iterator on an empty vector, which must not be dereferenced.
  if (!ratios.empty()) {
    state.counters["growth_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["growth_max"] = *std::max_element(ratios.begin(), ratios.end());
  }
}

void BM_BuildEngineGrowth(benchmark::State& state) {
  const spec::KivelSpec small = chain_spec(400), large = chain_spec(4000);
  std::vector<double> drop_ratios;
  double drop_small = 0.0;
  growth(state, 400, [&](std::size_t n) {
    const double t0 = cpu_ms();
    auto built = runtime_synth::build_engine(n == 400 ? small : large, runtime::EngineContext{}, runtime::EngineShared::create());
    const double build = cpu_ms() - t0;
    if (!built) state.SkipWithError("the build fails");
    const double t1 = cpu_ms();
    // Assigning an empty build releases the engine between the two clock readings. Left to the end
    // of the lambda, the destruction would fall after drop was computed.
    if (built) *built = runtime::EngineBuild{};
    const double drop = cpu_ms() - t1;
    if (n == 400) {
      // Kept for the large call that follows in the same round, so each drop ratio pairs two
      // neighbouring measurements.
      drop_small = drop;
    } else if (drop_small > 0.0) {
      drop_ratios.push_back(drop / drop_small);
    }
    return build + drop;
  });
  state.counters["drop_growth"] = median_of(drop_ratios);
}
// Fixed at 15 rounds, so the median is a true middle value, the eighth of the sorted ratios,
// however long a round takes.
BENCHMARK(BM_BuildEngineGrowth)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_ToolGrowth(benchmark::State& state, std::unique_ptr<Tool> (*make)(SharedSpecStore), std::size_t small) {
  SharedSpecStore store = new_shared_spec_store();
  const std::string a = (*store->lock())->insert(chain_spec(small));
  const std::string b = (*store->lock())->insert(chain_spec(10 * small));
  auto tool = make(store);
  const json::Value on_small = args(R"({"spec_id":")" + a + "\"}");
  const json::Value on_large = args(R"({"spec_id":")" + b + "\"}");
  // growth passes only small and 10 * small, so one comparison is enough to pick the arguments.
  // Both specs are already in the store, which keeps chain building out of the timing.
  growth(state, small, [&](std::size_t n) {
    const double t0 = cpu_ms();
    benchmark::DoNotOptimize(tool->call(n == small ? on_small : on_large));
    return cpu_ms() - t0;
  });
}
BENCHMARK_CAPTURE(BM_ToolGrowth, compile_check, &make_compile_check_tool, 400)->Unit(benchmark::kMillisecond)->Iterations(15);
BENCHMARK_CAPTURE(BM_ToolGrowth, validate_spec, &make_validate_spec_tool, 500)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_EngineSwapAlone(benchmark::State& state) {
  const spec::KivelSpec s = spec::default_synth_spec("Keys");
  for (auto _ : state) {
    benchmark::DoNotOptimize(runtime_synth::new_engine_swap(s, runtime::EngineContext{}, runtime::EngineShared::create()));
  }
}
BENCHMARK(BM_EngineSwapAlone)->Unit(benchmark::kMicrosecond);

void BM_FlacEncodeAlone(benchmark::State& state) {
  auto r = audio_probe::render_synth_with_midi(audio_probe::OfflineRenderer{32}, spec::default_synth_spec("Keys"),
                                               *audio_probe::clips::by_name("melody"), 48000.0f);
  if (!r) {
    state.SkipWithError("the render fails");
    return;
  }
  // The clip's length, so that the time can be turned into a cost per sample.
  state.counters["samples"] = static_cast<double>(r->samples.size());
  // Takes the same render as BM_FlacAttachmentAlone; what that one costs beyond this is the work
  // around the encode.
  for (auto _ : state) benchmark::DoNotOptimize(audio_probe::encode_render_audio(r->samples, 48000.0f, true));
}
BENCHMARK(BM_FlacEncodeAlone)->Unit(benchmark::kMillisecond);

void BM_ProbeResultTextWithAttachment(benchmark::State& state) {
  auto r = audio_probe::render_synth_with_midi(audio_probe::OfflineRenderer{32}, spec::default_synth_spec("Keys"),
                                               *audio_probe::clips::by_name("melody"), 48000.0f);
  auto att = probe_audio_attachment(r->samples, 48000.0f, AudioSelector::flac);
  auto summary = summarize_probe_audio(r->samples, 48000.0f, "t", 64, false);
  for (auto _ : state) {
    // The summary and the attachment are made once above, so only assembling the result and
    // writing its text are timed.
    benchmark::DoNotOptimize(probe_result_text(build_probe_result(summary, std::nullopt, *att)));
  }
}
BENCHMARK(BM_ProbeResultTextWithAttachment)->Unit(benchmark::kMillisecond);

void BM_NotesRenderAlone(benchmark::State& state) {
  const spec::KivelSpec s = spec::default_synth_spec("Keys");
  // The same spec and clip as BM_RenderTestNotes, looked up outside the loop, which makes this the
  // baseline to subtract from it.
  const auto melody = *audio_probe::clips::by_name("melody");
  for (auto _ : state) {
    benchmark::DoNotOptimize(audio_probe::render_synth_with_midi(audio_probe::OfflineRenderer{32}, s, melody, 48000.0f));
  }
}
BENCHMARK(BM_NotesRenderAlone)->Unit(benchmark::kMillisecond);

}  // namespace
