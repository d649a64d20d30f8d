// Oscillator banks against hand-written loops of the same arithmetic, and the compile of a
// moving wavetable oscillator with and without its table sets already built.
#include <benchmark/benchmark.h>

#include <array>
#include <cmath>

#include "kivel/audio_node/generators.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_compile/phase_kernels.hpp"
#include "kivel/dsp_compile/wavetable_osc.hpp"
#include "kivel/dsp_ir/expr_fields.hpp"
#include "kivel/wavetable/catalogue.hpp"

namespace {

using namespace kivel;
namespace an = kivel::audio_node;
namespace dc = kivel::dsp_compile;
using dsp_ir::NamedArg;
using dsp_ir::OscSource;

constexpr double kRate = 48000.0;
constexpr std::size_t kBlock = an::kMaxBlock;
constexpr std::size_t kVoices = 16;
constexpr float kHz = 110.0f;
constexpr float kDetune = 20.0f;

// The order is build, rate, allocate, reset, and the unit comes back ready for process. This env
// holds no slots, so args must be constants; PmVoice, which binds one, builds its own unit.
an::UnitPtr leaf(OscSource source, std::vector<NamedArg> args) {
  auto expr = dsp_ir::make_leaf(dsp_ir::ExprKind::Oscillator, std::move(args),
                                {{"source", dsp_ir::StructField(std::move(source))}});
  dc::BindingEnv env;
  dc::BindingContext ctx;
  auto unit = dc::build_leaf(*expr, env, ctx, {});
  an::UnitPtr u = std::move(*unit);
  u->set_sample_rate(kRate);
  u->allocate();
  u->reset();
  return u;
}

// Counts output sample times, not voices: 64 per iteration for the 16-voice stacks and the single
// PM voice alike.
void report(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock));
}

