// Envelope and LFO voices: 32 fixed (control-rate) and 32 live (per-sample) `adsr` leaves under
// one gate pattern against a hand-written per-sample ADSR of 32 voices, and 32 constant-rate
// `lfo` leaves against 32 sinf per sample. 64-sample blocks at 48 kHz; the items processed are
// voice samples, so the rates compare directly.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "kivel/audio_node/shared.hpp"
#include "kivel/dsp_compile/binding_env.hpp"
#include "kivel/dsp_compile/leaf_factory.hpp"
#include "kivel/dsp_ir/expr.hpp"

namespace {

namespace an = kivel::audio_node;
namespace dc = kivel::dsp_compile;
namespace ir = kivel::dsp_ir;

constexpr std::size_t kVoices = 32;
constexpr std::size_t kBlock = an::kMaxBlock;
constexpr double kRate = 48000.0;
// Gate pattern: on for 9600 samples, off for 4800, over and over.
constexpr std::size_t kOn = 9600, kPeriod = 14400;

// Gate and sustain sit beside the units that read them, but binding is a separate step:
// adsr_voices hands both to env, while BM_LfoConstantRate leaves env empty, so there the gate that
// run_units sets reaches no unit.
struct Voices {
  dc::BindingEnv env;
  an::SharedValue gate{0.0f};
  an::SharedValue sustain{0.6f};
  std::vector<an::UnitPtr> units;
};

ir::DspExpr leaf(ir::ExprKind kind, std::vector<ir::NamedArg> args) {
  auto e = ir::make_leaf(kind, std::move(args));
  return std::move(*e);
}

// Sustain is 0.6 in both modes, as a constant or through the slot, so the two benchmarks ask for
// the same curve and differ only in how sustain arrives.
std::unique_ptr<Voices> adsr_voices(bool live) {
  auto v = std::make_unique<Voices>();
  v->env.set_voice_values(an::SharedValue(220.0f), v->gate, an::SharedValue(1.0f));
  v->env.insert_slot("macro_01__t0", v->sustain);
  for (std::size_t i = 0; i < kVoices; ++i) {
    // Attacks run from 10 ms for voice 0 to 41 ms for voice 31 (480 to 1968 samples), so the
    // voices leave their attack at different times.
    std::vector<ir::NamedArg> args{{"attack_s", 0.01 + 0.001 * double(i)}, {"decay_s", 0.2}, {"release_s", 0.3}};
    args.push_back({"sustain", live ? ir::LeafArg(ir::Bind{"macro_01__t0"}) : ir::LeafArg(0.6)});
    dc::BindingContext ctx;
    auto unit = dc::build_leaf(leaf(ir::ExprKind::Adsr, args), v->env, ctx);
    v->units.push_back(std::move(*unit));
  }
  for (auto& u : v->units) {
    u->set_sample_rate(kRate);
    u->allocate();
  }
  return v;
}

void run_units(benchmark::State& state, Voices& v) {
  an::AudioBuffer in(1), out(1);
  std::size_t t = 0;
  for (auto _ : state) {
    // Both 9600 and 14400 are multiples of 64 (150 and 225 blocks), so setting the gate once per
    // block still puts each edge exactly on its sample.
    v.gate.set(t % kPeriod < kOn ? 1.0f : 0.0f);
    for (auto& u : v.units) u->process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[0]);
    t += kBlock;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock * kVoices));
}

void BM_AdsrFixed(benchmark::State& state) {
  auto v = adsr_voices(false);
  run_units(state, *v);
}
BENCHMARK(BM_AdsrFixed);

void BM_AdsrLive(benchmark::State& state) {
  auto v = adsr_voices(true);
  run_units(state, *v);
}
BENCHMARK(BM_AdsrLive);

