// Voice bank costs: 16 held voices of the starting instrument's voice through the engine slot's
// ticked form, against the same 16 networks run by a plain loop in 32-frame sub-blocks; build
// and install of 1, 8 and 32 voices; a crossfade from an effect into the 16-voice bank against
// the two engines' steady blocks.

#include <benchmark/benchmark.h>

#include <thread>

#include "kivel/runtime/engine_slot.hpp"
#include "kivel/runtime/reaper.hpp"
#include "kivel/runtime_synth/instance.hpp"
#include "kivel/runtime_synth/voice_bank.hpp"
#include "kivel/spec/starting.hpp"
#include "runtime_fixture.hpp"

namespace kivel::runtime_synth {
namespace {

using namespace runtime::testing;
using runtime::EngineContext;
using runtime::EngineSlot;

constexpr std::size_t kBlock = 512;
constexpr double kRate = 48000.0;

KivelSpec starter(std::uint32_t voices) {
  KivelSpec s = spec::default_synth_spec("bench");
  s.synth->voice_count = voices;
  s.synth->legato = false;
  return s;
}

EngineBuild bank_build(std::uint32_t voices) {
  auto built = build_voice_bank_engine(starter(voices), EngineContext(), EngineShared::create());
  return std::move(*built);
}

void hold(runtime::Engine& engine, std::size_t notes) {
  for (std::size_t i = 0; i < notes; ++i) engine.note_on(static_cast<std::uint8_t>(40 + 2 * i), 0.8f);
}

struct Io {
  std::vector<float> in = std::vector<float>(kBlock, 0.0f), lo = std::vector<float>(kBlock),
                     ro = std::vector<float>(kBlock);
};

void report_core_fraction(benchmark::State& state, std::size_t frames) {
  state.counters["core_fraction"] = benchmark::Counter(static_cast<double>(frames) / kRate,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_Bank16VoicesSlotTicked(benchmark::State& state) {
  EngineBuild b = bank_build(16);
  hold(*b.engine, 16);
  EngineSlot slot(std::move(b.engine), 48000.0f, kBlock);
  runtime::ControlBridge& bridge = *b.bridge;
  auto step = [&bridge] { bridge.tick(); };
  Io io;
  for (auto _ : state) {
    slot.process_stereo(io.in.data(), io.in.data(), io.lo.data(), io.ro.data(), kBlock, runtime::TickFn::of(step));
    benchmark::DoNotOptimize(io.lo.data());
  }
  report_core_fraction(state, kBlock);
}
BENCHMARK(BM_Bank16VoicesSlotTicked);

// The same 16 networks by hand: cells written per sub-block, outputs summed into the
// two sides, no fades, no master, no output stage.
void BM_Bank16VoicesHandLoop(benchmark::State& state) {
  EngineBuild b = bank_build(16);
  auto& bank = static_cast<VoiceBank&>(*b.engine);
  hold(bank, 16);
  Io io;
  bank.process_stereo(nullptr, nullptr, io.lo.data(), io.ro.data(), 1);  // past the gate pulses
  std::array<float, kSubBlock> left{}, right{};
  for (auto _ : state) {
    for (std::size_t done = 0; done < kBlock; done += kSubBlock) {
      for (std::size_t i = 0; i < kSubBlock; ++i) b.bridge->tick();
      left.fill(0.0f);
      right.fill(0.0f);
      for (Voice& v : bank.voices) {
        VoiceLayer& l = v.layers[0];
        l.freq.set(v.freq_hz);
        l.gate.set(1.0f);
        l.net->process(kSubBlock, audio_node::BufferRef(), l.out.mut());
        const float* y = l.out.channel(0);
        for (std::size_t i = 0; i < kSubBlock; ++i) {
          left[i] += y[i] * l.gain_left;
          right[i] += y[i] * l.gain_right;
        }
      }
      std::copy(left.begin(), left.end(), io.lo.begin() + done);
      std::copy(right.begin(), right.end(), io.ro.begin() + done);
    }
    benchmark::DoNotOptimize(io.lo.data());
  }
  report_core_fraction(state, kBlock);
}
BENCHMARK(BM_Bank16VoicesHandLoop);

void BM_BuildAndInstall(benchmark::State& state) {
  const KivelSpec s = starter(static_cast<std::uint32_t>(state.range(0)));
  runtime::start_engine_reaper();
  auto swap = new_engine_swap(s, EngineContext(), nullptr);
  Io io;
  for (auto _ : state) {
    benchmark::DoNotOptimize(apply_spec(**swap, s));
    // The fade ends and the reaper takes the old engine, so the next apply destroys nothing.
    state.PauseTiming();
    {
      auto slot = (*swap)->lock_slot();
      slot->process_stereo(io.in.data(), io.in.data(), io.lo.data(), io.ro.data(), kBlock, runtime::TickFn::none());
    }
    while (runtime::engines_waiting() > 0) std::this_thread::yield();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_BuildAndInstall)->Arg(1)->Arg(8)->Arg(32)->Unit(benchmark::kMillisecond)->Iterations(100);

// The install alone: the previous fade has ended and its engine is gone, so what is timed is
// the swap under the slot lock and the bridge exchange.
void BM_InstallOnly(benchmark::State& state) {
  const auto voices = static_cast<std::uint32_t>(state.range(0));
  runtime::start_engine_reaper();
  auto swap = new_engine_swap(starter(voices), EngineContext(), nullptr);
  Io io;
  for (auto _ : state) {
    state.PauseTiming();
    EngineBuild b = bank_build(voices);
    {
      auto slot = (*swap)->lock_slot();
      slot->process_stereo(io.in.data(), io.in.data(), io.lo.data(), io.ro.data(), kBlock, runtime::TickFn::none());
    }
    while (runtime::engines_waiting() > 0) std::this_thread::yield();
    state.ResumeTiming();
    (*swap)->install(std::move(b));
  }
}
BENCHMARK(BM_InstallOnly)->Arg(1)->Arg(8)->Arg(32)->Iterations(200);

// 384 frames: the whole crossfade of a swap made at 48 kHz.
constexpr std::size_t kFade = 384;

EngineBuild effect_build() {
  GraphBuilder g;
  NodeId last{};
  for (int i = 0; i < 8; ++i) {
    const NodeId n = g.add("lowpass_hz", {{"cutoff_hz", 9000.0 - 500 * i}, {"q", 0.7}});
    if (i == 0) {
      g.from_input(n);
    } else {
      g.audio(last, n);
    }
    last = n;
  }
  g.out(last);
  return std::move(*compile_effect_engine(one_node_spec(g.g), EngineContext(), EngineShared::create()));
}

void steady(benchmark::State& state, EngineBuild b) {
  hold(*b.engine, 16);
  EngineSlot slot(std::move(b.engine), 48000.0f, kBlock);
  Io io;
  for (auto _ : state) {
    slot.process_stereo(io.in.data(), io.in.data(), io.lo.data(), io.ro.data(), kFade, runtime::TickFn::none());
    benchmark::DoNotOptimize(io.lo.data());
  }
}
void BM_FadeSteadyEffect(benchmark::State& state) { steady(state, effect_build()); }
void BM_FadeSteadyBank(benchmark::State& state) { steady(state, bank_build(16)); }
BENCHMARK(BM_FadeSteadyEffect);
BENCHMARK(BM_FadeSteadyBank);

void BM_FadeEffectIntoBank(benchmark::State& state) {
  runtime::start_engine_reaper();
  Io io;
  for (auto _ : state) {
    state.PauseTiming();
    // Both engines have rendered once, as in a running instance, so the timed block meets no
    // first-touch costs.
    auto slot = std::make_unique<EngineSlot>(effect_build().engine, 48000.0f, kBlock);
    slot->process_stereo(io.in.data(), io.in.data(), io.lo.data(), io.ro.data(), kFade, runtime::TickFn::none());
    EngineBuild bank = bank_build(16);
    hold(*bank.engine, 16);
    bank.engine->process_stereo(io.in.data(), io.in.data(), io.lo.data(), io.ro.data(), kFade);
    slot->install(std::move(bank.engine));
    state.ResumeTiming();
    slot->process_stereo(io.in.data(), io.in.data(), io.lo.data(), io.ro.data(), kFade, runtime::TickFn::none());
    benchmark::DoNotOptimize(io.lo.data());
    state.PauseTiming();
    slot.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FadeEffectIntoBank)->Iterations(300);

}  // namespace
}  // namespace kivel::runtime_synth
