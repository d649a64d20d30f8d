// A whole synth against Faust: 16 held voices of the patch in whole_synth.json (two detuned saws
// into a ladder with an ADSR on its cutoff, then a VCA under a second ADSR) built through
// build_engine, at 48 kHz in 64-frame blocks, 10 s per render, against the same patch written in
// Faust (whole_synth.dsp) and run by Faust's own polyphonic wrapper, mydsp_poly, with 16 voices.
// The Faust voice comes twice: with the library's own rational tanh on the ladder's last stage
// (whole_synth_rational.dsp), the same saturation arithmetic as Kivel's ladder, and with libm's
// tanhf (whole_synth.dsp), which costs Faust a large share of its time.
//
// WholeSynthKivel, WholeSynthFaust (rational) and WholeSynthFaustLibm time one side each.
// WholeSynthRatio (against the rational voice) and WholeSynthRatioLibm alternate Kivel and the
// Faust side within each round and report the per-round ratio Kivel / Faust as its median,
// lowest and highest. Before timing, both renders are compared: the left channel's RMS within 0.5 dB and
// its spectral centroid (magnitude-weighted, over Hann windows of 4096 points after the first
// second) within 2 %; a pair outside either bound ends the benchmark with an error.
//
// Counters: ns_per_voice_sample (lower is better) and core_fraction (of one core, in real time).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/audio_node/spectrum_bands.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/runtime/engine.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/spec/spec_json.hpp"

#if KIVEL_BENCH_FAUST
#include <faust/dsp/dsp.h>
#include <faust/dsp/poly-dsp.h>
#include <faust/gui/UI.h>
#include <faust/gui/meta.h>

#include "whole_synth_faust.hpp"
#include "whole_synth_rational_faust.hpp"

// Faust's GUI keeps its registry in statics that the program defines once.
std::list<GUI*> GUI::fGuiList;
ztimedmap GUI::gTimedZoneMap;
#endif

namespace kivel::runtime_synth {
namespace {

constexpr std::size_t kBlock = 64;
constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 480000;  // 10 s
constexpr std::size_t kVoices = 16;

// Sixteen notes a minor third apart from C2: every voice held, none shared.
std::uint8_t note_of(std::size_t v) { return static_cast<std::uint8_t>(36 + 3 * v); }

spec::KivelSpec whole_synth_spec() {
  std::ifstream file(KIVEL_WHOLE_SYNTH_SPEC);
  std::stringstream text;
  text << file.rdbuf();
  auto value = json::parse(text.str());
  if (!value) return {};
  auto read = json::read_as<spec::KivelSpec>(std::move(*value));
  return read ? std::move(*read) : spec::KivelSpec{};
}

// The engine the plug-in would build, every voice held.
struct KivelSide {
  runtime::EngineBuild build;
  std::vector<float> left = std::vector<float>(kBlock), right = std::vector<float>(kBlock);

  bool start() {
    runtime::EngineContext ctx;
    ctx.sample_rate = kRate;
    ctx.set_max_block(kBlock);
    auto built = build_engine(whole_synth_spec(), ctx, runtime::EngineShared::create());
    if (!built) return false;
    build = std::move(*built);
    for (std::size_t v = 0; v < kVoices; ++v) build.engine->note_on(note_of(v), 1.0f);
    return true;
  }
  void block(float* out) {
    runtime::ControlBridge& bridge = *build.bridge;
    auto step = [&bridge] { bridge.tick(); };
    build.engine->process_stereo_ticked(nullptr, nullptr, out, right.data(), kBlock, runtime::TickFn::of(step));
  }
};

#if KIVEL_BENCH_FAUST
template <class Voice>
struct FaustSideOf {
  std::unique_ptr<mydsp_poly> poly;

