// The effects chain chorus -> flanger -> phaser -> reverb -> ping_pong compiled from a node graph,
// one second of noise at 48 kHz per iteration in 64-sample blocks; and, in the same run, single
// effects against references: the phaser (sweep held still), the constant-room reverb and the
// fixed ping-pong against the same structures written in Faust (the agreement test's programs),
// and the chorus, ensemble and compressor against hand-written loops of the same formulas.
// Counter x_realtime: seconds of audio rendered per second of CPU.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/node_graph/compile.hpp"

#if KIVEL_BENCH_FAUST
#include <faust/dsp/dsp.h>
#include <faust/gui/UI.h>
#include <faust/gui/meta.h>

#include "phaser_faust.hpp"
#include "ping_pong_faust.hpp"
#include "reverb_faust.hpp"
#endif

namespace {

using namespace kivel;
namespace an = audio_node;
using node_graph::NodeGraph;
using node_graph::NodeId;
using node_graph::Source;

constexpr std::size_t kBlock = an::kMaxBlock;

using Args = std::map<std::string, double>;

// One second of noise at `rate`, amplitude 0.3.
std::vector<float> noise_second(std::size_t rate) {
  std::vector<float> x(rate);
  std::uint32_t seed = 1;
  for (float& v : x) {
    seed = seed * 1664525u + 1013904223u;
    v = (static_cast<float>(seed >> 8) * (2.0f / 16777216.0f) - 1.0f) * 0.3f;
  }
  return x;
}

void report(benchmark::State& state) {
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The ops in series from the graph input to the graph output.
an::UnitPtr compile_chain(benchmark::State& state, const std::vector<std::pair<std::string, Args>>& ops) {
  NodeGraph g;
  NodeId prev{};
  bool first = true;
  for (const auto& [op, args] : ops) {
    auto id = g.add_node(op, args, {});
    if (!id) {
      state.SkipWithError(("add " + op).c_str());
      return nullptr;
    }
    g.connect(first ? Source::graph_input() : Source::from(prev), *id, node_graph::Inlet::audio());
    prev = *id;
    first = false;
  }
  g.output = prev;
  dsp_compile::BindingEnv env;
  auto unit = node_graph::compile_graph(g, env, {});
  if (!unit) {
    state.SkipWithError(unit.error().message().c_str());
    return nullptr;
  }
  return std::move(*unit);
}

void run_unit(benchmark::State& state, an::AudioUnit& u, std::size_t rate) {
  u.set_sample_rate(static_cast<double>(rate));
  u.allocate();
  const auto x = noise_second(rate);
  an::AudioBuffer in(1), out(std::max<std::size_t>(u.outputs(), 1));
  for (auto _ : state) {
    for (std::size_t done = 0; done < rate; done += kBlock) {
      const std::size_t n = std::min(kBlock, rate - done);
      std::copy_n(x.data() + done, n, in.channel(0));
      u.process(n, in.ref(), out.mut());
    }
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}

void run_graph(benchmark::State& state, const std::vector<std::pair<std::string, Args>>& ops, std::size_t rate) {
  auto unit = compile_chain(state, ops);
  if (unit) run_unit(state, *unit, rate);
}

// A hand-written effect: a per-block function over one second, in the same blocks.
template <class Loop>
void run_hand(benchmark::State& state, Loop loop, std::size_t rate) {
  const auto x = noise_second(rate);
  std::array<float, kBlock> left{}, right{};
  for (auto _ : state) {
    for (std::size_t done = 0; done < rate; done += kBlock) {
      loop(x.data() + done, std::min(kBlock, rate - done), left.data(), right.data());
    }
    benchmark::DoNotOptimize(left[0]);
    benchmark::DoNotOptimize(right[0]);
  }
  report(state);
}

// ---- the chain ----
void BM_EffectsChain(benchmark::State& state) {
  run_graph(state,
            {{"chorus", {{"separation_s", 0.01}, {"variation_s", 0.002}, {"mod_hz", 0.5}}},
             {"flanger", {{"rate_hz", 0.3}, {"feedback", 0.5}, {"min_delay_s", 0.001}, {"max_delay_s", 0.005}}},
             {"phaser", {{"rate_hz", 0.5}, {"feedback", 0.5}}},
             {"reverb", {{"room_size", 20.0}, {"time_s", 2.0}, {"damping", 0.5}, {"mix", 0.3}}},
             {"ping_pong", {{"time_s", 0.1}, {"feedback", 0.5}}}},
            48000);
}
BENCHMARK(BM_EffectsChain)->Unit(benchmark::kMillisecond);

// The chain's flanger alone, for scale (it has no reference).
void BM_Flanger(benchmark::State& state) {
  run_graph(state, {{"flanger", {{"rate_hz", 0.3}, {"feedback", 0.5}, {"min_delay_s", 0.001}, {"max_delay_s", 0.005}}}},
            48000);
}
BENCHMARK(BM_Flanger)->Unit(benchmark::kMillisecond);

// ---- against Faust, at the programs' 44.1 kHz and settings ----
constexpr std::size_t kFaustRate = 44100;

void BM_Phaser(benchmark::State& state) {
  run_graph(state, {{"phaser", {{"rate_hz", 0.0}, {"feedback", 0.7}}}}, kFaustRate);
}
BENCHMARK(BM_Phaser)->Unit(benchmark::kMillisecond);

// The same leaf with its sweep running, for scale (Faust's program holds it still).
void BM_PhaserSwept(benchmark::State& state) {
  run_graph(state, {{"phaser", {{"rate_hz", 0.5}, {"feedback", 0.7}}}}, kFaustRate);
}
BENCHMARK(BM_PhaserSwept)->Unit(benchmark::kMillisecond);

void BM_Reverb(benchmark::State& state) {
  run_graph(state, {{"reverb", {{"room_size", 20.0}, {"time_s", 2.0}, {"damping", 0.5}, {"mix", 1.0}}}}, kFaustRate);
}
BENCHMARK(BM_Reverb)->Unit(benchmark::kMillisecond);

void BM_PingPong(benchmark::State& state) {
  run_graph(state, {{"ping_pong", {{"time_s", 0.05}, {"feedback", 0.6}}}}, kFaustRate);
}
BENCHMARK(BM_PingPong)->Unit(benchmark::kMillisecond);

#if KIVEL_BENCH_FAUST
template <class Peer>
void run_faust(benchmark::State& state, int outputs) {
  Peer peer;
  peer.init(static_cast<int>(kFaustRate));
  auto x = noise_second(kFaustRate);
  std::array<float, kBlock> left{}, right{};
  float* outs[2] = {left.data(), right.data()};
  (void)outputs;
  for (auto _ : state) {
    for (std::size_t done = 0; done < kFaustRate; done += kBlock) {
      float* ins[1] = {x.data() + done};
      peer.compute(static_cast<int>(std::min(kBlock, kFaustRate - done)), ins, outs);
    }
    benchmark::DoNotOptimize(left[0]);
  }
  report(state);
}
void BM_PhaserFaust(benchmark::State& state) { run_faust<FaustPhaser>(state, 1); }
BENCHMARK(BM_PhaserFaust)->Unit(benchmark::kMillisecond);
void BM_ReverbFaust(benchmark::State& state) { run_faust<FaustReverb>(state, 1); }
BENCHMARK(BM_ReverbFaust)->Unit(benchmark::kMillisecond);
void BM_PingPongFaust(benchmark::State& state) { run_faust<FaustPingPong>(state, 2); }
BENCHMARK(BM_PingPongFaust)->Unit(benchmark::kMillisecond);
#endif

// ---- against hand-written loops, at 48 kHz ----
constexpr std::size_t kRate = 48000;
constexpr double kPeriod = 1.0 / double(kRate);

// A sine LFO as the library runs it: float sine of a double phase that wraps at 1.
struct Lfo {
  double phase = 0.0;
  double inc = 0.0;
  float next() {
    const float v = std::sin(6.2831855f * static_cast<float>(phase));
    phase += inc;
    if (phase >= 1.0) phase -= 1.0;
    return v;
  }
};

// A ring written every sample and read at a fractional delay by linear interpolation.
template <std::size_t N>
struct Ring {
  std::array<float, N> buffer{};
  std::size_t pos = 0;
  void push(float x) { buffer[pos] = x; }
  float read(float delay_s) const {
    const double d = double(delay_s) * double(kRate);
    const std::size_t i = static_cast<std::size_t>(d);
    const float f = static_cast<float>(d - double(i));
    const std::size_t a = pos >= i ? pos - i : pos + N - i;
    const std::size_t b = a == 0 ? N - 1 : a - 1;
    return buffer[a] + (buffer[b] - buffer[a]) * f;
  }
  void advance() {
    if (++pos == N) pos = 0;
  }
};
constexpr std::size_t kVoiceRing = 2402;  // 50 ms at 48 kHz, and 2

void BM_Chorus(benchmark::State& state) {
  run_graph(state, {{"chorus", {{"separation_s", 0.01}, {"variation_s", 0.002}, {"mod_hz", 0.5}}}}, kRate);
}
BENCHMARK(BM_Chorus)->Unit(benchmark::kMillisecond);

void BM_ChorusHand(benchmark::State& state) {
  constexpr float s = 0.01f, v = 0.002f;
  std::array<Lfo, 3> lfo;
  std::array<float, 3> centre{};
  for (std::size_t i = 0; i < 3; ++i) {
    lfo[i].inc = 0.5 * (1.0 + 0.07 * double(i)) * kPeriod;
    centre[i] = v * float(i) * 0.5f + s;
  }
  Ring<kVoiceRing> ring;
  run_hand(
      state,
      [&](const float* x, std::size_t n, float* y, float*) {
        for (std::size_t t = 0; t < n; ++t) {
          ring.push(x[t]);
          float wet = 0.0f;
          for (std::size_t i = 0; i < 3; ++i) wet += ring.read(v * 0.5f * lfo[i].next() + centre[i]);
          ring.advance();
          y[t] = x[t] + 0.5f * wet;
        }
      },
      kRate);
}
BENCHMARK(BM_ChorusHand)->Unit(benchmark::kMillisecond);

void BM_Ensemble(benchmark::State& state) {
  run_graph(state, {{"ensemble", {{"rate_hz", 0.5}, {"depth", 0.5}, {"mix", 0.5}}}}, kRate);
}
BENCHMARK(BM_Ensemble)->Unit(benchmark::kMillisecond);

void BM_EnsembleHand(benchmark::State& state) {
  constexpr float depth = 0.5f, mix = 0.5f;
  std::array<Lfo, 3> lfo;
  for (std::size_t i = 0; i < 3; ++i) lfo[i].inc = 0.5 * (1.0 + 0.06 * double(i)) * kPeriod;
  Ring<kVoiceRing> ring;
  run_hand(
      state,
      [&](const float* x, std::size_t n, float* left, float* right) {
        for (std::size_t t = 0; t < n; ++t) {
          ring.push(x[t]);
          float plus = 0.0f, minus = 0.0f;
          for (std::size_t i = 0; i < 3; ++i) {
            const float c = float(i) * 0.003f + 0.01f;
            const float swing = depth * 0.003f * lfo[i].next();
            plus += ring.read(swing + c);
            minus += ring.read(c - swing);
          }
          ring.advance();
          left[t] = x[t] * (1.0f - mix) + plus * 0.33333334f * mix;
          right[t] = x[t] * (1.0f - mix) + minus * 0.33333334f * mix;
        }
      },
      kRate);
}
BENCHMARK(BM_EnsembleHand)->Unit(benchmark::kMillisecond);

// The compressor leaf is the dynamics builder's network.
void BM_Compressor(benchmark::State& state) {
  run_graph(state,
            {{"compressor",
              {{"threshold_db", -20.0}, {"ratio", 4.0}, {"attack_s", 0.01}, {"release_s", 0.1}, {"makeup_db", 0.0}}}},
            kRate);
}
BENCHMARK(BM_Compressor)->Unit(benchmark::kMillisecond);

// The three-stage attack/release follower on |x|, then the hard-knee gain in dB.
void BM_CompressorHand(benchmark::State& state) {
  auto coefficient = [](double samples) {
    const double v = 1.13228543863477 / (1.0 + std::exp(0.861624594696583 - std::log(samples))) - 0.1322853859;
    return static_cast<float>(1.0 - std::min(v, 0.9999999));
  };
  const float ka = coefficient(0.01 * kRate), kr = coefficient(0.1 * kRate);
  constexpr float threshold = -20.0f, slope = 1.0f / 4.0f - 1.0f;
  std::array<float, 3> s{};
  run_hand(
      state,
      [&](const float* x, std::size_t n, float* y, float*) {
        for (std::size_t t = 0; t < n; ++t) {
          float in = std::fabs(x[t]);
          for (float& stage : s) {
            stage += std::max(in - stage, 0.0f) * ka - std::max(stage - in, 0.0f) * kr;
            in = stage;
          }
          const float over = 20.0f * std::log10(std::fmax(in, 0.000001f)) - threshold;
          y[t] = x[t] * std::pow(10.0f, (over > 0.0f ? slope * over : 0.0f) / 20.0f);
        }
      },
      kRate);
}
BENCHMARK(BM_CompressorHand)->Unit(benchmark::kMillisecond);

}  // namespace
