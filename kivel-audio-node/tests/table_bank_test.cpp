// The oscillator bank against the network of single table oscillators, gains and sums it
// stands for: the same samples on every instruction set this processor has, at odd block
// lengths, across phase wraps, and through blocks that leave the side-by-side path.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"

namespace an = kivel::audio_node;

namespace {

struct Case {
  const char* name;
  std::size_t voices;
  std::size_t channels;
  float gain;
  float hz;
  bool unit_gains = false;
};

std::vector<an::TableOscBank::Voice> voices_of(const Case& c) {
  std::vector<an::TableOscBank::Voice> v(c.voices);
  for (std::size_t i = 0; i < c.voices; ++i) {
    v[i].ratio = std::exp2(float(i) * 0.37f - 1.0f);
    // Start phases across the cycle, one just below the wrap.
    v[i].start_phase = i == 1 ? 0.99999f : float(i) / float(c.voices + 1);
    v[i].gain = {std::cos(0.1f * float(i)), std::sin(0.1f * float(i) + 0.2f)};
    if (c.unit_gains) v[i].gain = {1.0f, 1.0f};
  }
  return v;
}

// The network the bank replaces: each voice a gain on the frequency, an oscillator and its
// channel gains; the voices summed in order, then the common gain.
an::UnitPtr network_of(const Case& c, const std::vector<an::TableOscBank::Voice>& voices) {
  auto voice = [&](const an::TableOscBank::Voice& v) {
    auto osc = an::series(std::make_unique<an::Scale>(v.ratio), std::make_unique<an::TableOsc>(an::saw_table(), v.start_phase));
    if (c.channels == 1) return an::series(std::move(osc), std::make_unique<an::Scale>(v.gain[0]));
    return an::series(std::move(osc), an::branch(std::make_unique<an::Scale>(v.gain[0]), std::make_unique<an::Scale>(v.gain[1])));
  };
  an::NetResult sum = voice(voices[0]);
  for (std::size_t i = 1; i < voices.size(); ++i) sum = an::bus(std::move(sum), voice(voices[i]));
  auto out = c.channels == 1 ? an::series(std::move(sum), std::make_unique<an::Scale>(c.gain))
                             : an::series(std::move(sum), an::stack(std::make_unique<an::Scale>(c.gain),
                                                                     std::make_unique<an::Scale>(c.gain)));
  return std::move(*out);
}

// Frequencies by block: steady blocks, a glide inside one, a negative frequency, one above the
// sample rate and a NaN, then steady again.
float frequency_at(float hz, std::size_t block, std::size_t s) {
  switch (block % 11) {
    case 3: return hz + float(s);
    case 5: return -hz;
    case 7: return 50000.0f;
    case 8: return NAN;
    default: return hz;
  }
}

std::vector<std::vector<float>> render(an::AudioUnit& unit, float hz, std::size_t channels) {
  constexpr std::size_t kSizes[] = {1, 7, 64, 13, 33, 63, 5, 64, 17, 2, 64, 31};
  an::AudioBuffer in(1), out(channels);
  std::vector<std::vector<float>> result(channels);
  for (std::size_t b = 0; b < 60; ++b) {
    const std::size_t n = kSizes[b % std::size(kSizes)];
    for (std::size_t s = 0; s < n; ++s) in.channel(0)[s] = frequency_at(hz, b, s);
    unit.process(n, in.ref(), out.mut());
    for (std::size_t c = 0; c < channels; ++c) result[c].insert(result[c].end(), out.channel(c), out.channel(c) + n);
  }
  return result;
}

TEST(TableOscBank, GivesTheSamplesOfItsNetworkOnEveryInstructionSet) {
  const Case cases[] = {
      {"one voice", 1, 1, 1.0f, 220.0f},        {"three voices, mono", 3, 1, 0.57735f, 1000.0f},
      {"eight stereo", 8, 2, 0.35355f, 110.0f}, {"eleven stereo, wrapping fast", 11, 2, 0.3f, 9000.0f},
      {"sixteen stereo", 16, 2, 0.25f, 440.0f},     {"twelve mono at unit gains", 12, 1, 0.25f, 660.0f, true},
  };
  ASSERT_FALSE(an::simd_levels().empty());
  EXPECT_EQ(an::simd_levels().front(), an::SimdLevel::Sse2);
  for (const Case& c : cases) {
    const auto voices = voices_of(c);
    auto net = network_of(c, voices);
    const auto expected = render(*net, c.hz, c.channels);
    for (an::SimdLevel level : an::simd_levels()) {
      an::TableOscBank bank(an::saw_table(), voices, c.channels, c.gain);
      ASSERT_TRUE(bank.use_simd_level(level));
      ASSERT_EQ(bank.outputs(), c.channels);
      const auto got = render(bank, c.hz, c.channels);
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        ASSERT_EQ(got[ch].size(), expected[ch].size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got[ch].size(); ++i) differing += got[ch][i] == expected[ch][i] ? 0 : 1;
        EXPECT_EQ(differing, 0u) << c.name << ", level " << int(level) << ", channel " << ch;
      }
      // A reset returns every voice to its start phase.
      bank.reset();
      net->reset();
      EXPECT_EQ(render(bank, c.hz, c.channels), render(*net, c.hz, c.channels)) << c.name;
    }
  }
}

TEST(TableOscBank, TickGivesTheBlockSamplesAndAnEmptyBankIsSilent) {
  const Case c{"five stereo", 5, 2, 0.5f, 3000.0f};
  an::TableOscBank ticked(an::saw_table(), voices_of(c), 2, 0.5f), blocked(an::saw_table(), voices_of(c), 2, 0.5f);
  an::AudioBuffer in(1), out(2);
  for (std::size_t s = 0; s < 64; ++s) in.channel(0)[s] = 3000.0f;
  for (int b = 0; b < 20; ++b) {
    blocked.process(64, in.ref(), out.mut());
    for (std::size_t s = 0; s < 64; ++s) {
      const float x = 3000.0f;
      float y[2];
      ticked.tick(std::span<const float>(&x, 1), std::span<float>(y, 2));
      ASSERT_EQ(y[0], out.channel(0)[s]);
      ASSERT_EQ(y[1], out.channel(1)[s]);
    }
  }
  an::TableOscBank empty(an::saw_table(), {}, 1, 1.0f);
  out.channel(0)[3] = 1.0f;
  empty.process(64, in.ref(), out.mut());
  for (std::size_t s = 0; s < 64; ++s) EXPECT_EQ(out.channel(0)[s], 0.0f);
}

}  // namespace
