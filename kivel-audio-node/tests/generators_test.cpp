#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <cstring>
#include <utility>
#include <vector>
#include <numbers>

#include "kivel/audio_node/generators.hpp"
#include "../src/fft.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

namespace {
auto constant_input(float v) {
  return [v](std::size_t, std::size_t) { return v; };
}
}  // namespace

TEST(Sine, FrequencyByZeroCrossingsAndStartPhase) {
  an::Sine s;
  auto out = render_blocks(s, 44100, constant_input(440.0f));
  EXPECT_NEAR(double(rising_zero_crossings(out[0])), 440.0, 1.0);
  EXPECT_FLOAT_EQ(out[0][0], 0.0f);
  an::Sine q(0.25f);
  EXPECT_NEAR(q.filter_mono(100.0f), 1.0f, 1e-6);
  q.reset();
  EXPECT_NEAR(q.filter_mono(100.0f), 1.0f, 1e-6);
  s.set_sample_rate(48000.0);
  s.reset();
  auto out48 = render_blocks(s, 48000, constant_input(1000.0f));
  EXPECT_NEAR(double(rising_zero_crossings(out48[0])), 1000.0, 1.0);
}

// Phases passed over while they rest (a held rate), one at a time or side by side, stand where
// as many processed samples leave them: through wraps forwards and backwards, a lane count that
// is no multiple of four, and a rate of more than a cycle a sample.
TEST(Sine, APassedOverPhaseStandsWhereProcessingLeavesIt) {
  const float rates[] = {3000.0f, -7000.0f, 0.6f, 12345.0f, -0.25f, 50000.0f};
  std::vector<an::Sine> skipped(std::size(rates)), played(std::size(rates));
  std::array<an::AudioUnit*, 8> units{};
  std::array<an::Sine*, 8> phases{};
  an::RestClocks clocks(units, phases);
  const an::Held none[1] = {};
  for (std::size_t k = 0; k < std::size(rates); ++k) {
    for (an::Sine* s : {&skipped[k], &played[k]}) {
      s->set_sample_rate(48000.0);
      s->set(an::Setting::start_phase(0.3f + 0.1f * static_cast<float>(k)));
      s->reset();
    }
    const an::Held rate[1] = {an::Held::of(rates[k])};
    an::Held out[1];
    EXPECT_FALSE(skipped[k].rest_plan(none, out));
    ASSERT_TRUE(skipped[k].rest_plan(rate, out));
    skipped[k].rest_clocks(clocks);
  }
  ASSERT_FALSE(clocks.full());
  constexpr std::size_t kFrames = 3000;
  clocks.skip(kFrames);
  for (std::size_t k = 0; k < std::size(rates); ++k) {
    SCOPED_TRACE(rates[k]);
    auto f = constant_input(rates[k]);
    render_blocks(played[k], kFrames, f);
    const auto a = render_blocks(skipped[k], 64, f);
    const auto b = render_blocks(played[k], 64, f);
    for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(std::bit_cast<std::uint32_t>(a[0][i]), std::bit_cast<std::uint32_t>(b[0][i]));
  }
}

TEST(Ramp, RisesOncePerPeriodFromStartPhase) {
  an::Ramp r(0.5f);
  auto out = render_ticks(r, 441, constant_input(100.0f));
  EXPECT_FLOAT_EQ(out[0][0], 0.5f);
  std::size_t wraps = 0;
  for (std::size_t i = 1; i < out[0].size(); ++i) {
    ASSERT_GE(out[0][i], 0.0f);
    ASSERT_LT(out[0][i], 1.0f);
    if (out[0][i] < out[0][i - 1]) ++wraps;
  }
  EXPECT_EQ(wraps, 1u);
  EXPECT_FLOAT_EQ(an::wrap_phase(-0.25f), 0.75f);
  // Without a start phase the ramp starts where its seed puts it; different seeds differ.
  an::Ramp a, b;
  a.set_hash(1);
  b.set_hash(2);
  EXPECT_NE(a.start_phase(), b.start_phase());
  EXPECT_GE(a.start_phase(), 0.0);
  EXPECT_LT(a.start_phase(), 1.0);
  EXPECT_FLOAT_EQ(a.filter_mono(0.0f), float(a.start_phase()));
  // A negative frequency runs backwards.
  an::Ramp back(0.5f);
  back.filter_mono(-4410.0f);
  EXPECT_NEAR(back.filter_mono(0.0f), 0.4f, 1e-6);
  EXPECT_FLOAT_EQ(an::wrap_phase(2.5f), 0.5f);
}