// The hand-written reference: a per-sample stage machine with the same exponential segments.
struct HandAdsr {
  float a, d, s, r, k = 3.5f;
  // 0 idle, 1 attack, 2 decay, 3 sustain, 4 release. t is the fraction of the current segment
  // already covered, not seconds.
  int stage = 0;
  float t = 0.0f, level = 0.0f, from = 0.0f;
  // Maps progress 0..1 onto a curve from 0 to 1 that rises fastest at first: with k = 3.5, x = 0.5
  // gives about 0.85. k must not be 0, which would divide zero by zero.
  static float shape(float x, float k) { return (std::exp(-k * x) - 1.0f) / (std::exp(-k) - 1.0f); }
  float step(bool gate, float dt) {
    // Stage 4 counts as well as 0 because the 0.3 s release outlasts the 0.1 s gate gap: the next
    // gate arrives a third of the way through, at a level near 0.17. Testing the gate before the
    // switch lets the new stage advance on this same sample.
    if (gate && (stage == 0 || stage == 4)) {
      stage = 1;
      t = 0.0f;
    } else if (!gate && stage >= 1 && stage <= 3) {
      stage = 4;
      t = 0.0f;
      // Keeps the level at the moment of release, so a note let go during attack or decay falls
      // from where it was, not from sustain.
      from = level;
    }
    switch (stage) {
      case 1:
        t += dt / a;
        level = t >= 1.0f ? 1.0f : shape(t, k);
        if (t >= 1.0f) stage = 2, t = 0.0f;
        break;
      case 2:
        t += dt / d;
        level = t >= 1.0f ? s : 1.0f + (s - 1.0f) * shape(t, k);
        if (t >= 1.0f) stage = 3;
        break;
      case 3: level = s; break;
      case 4:
        t += dt / r;
        level = t >= 1.0f ? 0.0f : from * (1.0f - shape(t, k));
        if (t >= 1.0f) stage = 0;
        break;
      default: level = 0.0f;
    }
    return level;
  }
};

void BM_AdsrHand(benchmark::State& state) {
  std::vector<HandAdsr> voices;
  for (std::size_t i = 0; i < kVoices; ++i) voices.push_back({0.01f + 0.001f * float(i), 0.2f, 0.6f, 0.3f});
  std::array<float, kBlock> y{};
  std::size_t t = 0;
  const float dt = float(1.0 / kRate);
  for (auto _ : state) {
    const bool gate = t % kPeriod < kOn;
    for (auto& v : voices) {
      for (std::size_t s = 0; s < kBlock; ++s) y[s] = v.step(gate, dt);
      benchmark::DoNotOptimize(y.data());
    }
    t += kBlock;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock * kVoices));
}
BENCHMARK(BM_AdsrHand);

void BM_LfoConstantRate(benchmark::State& state) {
  Voices v;
  for (std::size_t i = 0; i < kVoices; ++i) {
    dc::BindingContext ctx;
    auto unit = dc::build_leaf(leaf(ir::ExprKind::Lfo, {{"rate_hz", 0.5 + 0.25 * double(i)}}), v.env, ctx);
    v.units.push_back(std::move(*unit));
  }
  for (auto& u : v.units) {
    u->set_sample_rate(kRate);
    u->allocate();
  }
  run_units(state, v);
}
BENCHMARK(BM_LfoConstantRate);

void BM_LfoSinf(benchmark::State& state) {
  std::array<float, kVoices> phase{}, step{};
  for (std::size_t i = 0; i < kVoices; ++i) step[i] = float((0.5 + 0.25 * double(i)) / kRate);
  std::array<float, kBlock> y{};
  for (auto _ : state) {
    for (std::size_t v = 0; v < kVoices; ++v) {
      float p = phase[v];
      for (std::size_t s = 0; s < kBlock; ++s) {
        y[s] = 0.5f + 0.5f * std::sin(6.2831855f * p);
        p += step[v];
        // Subtracting the floor keeps p within one cycle, so float precision does not fade as the
        // run grows longer.
        p -= std::floor(p);
      }
      phase[v] = p;
      benchmark::DoNotOptimize(y.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlock * kVoices));
}
BENCHMARK(BM_LfoSinf);

}  // namespace