void run(benchmark::State& state, an::AudioUnit& unit) {
  an::AudioBuffer in(1), out(2);
  for (auto _ : state) {
    unit.process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}

// Takes the first moving preset in catalogue order, so the table measured depends on that order;
// null when none moves.
const wavetable::WavetablePreset* moving_preset() {
  for (const auto& p : wavetable::presets())
    if (p.recipe.is_moving()) return &p;
  return nullptr;
}

std::vector<NamedArg> stack_args(float position = 0.0f) {
  return {{"freq_hz", double(kHz)}, {"unison", double(kVoices)}, {"unison_detune", double(kDetune)},
          {"unison_width", 1.0},    {"position", double(position)}};
}

// 16-voice stereo saw stack as the leaf builds it.
void SawStack16Stereo(benchmark::State& state) {
  auto unit = leaf(OscSource{OscSource::Analog{dsp_ir::BuiltinCycle::Saw}}, stack_args());
  run(state, *unit);
}

// 16-voice stereo unison over the 32 frames of a moving factory table, on a frame and between two.
void UnisonTableOsc16Stereo(benchmark::State& state) {
  // Benchmark arguments are integers, so position travels in hundredths: 50 becomes 0.5.
  const float position = static_cast<float>(state.range(0)) / 100.0f;
  auto unit = leaf(OscSource{OscSource::Wavetable{dsp_ir::WavetableContent{dsp_ir::WavetableContent::Table{moving_preset()}}}},
                   stack_args(position));
  run(state, *unit);
}

// The hand loop: 16 band-limited table reads per sample with the same detune and equal-power pan.
void Hand16Stereo(benchmark::State& state) {
  auto table = an::saw_table();
  std::array<float, kVoices> phase{}, inc{}, left{}, right{};
  std::array<const float*, kVoices> data{};
  for (std::size_t v = 0; v < kVoices; ++v) {
    // Runs evenly from -1 at voice 0 to +1 at voice 15 and sets both detune and pan. kVoices must
    // be at least 2, as the divisor is kVoices - 1.
    const float spread = float(v) / float(kVoices - 1) * 2.0f - 1.0f;
    // Detune is in cents, 1200 to the octave: the outer voices land at about 108.74 and 111.28 Hz.
    const float hz = kHz * std::exp2(kDetune * spread / 1200.0f);
    inc[v] = hz / float(kRate);
    // One table per voice is enough, since its pitch stays constant for the whole run.
    data[v] = table->data(an::Wavetable::table_index(hz));
    // Theta covers 0 to a quarter turn, so the squares of left and right sum to 1 at every
    // position: voice 0 is fully left, voice 15 fully right.
    const float theta = (spread + 1.0f) * 0.5f * 1.5707964f;
    left[v] = std::cos(theta);
    right[v] = std::sin(theta);
    phase[v] = float(v) / float(kVoices);
  }
  std::array<float, kBlock> l, r;
  // 1 / sqrt(16), which keeps the power of 16 voices out of step with each other near that of one.
  const float gain = 0.25f;
  for (auto _ : state) {
    l.fill(0.0f);
    r.fill(0.0f);
    for (std::size_t v = 0; v < kVoices; ++v) {
      float p = phase[v];
      const float* t = data[v];
      for (std::size_t i = 0; i < kBlock; ++i) {
        const float pos = p * float(an::Wavetable::kTableSize);
        const auto k = static_cast<std::int32_t>(pos);
        // With p below 1, k reaches at most kTableSize - 1 and k + 1 reaches kTableSize, so each
        // table needs one sample beyond its cycle.
        const float x = t[k] + (t[k + 1] - t[k]) * (pos - float(k));
        l[i] += x * left[v];
        r[i] += x * right[v];
        p += inc[v];
        // One subtraction is enough, because inc is far below 1 (about 0.0023).
        p = p >= 1.0f ? p - 1.0f : p;
      }
      phase[v] = p;
    }
    for (std::size_t i = 0; i < kBlock; ++i) {
      l[i] *= gain;
      r[i] *= gain;
    }
    benchmark::DoNotOptimize(l[0]);
    benchmark::DoNotOptimize(r[0]);
  }
  report(state);
}

// One phase-modulated sine voice with a live modulation input, as the leaf builds it.
void PmVoice(benchmark::State& state) {
  auto expr = dsp_ir::make_leaf(dsp_ir::ExprKind::Oscillator,
                                {{"freq_hz", double(kHz)}, {"phase_mod", dsp_ir::LeafArg(dsp_ir::Bind{"macro_01"})}},
                                {{"source", dsp_ir::StructField(OscSource{OscSource::Analog{dsp_ir::BuiltinCycle::Sine}})}});
  dc::BindingEnv env;
  env.insert_slot("macro_01", an::SharedValue(0.5f));
  dc::BindingContext ctx;
  an::UnitPtr unit = std::move(*dc::build_leaf(*expr, env, ctx, {}));
  unit->set_sample_rate(kRate);
  unit->reset();
  run(state, *unit);
}

void PmVoiceHand(benchmark::State& state) {
  an::SharedValue pm(0.5f);
  float phase = 0.0f;
  const float dt = float(1.0 / kRate);
  std::array<float, kBlock> y;
  for (auto _ : state) {
    // Read once per block, so all 64 samples share one offset. m is in radians: 0.5 / (2 pi)
    // shifts the read phase by about 0.08 of a cycle.
    const float m = pm.value();
    for (std::size_t i = 0; i < kBlock; ++i) {
      // The kernel's arithmetic, written out: read phase, sine, phase step.
      const float d = dc::wrap_cycle(dc::wrap_cycle(m / dc::kTwoPiF + phase));
      y[i] = std::sin(dc::kTwoPiF * d);
      phase = dc::floor_wrap(phase + kHz * dt);
    }
    benchmark::DoNotOptimize(y[0]);
  }
  report(state);
}

// Building a 32-frame moving oscillator: first with no table set alive, then again while the
// first oscillator still holds its sets.
void MovingOscCompile(benchmark::State& state) {
  const bool warm = state.range(0) != 0;
  const OscSource source{OscSource::Wavetable{dsp_ir::WavetableContent{dsp_ir::WavetableContent::Table{moving_preset()}}}};
  auto expr = dsp_ir::make_leaf(dsp_ir::ExprKind::Oscillator, {{"freq_hz", 220.0}}, {{"source", dsp_ir::StructField(source)}});
  dc::BindingEnv env;
  for (auto _ : state) {
    // Declared outside the if so that, when warm, it outlives the timed build and keeps its table
    // sets alive; when cold it stays empty.
    an::UnitPtr first;
    if (warm) {
      state.PauseTiming();
      dc::BindingContext ctx;
      first = std::move(*dc::build_leaf(*expr, env, ctx, {}));
      state.ResumeTiming();
    }
    dc::BindingContext ctx;
    auto unit = dc::build_leaf(*expr, env, ctx, {});
    benchmark::DoNotOptimize(unit);
    // Both units go with the clock stopped, so teardown is not billed to the build, and neither
    // carries its table sets into the next iteration, which would turn the cold case warm.
    state.PauseTiming();
    unit = an::UnitPtr{};
    first.reset();
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(SawStack16Stereo);
BENCHMARK(UnisonTableOsc16Stereo)->Arg(0)->Arg(50);
BENCHMARK(Hand16Stereo);
BENCHMARK(PmVoice);
BENCHMARK(PmVoiceHand);
// The fixed count of 20 bounds the run: the library otherwise picks a count from timed work alone,
// which leaves out the paused builds and teardown.
BENCHMARK(MovingOscCompile)->Arg(0)->Arg(1)->Iterations(20)->Unit(benchmark::kMillisecond);
