// Speed of the block path against a hand-written loop with the same arithmetic (the floor) and
// against a per-sample tick loop, for three chains at 44.1 kHz in 64-sample blocks.
// Counters: ns_per_sample (lower is better) and realtime (seconds of audio per second of CPU).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "kivel/audio_node/delays.hpp"
#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"

#if KIVEL_BENCH_FAUST
#include <faust/dsp/dsp.h>
#include <faust/gui/UI.h>
#include <faust/gui/meta.h>

#include "reverb_fdn_faust.hpp"
#include "saw_ladder_faust.hpp"
#include "saw_ladder_rational_faust.hpp"
#endif

namespace an = kivel::audio_node;

namespace {

// One benchmark iteration is one block of this many samples, in the tick loops too, so `report`
// can turn iterations into samples the same way for each benchmark that calls it. At 44.1 kHz a
// block lasts about 1.45 ms.
constexpr std::size_t kBlock = 64;
// The hand-written loops also spell this rate as the literal 44100.0f in their coefficient calls,
// so a change here has to be made there as well, or the two sides stop computing the same filters.
constexpr double kRate = 44100.0;

// Call this after the timing loop, when the iteration count is final. `kIsRate` divides by the
// elapsed time and `kInvert` turns the quotient over: 1,000,000 iterations in 1 s are 64,000,000
// samples, 0.064 / 1 s inverted is about 15.6 ns per sample, and realtime is about 1,451.
void report(benchmark::State& state) {
  const double samples = static_cast<double>(state.iterations()) * kBlock;
  state.counters["ns_per_sample"] = benchmark::Counter(samples * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["realtime"] = benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

// The seed is fixed, so each run and each variant filters the same signal. The generator state
// carries on from one channel to the next, which makes the channels differ.
an::AudioBuffer noise_block(std::size_t channels) {
  an::AudioBuffer b(channels);
  std::uint32_t x = 1;
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t s = 0; s < kBlock; ++s) {
      // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
      x = x * 1664525u + 1013904223u;
      // Dropping the low 8 bits leaves 24, which a float holds exactly, so the result lies in
      // [-0.5, 0.5). The first x is 1015568748, which gives 3967065 / 16777216 - 0.5, about
      // -0.264.
      b.channel(c)[s] = static_cast<float>(x >> 8) / float(1 << 24) - 0.5f;
    }
  return b;
}

// ---- 32 state-variable lowpasses in series ----
constexpr std::size_t kFilters = 32;

// Cutoffs rise in 100 Hz steps from 1000 Hz to 4100 Hz for the 32nd filter. `SvfChainHand` and
// `SvfChainHandFused4` repeat the same formula and Q, so all of them must change together.
an::UnitPtr svf_chain() {
  an::NetResult net = an::Net::wrap(std::make_unique<an::Svf<float>>(an::SvfMode::Lowpass, 1000.0f, 0.7071f));
  for (std::size_t i = 1; i < kFilters; ++i)
    net = an::series(std::move(net),
                     std::make_unique<an::Svf<float>>(an::SvfMode::Lowpass, 1000.0f + 100.0f * float(i), 0.7071f));
  return std::move(*net);
}

void SvfChainBlock(benchmark::State& state) {
  auto chain = svf_chain();
  auto in = noise_block(1);
  an::AudioBuffer out(1);
  for (auto _ : state) {
    chain->process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}

void SvfChainHand(benchmark::State& state) {
  std::array<an::SvfCoefs<float>, kFilters> c;
  for (std::size_t i = 0; i < kFilters; ++i)
    c[i] = an::svf_coefs<float>(an::SvfMode::Lowpass, 44100.0f, 1000.0f + 100.0f * float(i), 0.7071f, 1.0f);
  std::array<float, kFilters> ic1{}, ic2{};
  auto in = noise_block(1);
  std::array<float, kBlock> a, b;
  for (auto _ : state) {
    // The filters overwrite the working buffer, so the noise is copied in afresh for each block;
    // without this the chain would filter its own last output.
    std::copy_n(in.channel(0), kBlock, a.begin());
    for (std::size_t f = 0; f < kFilters; ++f) {
      const an::SvfCoefs<float> k = c[f];
      // The state is worked on in locals and stored back after the block, so the next iteration
      // continues the signal instead of restarting from silence.
      float s1 = ic1[f], s2 = ic2[f];
      for (std::size_t i = 0; i < kBlock; ++i) {
        const float x = a[i];
        const float d = x - s2;
        // Both `bp` and `lp` need the states from the previous sample, so s1 and s2 are updated
        // only after the two are computed.
        const float bp = k.a1 * s1 + k.a2 * d;
        const float lp = s2 + k.a2 * s1 + k.a3 * d;
        s1 = 2.0f * bp - s1;
        s2 = 2.0f * lp - s2;
        b[i] = k.m0 * x + k.m1 * bp + k.m2 * lp;
      }
      ic1[f] = s1;
      ic2[f] = s2;
      // The output of this filter becomes the input of the next, and after the last swap the
      // result is in `a`. Swapping std::array exchanges the 64 elements, not pointers, so that
      // copying is part of the measured time.
      std::swap(a, b);
    }
    benchmark::DoNotOptimize(a[0]);
  }
  report(state);
}

// Same arithmetic, four consecutive filters fused per pass, so four recursions overlap.
void SvfChainHandFused4(benchmark::State& state) {
  std::array<an::SvfCoefs<float>, kFilters> c;
  for (std::size_t i = 0; i < kFilters; ++i)
    c[i] = an::svf_coefs<float>(an::SvfMode::Lowpass, 44100.0f, 1000.0f + 100.0f * float(i), 0.7071f, 1.0f);
  std::array<float, kFilters> ic1{}, ic2{};
  auto in = noise_block(1);
  std::array<float, kBlock> a;
  for (auto _ : state) {
    std::copy_n(in.channel(0), kBlock, a.begin());
    // Eight passes over the block replace 32. The step of 4 reads up to c[f + 3], so `kFilters`
    // must stay a multiple of 4.
    for (std::size_t f = 0; f < kFilters; f += 4) {
      std::array<an::SvfCoefs<float>, 4> k{c[f], c[f + 1], c[f + 2], c[f + 3]};
      std::array<float, 4> s1{ic1[f], ic1[f + 1], ic1[f + 2], ic1[f + 3]};
      std::array<float, 4> s2{ic2[f], ic2[f + 1], ic2[f + 2], ic2[f + 3]};
      for (std::size_t i = 0; i < kBlock; ++i) {
        float x = a[i];
        for (std::size_t j = 0; j < 4; ++j) {
          const float d = x - s2[j];
          const float bp = k[j].a1 * s1[j] + k[j].a2 * d;
          const float lp = s2[j] + k[j].a2 * s1[j] + k[j].a3 * d;
          s1[j] = 2.0f * bp - s1[j];
          s2[j] = 2.0f * lp - s2[j];
          // The output of filter j is the input of filter j + 1 within the same sample, so the
          // order of this inner loop is the order of the chain.
          x = k[j].m0 * x + k[j].m1 * bp + k[j].m2 * lp;
        }
        // Writing in place works because sample i is not read again in this pass; no second buffer
        // is needed.
        a[i] = x;
      }
      for (std::size_t j = 0; j < 4; ++j) {
        ic1[f + j] = s1[j];
        ic2[f + j] = s2[j];
      }
    }
    benchmark::DoNotOptimize(a[0]);
  }
  report(state);
}

void SvfChainTick(benchmark::State& state) {
  auto chain = svf_chain();
  auto in = noise_block(1);
  for (auto _ : state) {
    float y = 0.0f;
    // A full block is ticked per iteration so that the figures compare with the block variants.
    // Only the last y is kept alive, but it depends on the earlier samples through the filter
    // states.
    for (std::size_t i = 0; i < kBlock; ++i) {
      float x = in.channel(0)[i];
      chain->tick(std::span<const float>(&x, 1), std::span<float>(&y, 1));
    }
    benchmark::DoNotOptimize(y);
  }
  report(state);
}

// ---- 16 band-limited saws summed into a ladder ----
constexpr std::size_t kVoices = 16;
// Semitone steps up from 110 Hz: voice 12 is 220 Hz and voice 15, the highest, about 261.6 Hz.
float voice_hz(std::size_t v) { return 110.0f * std::pow(2.0f, float(v) / 12.0f); }

an::UnitPtr saw_ladder() {
  // Each voice is a constant frequency feeding its own oscillator, so the finished chain needs no
  // input signal.
  auto voice = [](std::size_t v) {
    return an::series(std::make_unique<an::Constant>(voice_hz(v)), std::make_unique<an::TableOsc>(an::saw_table()));
  };
  an::NetResult sum = voice(0);
  for (std::size_t v = 1; v < kVoices; ++v) sum = an::bus(std::move(sum), voice(v));
  // The gain sits before the ladder. The ladder has a tanh in it, so moving the gain behind it
  // would change the sound and no longer match the hand-written loop.
  auto net = an::series(an::series(std::move(sum), std::make_unique<an::Scale>(0.25f)),
                        std::make_unique<an::Ladder>(2000.0f, 0.5f));
  return std::move(*net);
}

// The same saws as one bank, their voices side by side: ratios 2^(v/12) on 110 Hz give the same
// f32 frequencies, and the bank's output gain is the chain's 0.25.
an::UnitPtr saw_bank_ladder() {
  std::vector<an::TableOscBank::Voice> voices(kVoices);
  for (std::size_t v = 0; v < kVoices; ++v) voices[v].ratio = std::pow(2.0f, float(v) / 12.0f);
  auto net = an::series(an::series(std::make_unique<an::Constant>(110.0f),
                                   std::make_unique<an::TableOscBank>(an::saw_table(), voices, 1, 0.25f)),
                        std::make_unique<an::Ladder>(2000.0f, 0.5f));
  return std::move(*net);
}

void SawBankLadderBlock(benchmark::State& state) {
  auto net = saw_bank_ladder();
  // `in` only satisfies the signature of `process`; the frequency comes from the `Constant` inside
  // the chain.
  an::AudioBuffer in(1), out(1);
  for (auto _ : state) {
    net->process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}

// The saws alone, as the bank and as 16 oscillator units summed.
void SawBank16(benchmark::State& state) {
  std::vector<an::TableOscBank::Voice> voices(kVoices);
  for (std::size_t v = 0; v < kVoices; ++v) voices[v].ratio = std::pow(2.0f, float(v) / 12.0f);
  an::TableOscBank bank(an::saw_table(), voices, 1, 0.25f);
  an::AudioBuffer in(1), out(1);
  // With no `Constant` in front, the bank gets its base frequency as a signal: 110 Hz in every
  // sample, filled once outside the timed loop.
  for (std::size_t i = 0; i < kBlock; ++i) in.channel(0)[i] = 110.0f;
  for (auto _ : state) {
    bank.process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}

void SawLadderBlock(benchmark::State& state) {
  auto net = saw_ladder();
  an::AudioBuffer in(1), out(1);
  for (auto _ : state) {
    net->process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}

void SawLadderHand(benchmark::State& state) {
  auto table = an::saw_table();
  std::array<double, kVoices> phase{};
  std::array<double, kVoices> inc{};
  std::array<std::size_t, kVoices> index{};
  for (std::size_t v = 0; v < kVoices; ++v) {
    // Phase is counted in cycles, so the step is frequency over rate: 110 / 44100 is about 0.0025.
    inc[v] = voice_hz(v) / kRate;
    // The frequencies never change, so the table for each voice is chosen once, before timing.
    index[v] = an::Wavetable::table_index(voice_hz(v));
  }
  const an::LadderCoefs k = an::ladder_coefs(2000.0f, 0.5f, 44100.0f);
  float s0 = 0, s1 = 0, s2 = 0, s3 = 0, px = 0, ps0 = 0, ps1 = 0, ps2 = 0;
  std::array<float, kBlock> mix;
  for (auto _ : state) {
    // The voices add into `mix`, which still holds the ladder output of the previous block, so it
    // must be cleared first.
    mix.fill(0.0f);
    for (std::size_t v = 0; v < kVoices; ++v) {
      double p = phase[v];
      for (std::size_t i = 0; i < kBlock; ++i) {
        mix[i] += table->read(index[v], p);
        p += inc[v];
        // One subtraction is enough to bring the phase back into [0, 1), since the largest step is
        // about 0.006.
        if (p >= 1.0) p -= 1.0;
      }
      phase[v] = p;
    }
    for (std::size_t i = 0; i < kBlock; ++i) {
      const float x = mix[i] * 0.25f;
      // The feedback takes s3 from the previous sample, as this sample's s3 is not known yet.
      const float xi = x - k.rez * s3;
      // Each stage adds its present and previous input and subtracts its own previous output. The
      // stages run in order, so s1 already sees the new s0, while px and ps0 to ps2 still hold the
      // inputs of the last sample.
      s0 = (xi + px) * k.p - k.k * s0;
      s1 = (s0 + ps0) * k.p - k.k * s1;
      s2 = (s1 + ps1) * k.p - k.k * s2;
      // The tanh keeps s3 within -1 to 1, which also bounds the feedback term.
      s3 = std::tanh((s2 + ps2) * k.p - k.k * s3);
      // The previous input of the first stage is `xi`, with the feedback already subtracted, not
      // `x`.
      px = xi;
      ps0 = s0;
      ps1 = s1;
      ps2 = s2;
      mix[i] = s3;
    }
    benchmark::DoNotOptimize(mix[0]);
  }
  report(state);
}

void SawLadderTick(benchmark::State& state) {
  auto net = saw_ladder();
  for (auto _ : state) {
    float y = 0.0f;
    for (std::size_t i = 0; i < kBlock; ++i) net->tick({}, std::span<float>(&y, 1));
    benchmark::DoNotOptimize(y);
  }
  report(state);
}

#if KIVEL_BENCH_FAUST
// The same chain written in Faust (bench/saw_ladder.dsp) and compiled by it to C++:
// SawLadderFaust with the library's rational tanh on the last stage, as the ladder has it, and
// SawLadderFaustLibm with libm's tanhf.
template <class Dsp>
void saw_ladder_faust(benchmark::State& state) {
  Dsp dsp;
  dsp.init(static_cast<int>(kRate));
  std::array<float, kBlock> out{};
  float* outputs[1] = {out.data()};
  for (auto _ : state) {
    // The chain generates its own signal, so there are no input channels and a null input pointer
    // is passed.
    dsp.compute(static_cast<int>(kBlock), nullptr, outputs);
    benchmark::DoNotOptimize(out[0]);
  }
  report(state);
}
// A plain function per instantiation gives each benchmark a readable name in the results.
void SawLadderFaust(benchmark::State& state) { saw_ladder_faust<FaustSawLadder>(state); }
BENCHMARK(SawLadderFaust);
void SawLadderFaustLibm(benchmark::State& state) { saw_ladder_faust<FaustSawLadderLibm>(state); }
BENCHMARK(SawLadderFaustLibm);
#endif

// ---- stereo reverb (room 20, 2 s, damping 0.4) ----
void ReverbBlock(benchmark::State& state) {
  an::Reverb r(20.0f, 2.0f, 0.4f);
  auto in = noise_block(2);
  an::AudioBuffer out(2);
  for (auto _ : state) {
    r.process(kBlock, in.ref(), out.mut());
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}

void ReverbTick(benchmark::State& state) {
  an::Reverb r(20.0f, 2.0f, 0.4f);
  auto in = noise_block(2);
  for (auto _ : state) {
    std::array<float, 2> y{};
    for (std::size_t i = 0; i < kBlock; ++i) {
      std::array<float, 2> x{in.channel(0)[i], in.channel(1)[i]};
      r.tick(x, y);
    }
    benchmark::DoNotOptimize(y[0]);
  }
  report(state);
}

#if KIVEL_BENCH_FAUST
// The same lines, gains and damping written in Faust (bench/reverb_fdn.dsp).
void ReverbFaust(benchmark::State& state) {
  FaustReverbFdn dsp;
  dsp.init(static_cast<int>(kRate));
  auto in = noise_block(2);
  an::AudioBuffer out(2);
  // Faust takes one pointer per channel; these point into `in` and `out`, which therefore have to
  // outlive the loop.
  float* inputs[2] = {in.channel(0), in.channel(1)};
  float* outputs[2] = {out.channel(0), out.channel(1)};
  for (auto _ : state) {
    dsp.compute(static_cast<int>(kBlock), inputs, outputs);
    benchmark::DoNotOptimize(out.channel(0)[0]);
  }
  report(state);
}
BENCHMARK(ReverbFaust);

// ReverbBlock / ReverbFaust in one run: each round times 2,000 blocks of each side in turn
// and the ratio's median, lowest and highest over the rounds are the counters.
void ReverbRatio(benchmark::State& state) {
  an::Reverb r(20.0f, 2.0f, 0.4f);
  FaustReverbFdn dsp;
  dsp.init(static_cast<int>(kRate));
  auto in = noise_block(2);
  an::AudioBuffer out(2);
  float* inputs[2] = {in.channel(0), in.channel(1)};
  float* outputs[2] = {out.channel(0), out.channel(1)};
  // Times 2,000 calls, 128,000 samples or about 2.9 s of audio, so that the cost of reading the
  // clock hardly counts.
  const auto seconds = [](auto&& block) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2000; ++i) block();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  std::vector<double> ratios;
  for (auto _ : state) {
    // Both sides are timed back to back in each round, so a slow change in machine speed affects
    // both and largely cancels in the ratio.
    const double k = seconds([&] {
      r.process(kBlock, in.ref(), out.mut());
      benchmark::DoNotOptimize(out.channel(0)[0]);
    });
    const double f = seconds([&] {
      dsp.compute(static_cast<int>(kBlock), inputs, outputs);
      benchmark::DoNotOptimize(out.channel(0)[0]);
    });
    // Above 1 means that `an::Reverb` took longer than the Faust version.
    ratios.push_back(k / f);
  }
  // The median, lowest and highest are read by position, so the sort has to come first.
  std::sort(ratios.begin(), ratios.end());
  state.counters["ratio_median"] = ratios[ratios.size() / 2];
  state.counters["ratio_min"] = ratios.front();
  state.counters["ratio_max"] = ratios.back();
}
// The fixed count replaces the library's own choice of iterations. As 51 is odd, index 25 is the
// exact middle, with 25 ratios on either side.
BENCHMARK(ReverbRatio)->Iterations(51);
#endif

}  // namespace

BENCHMARK(SvfChainBlock);
BENCHMARK(SvfChainHand);
BENCHMARK(SvfChainTick);
BENCHMARK(SvfChainHandFused4);
BENCHMARK(SawLadderBlock);
BENCHMARK(SawBankLadderBlock);
BENCHMARK(SawBank16);
BENCHMARK(SawLadderHand);
BENCHMARK(SawLadderTick);
BENCHMARK(ReverbBlock);
BENCHMARK(ReverbTick);