  bool start() {
    // Voice control on: only playing voices are computed, as the bank does.
    poly = std::make_unique<mydsp_poly>(new Voice(), static_cast<int>(kVoices), true, true);
    poly->init(static_cast<int>(kRate));
    for (std::size_t v = 0; v < kVoices; ++v) poly->keyOn(0, note_of(v), 127);
    return true;
  }
  void block(float* out) {
    float* outputs[1] = {out};
    poly->compute(static_cast<int>(kBlock), nullptr, outputs);
  }
};
using FaustSide = FaustSideOf<FaustWholeSynth>;
using FaustSideLibm = FaustSideOf<FaustWholeSynthLibm>;
#endif

// One whole render of a started side, its left channel into `out` when given.
template <class Side>
void render(Side& side, std::vector<float>* out) {
  std::vector<float> scratch(kBlock);
  for (std::size_t done = 0; done < kFrames; done += kBlock) {
    float* dst = out != nullptr ? out->data() + done : scratch.data();
    side.block(dst);
    benchmark::DoNotOptimize(dst[0]);
  }
}

double rms_db(const std::vector<float>& x, std::size_t from) {
  double sum = 0.0;
  for (std::size_t i = from; i < x.size(); ++i) sum += static_cast<double>(x[i]) * x[i];
  return 10.0 * std::log10(sum / static_cast<double>(x.size() - from) + 1e-30);
}

double centroid_hz(const std::vector<float>& x, std::size_t from) {
  constexpr std::size_t kN = 4096;
  audio_node::ForwardFft fft(kN);
  const std::vector<float> window = audio_node::periodic_hann_window(kN);
  std::vector<double> magnitude(kN / 2 + 1, 0.0);
  for (std::size_t start = from; start + kN <= x.size(); start += kN) {
    auto in = fft.input();
    for (std::size_t i = 0; i < kN; ++i) in[i] = x[start + i] * window[i];
    fft.run();
    const auto bins = fft.output();
    for (std::size_t k = 0; k < bins.size(); ++k) magnitude[k] += std::abs(bins[k]);
  }
  double weighted = 0.0, total = 0.0;
  for (std::size_t k = 1; k < magnitude.size(); ++k) {
    const double hz = static_cast<double>(k) * kRate / kN;
    weighted += hz * magnitude[k];
    total += magnitude[k];
  }
  return total > 0.0 ? weighted / total : 0.0;
}

void report(benchmark::State& state, std::size_t renders) {
  const double voice_samples = static_cast<double>(renders) * kFrames * kVoices;
  state.counters["ns_per_voice_sample"] =
      benchmark::Counter(voice_samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["core_fraction"] = benchmark::Counter(static_cast<double>(renders) * kFrames / kRate,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Each iteration renders from a fresh start; the build and the note starts are not timed.
template <class Side>
void time_side(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    Side side;
    const bool started = side.start();
    state.ResumeTiming();
    if (!started) {
      state.SkipWithError("the engine did not build");
      return;
    }
    render(side, nullptr);
  }
  report(state, static_cast<std::size_t>(state.iterations()));
}

void WholeSynthKivel(benchmark::State& state) { time_side<KivelSide>(state); }
BENCHMARK(WholeSynthKivel)->Unit(benchmark::kMillisecond);

#if KIVEL_BENCH_FAUST
void WholeSynthFaust(benchmark::State& state) { time_side<FaustSide>(state); }
BENCHMARK(WholeSynthFaust)->Unit(benchmark::kMillisecond);
void WholeSynthFaustLibm(benchmark::State& state) { time_side<FaustSideLibm>(state); }
BENCHMARK(WholeSynthFaustLibm)->Unit(benchmark::kMillisecond);

template <class Side>
double seconds_of_render() {
  Side side;
  side.start();
  const auto t0 = std::chrono::steady_clock::now();
  render(side, nullptr);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

template <class Faust>
void ratio_against(benchmark::State& state) {
  std::vector<float> kivel(kFrames), faust(kFrames);
  KivelSide k;
  Faust f;
  if (!k.start() || !f.start()) {
    state.SkipWithError("the engine did not build");
    return;
  }
  render(k, &kivel);
  render(f, &faust);
  const std::size_t from = static_cast<std::size_t>(kRate);  // past the attacks and decays
  const double rms_diff = rms_db(kivel, from) - rms_db(faust, from);
  const double centroid_ratio = centroid_hz(kivel, from) / centroid_hz(faust, from);
  state.counters["rms_diff_db"] = rms_diff;
  state.counters["centroid_ratio"] = centroid_ratio;
  if (!(std::fabs(rms_diff) <= 0.5) || !(std::fabs(centroid_ratio - 1.0) <= 0.02)) {
    const std::string why = "the two renders differ beyond 0.5 dB RMS or 2 % in centroid: " +
                            std::to_string(rms_diff) + " dB, centroid ratio " + std::to_string(centroid_ratio);
    state.SkipWithError(why.c_str());
    return;
  }
  std::vector<double> ratios;
  for (auto _ : state) {
    const double k = seconds_of_render<KivelSide>();
    const double f = seconds_of_render<Faust>();
    ratios.push_back(k / f);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
}
void WholeSynthRatio(benchmark::State& state) { ratio_against<FaustSide>(state); }
BENCHMARK(WholeSynthRatio)->Unit(benchmark::kMillisecond)->Iterations(15);
void WholeSynthRatioLibm(benchmark::State& state) { ratio_against<FaustSideLibm>(state); }
BENCHMARK(WholeSynthRatioLibm)->Unit(benchmark::kMillisecond)->Iterations(15);
#endif

}  // namespace
}  // namespace kivel::runtime_synth