TEST(Wavetable, SawAtFiveKilohertzHasNoPartialAbove22k) {
  an::TableOsc saw(an::saw_table());
  const std::size_t n = 44100;
  auto out = render_blocks(saw, n, constant_input(5000.0f));
  const double fundamental = tone_amplitude(out[0], 5000.0, 44100.0);
  EXPECT_NEAR(fundamental, 2.0 / std::numbers::pi, 0.02);
  // Partials up to 20 kHz are kept...
  EXPECT_NEAR(tone_amplitude(out[0], 20000.0, 44100.0), 2.0 / (4.0 * std::numbers::pi), 0.02);
  // ...and the ones above would fold back to 19.1, 14.1, 9.1, 4.1 kHz: nothing there.
  for (double alias : {44100.0 - 25000.0, 44100.0 - 30000.0, 44100.0 - 35000.0, 44100.0 - 40000.0})
    EXPECT_LT(to_db(tone_amplitude(out[0], alias, 44100.0) / fundamental), -90.0) << alias;
  // Whole-spectrum scan (4-term Blackman-Harris window, 4096 points): away from the four kept
  // partials, nothing rises above -90 dB, so no partial folded back from above 22 kHz.
  const std::size_t len = 4096;
  std::vector<double> w(len);
  for (std::size_t i = 0; i < len; ++i) {
    const double x = 2.0 * std::numbers::pi * double(i) / double(len);
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  std::vector<double> mag(len / 2);
  double top = 0.0;
  for (std::size_t k = 1; k < len / 2; ++k) {
    std::complex<double> acc{};
    for (std::size_t i = 0; i < len; ++i)
      acc += w[i] * double(out[0][8192 + i]) * std::polar(1.0, -2.0 * std::numbers::pi * double(k * i) / double(len));
    mag[k] = std::abs(acc);
    top = std::max(top, mag[k]);
  }
  for (std::size_t k = 1; k < len / 2; ++k) {
    const double hz = double(k) * 44100.0 / double(len);
    const double nearest = std::round(hz / 5000.0) * 5000.0;
    if (nearest >= 5000.0 && std::fabs(hz - nearest) < 8.0 * 44100.0 / double(len)) continue;
    ASSERT_LT(to_db(mag[k] / top), -90.0) << "energy at " << hz << " Hz";
  }
  // Every table keeps only partials at or below 22 kHz at the top of its range.
  auto t = an::saw_table();
  for (std::size_t k = 0; k < an::Wavetable::kTableCount; ++k) {
    const double top = 20.0 * std::exp2(double(k + 1) / 4.0);
    EXPECT_LE(double(t->partials(k)) * top, 22000.0);
    EXPECT_GT(double(t->partials(k) + 1) * top, 22000.0 - top * 0.0) << k;
  }
}

TEST(Wavetable, StockShapesFrequencyAndLevels) {
  for (auto table : {an::saw_table(), an::square_table(), an::triangle_table()}) {
    an::TableOsc osc(table);
    auto out = render_blocks(osc, 44100, constant_input(220.0f));
    EXPECT_NEAR(double(rising_zero_crossings(out[0])), 220.0, 1.0);
    EXPECT_LT(std::fabs(mean(out[0])), 0.01);
    EXPECT_GT(peak(out[0]), 0.95);
    EXPECT_LT(peak(out[0]), 1.2);  // band-limited edges ring a little
  }
  EXPECT_EQ(an::saw_table().get(), an::saw_table().get());  // made once, shared
}

TEST(Wavetable, FromCycleReproducesASineAndRejectsBadCycles) {
  std::vector<float> cycle(2048);
  for (std::size_t i = 0; i < cycle.size(); ++i) cycle[i] = 0.5f * float(std::sin(2.0 * std::numbers::pi * double(i) / 2048.0));
  auto table = an::Wavetable::from_cycle(cycle);
  ASSERT_TRUE(table);
  an::TableOsc osc(*table, 0.0f);
  auto out = render_blocks(osc, 44100, constant_input(1000.0f));
  EXPECT_NEAR(tone_amplitude(out[0], 1000.0, 44100.0), 0.5, 0.005);
  EXPECT_NEAR(rms(out[0]), 0.5 / std::sqrt(2.0), 0.005);
  // Any cycle length works, not only powers of two: a 600-sample square keeps its level.
  std::vector<float> odd(600);
  for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = i < 300 ? 0.8f : -0.8f;
  auto odd_table = an::Wavetable::from_cycle(odd);
  ASSERT_TRUE(odd_table);
  an::TableOsc sq(*odd_table);
  auto sq_out = render_blocks(sq, 44100, constant_input(100.0f));
  EXPECT_NEAR(tone_amplitude(sq_out[0], 100.0, 44100.0), 0.8 * 4.0 / std::numbers::pi, 0.01);
  EXPECT_EQ(an::Wavetable::from_cycle(std::vector<float>(1)).error().kind, an::WavetableError::Kind::CycleTooShort);
  EXPECT_EQ(an::Wavetable::from_cycle(std::vector<float>(70000)).error().kind, an::WavetableError::Kind::CycleTooLong);
  std::vector<float> bad(16, 0.0f);
  bad[3] = NAN;
  EXPECT_EQ(an::Wavetable::from_cycle(bad).error().kind, an::WavetableError::Kind::NotFinite);
}

TEST(Wavetable, FromCycleIsItsPartialsTablesOffsetThenScaledByOnePeak) {
  // An offset cycle: its tables are those of its partials with the offset added to every
  // sample, then (PeakOne) all scaled by the one factor that brings the largest magnitude to 1.
  std::vector<float> cycle(2048);
  for (std::size_t i = 0; i < cycle.size(); ++i) {
    const double t = double(i) / double(cycle.size());
    cycle[i] = float(0.3 + 0.6 * std::sin(2.0 * std::numbers::pi * t) + 0.25 * std::sin(2.0 * std::numbers::pi * 7.0 * t + 0.4) +
                     double((i * 37) % 11) / 110.0);
  }
  const auto coef = an::detail::real_spectrum(cycle);
  ASSERT_EQ(coef.size(), cycle.size() / 2 + 1);
  const double n = double(cycle.size());
  const auto partials = an::Wavetable::from_partials([&](std::size_t h) -> std::complex<double> {
    return h == 0 || 2 * h >= cycle.size() ? 0.0 : coef[h] * (2.0 / n);
  });
  constexpr std::size_t kSamples = an::Wavetable::kTableCount * (an::Wavetable::kTableSize + 1);
  std::vector<float> offset(partials->data(0), partials->data(0) + kSamples);
  for (float& s : offset) s += static_cast<float>(coef[0].real() / n);
  std::vector<float> scaled = offset;
  float peak = 0.0f;
  for (float s : scaled) peak = std::max(peak, std::fabs(s));
  for (float& s : scaled) s *= 1.0f / peak;
  for (const auto& [level, expected] : {std::pair{an::Wavetable::Level::AsGiven, &offset}, std::pair{an::Wavetable::Level::PeakOne, &scaled}}) {
    const auto table = an::Wavetable::from_cycle(cycle, level);
    ASSERT_TRUE(table);
    EXPECT_EQ(std::memcmp((*table)->data(0), expected->data(), kSamples * sizeof(float)), 0) << int(level);
  }
}

TEST(Pulse, DutyCycleAndNoDc) {
  for (float width : {0.5f, 0.25f}) {
    an::PulseOsc p;
    auto out = render_blocks(p, 44100, [&](std::size_t c, std::size_t) { return c == 0 ? 100.0f : width; });
    EXPECT_LT(std::fabs(mean(out[0])), 0.01);
    std::size_t high = 0;
    for (float v : out[0]) high += v > 0.0f ? 1 : 0;
    EXPECT_NEAR(double(high) / 44100.0, width, 0.01);
    EXPECT_NEAR(double(rising_zero_crossings(out[0])), 100.0, 1.0);
  }
}

TEST(Noise, WhitePinkBrownLevelsAndRepeatability) {
  an::WhiteNoise w;
  w.set_hash(1);
  auto a = render_blocks(w, 44100, constant_input(0.0f));
  EXPECT_NEAR(mean(a[0]), 0.0, 0.01);
  EXPECT_NEAR(rms(a[0]), 1.0 / std::sqrt(3.0), 0.01);
  EXPECT_LE(peak(a[0]), 1.0 + 1e-6);  // the top hash value maps to 1.0000001
  w.reset();
  EXPECT_EQ(render_ticks(w, 100, constant_input(0.0f))[0], std::vector<float>(a[0].begin(), a[0].begin() + 100));
  an::WhiteNoise other;
  other.set_hash(2);
  EXPECT_NE(render_blocks(other, 100, constant_input(0.0f))[0], std::vector<float>(a[0].begin(), a[0].begin() + 100));

  // Pink: about -3 dB per octave: an octave band an octave up carries about the same energy,
  // so a tone-bin amplitude falls by about 3 dB per octave.
  an::PinkNoise pink;
  auto p = render_blocks(pink, 1 << 17, constant_input(0.0f));
  auto band = [&](double lo) {
    double s = 0.0;
    // 64 independent probes per band keep the estimate within about 1 dB.
    for (int k = 0; k < 64; ++k) s += std::pow(tone_amplitude(p[0], lo * (1.0 + k / 64.0), 44100.0), 2.0);
    return 10.0 * std::log10(s / 64.0);
  };
  EXPECT_NEAR(band(500.0) - band(4000.0), 9.0, 2.5);
  EXPECT_GT(rms(p[0]), 0.05);
  EXPECT_LT(peak(p[0]), 1.0);

  // Brown: a 10 Hz one-pole times 13.7, so RMS = 13.7 sqrt((1 - c) / (1 + c) / 3), about 0.21.
  an::BrownNoise brown;
  auto b = render_blocks(brown, 1 << 17, constant_input(0.0f));
  EXPECT_LT(peak(b[0]), 1.0);
  EXPECT_NEAR(rms(b[0]), 0.21, 0.04);
}

TEST(Noise, StartCountersRatesAndBlocks) {
  // A fresh unit's first sample is the core's step from the fold of its starting hash.
  auto first_of = [](std::uint32_t counter) {
    an::NoiseCore core;
    core.counter = counter;
    return core.step();
  };
  EXPECT_EQ(an::NoiseCore::fold(an::PinkNoise::kHash), 0x6f57f35aU);
  EXPECT_EQ(an::NoiseCore::fold(an::BrownNoise::kHash), 0x0378b689U);
  an::WhiteNoise white;
  const float w1 = first_of(0);
  EXPECT_EQ(render_ticks(white, 1, constant_input(0.0f))[0][0], w1);
  an::PinkNoise pink;
  const float wp = first_of(0x6f57f35aU);
  EXPECT_FLOAT_EQ(render_ticks(pink, 1, constant_input(0.0f))[0][0], (0.0555179f + 0.0750759f + 0.153852f + 0.3104856f + 0.5329522f - 0.016898f + 0.5362f) * wp * 0.11583042f);
  an::BrownNoise brown;
  const float wb = first_of(0x0378b689U);
  const float c = std::exp(-(2.0f * 3.14159265f * 10.0f) / 44100.0f);
  EXPECT_FLOAT_EQ(brown.coefficient(), c);
  EXPECT_FLOAT_EQ(render_ticks(brown, 1, constant_input(0.0f))[0][0], (1.0f - c) * wb * 13.7f);

  // The brown pole follows the rate; pink ignores it. Blocks and ticks give the same samples,
  // and a new hash restarts the sequence from its fold.
  brown.set_sample_rate(48000.0);
  EXPECT_FLOAT_EQ(brown.coefficient(), std::exp(-(2.0f * 3.14159265f * 10.0f) / 48000.0f));
  an::PinkNoise pink48;
  pink48.set_sample_rate(48000.0);
  pink.reset();
  EXPECT_EQ(render_blocks(pink48, 300, constant_input(0.0f))[0], render_ticks(pink, 300, constant_input(0.0f))[0]);
  an::WhiteNoise a, b;
  a.set_hash(5);
  b.set_hash(5);
  EXPECT_EQ(render_blocks(a, 300, constant_input(0.0f))[0], render_ticks(b, 300, constant_input(0.0f))[0]);
}

TEST(Lowpole, ResponseMatchesAnalytic) {
  an::Lowpole lp(1000.0f);
  for (double f : {100.0, 1000.0, 5000.0}) {
    lp.reset();
    auto out = render_blocks(lp, 32768, [&](std::size_t, std::size_t s) {
      return float(std::sin(2.0 * std::numbers::pi * f * double(s) / 44100.0));
    });
    EXPECT_NEAR(to_db(tone_amplitude(out[0], f, 44100.0, 16384)), to_db(std::abs(*lp.response(0, f))), 0.1);
  }
  an::LowpoleInputs live;
  an::Lowpole fixed(300.0f);
  auto in = [](std::size_t c, std::size_t s) { return c == 1 ? 300.0f : float(s % 7) - 3.0f; };
  EXPECT_EQ(render_blocks(fixed, 200, in)[0], render_ticks(live, 200, in)[0]);
}

TEST(TableOsc, SteadyAndChangingFrequenciesMatchTick) {
  // Steady blocks, a negative frequency, a change inside a block, and a frequency above the rate.
  auto freq = [](std::size_t, std::size_t s) {
    if (s < 640) return 440.0f;
    if (s < 1280) return -300.0f;
    if (s < 1300) return 1000.0f + float(s);
    if (s < 1400) return 50000.0f;
    return 440.0f;
  };
  an::TableOsc a(an::saw_table(), 0.3f);
  an::TableOsc b(an::saw_table(), 0.3f);
  EXPECT_EQ(render_ticks(a, 3000, freq)[0], render_blocks(b, 3000, freq, 64)[0]);
}
