#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivel/audio_probe/wav.hpp"

namespace {

using kivel::audio_probe::detect_root_hz;
using kivel::audio_probe::EmbedOptions;
using kivel::audio_probe::find_sustain_loop;
using kivel::audio_probe::prepare_sample_for_embedding;
using kivel::dsp_ir::SampleData;

std::vector<float> sine(double hz, double rate, std::size_t n, float amp = 0.8f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
  return s;
}

TEST(Embed, RootsOfSteadySines) {
  const auto r440 = detect_root_hz(sine(440, 48000, 48000), 48000);
  ASSERT_TRUE(r440);
  EXPECT_NEAR(*r440, 440.0, 1.0);
  const auto r100 = detect_root_hz(sine(100, 48000, 48000), 48000);
  ASSERT_TRUE(r100);
  EXPECT_NEAR(*r100, 100.0, 0.1);
  EXPECT_FALSE(detect_root_hz(sine(440, 48000, 4799), 48000));  // under 100 ms
  EXPECT_FALSE(detect_root_hz(std::vector<float>(48000, 0.0f), 48000));
  EXPECT_FALSE(detect_root_hz(sine(440, 48000, 48000), 0));
}

TEST(Embed, SustainLoopOfASteadyTone) {
  const auto s = sine(220, 48000, 48000);
  const auto loop = find_sustain_loop(s, 48000, 220.0);
  ASSERT_TRUE(loop);
  EXPECT_LT(loop->start, loop->end);
  EXPECT_LE(loop->end, s.size());
  // Both ends are rising zero crossings, and the loop holds whole periods of the root.
  for (const std::uint64_t e : {loop->start, loop->end}) {
    EXPECT_LE(s[e - 1], 0.0f);
    EXPECT_GT(s[e], 0.0f);
  }
  const double periods = static_cast<double>(loop->end - loop->start) * 220.0 / 48000.0;
  EXPECT_NEAR(periods, std::round(periods), 0.05);
  EXPECT_FALSE(find_sustain_loop(sine(220, 48000, 19199), 48000, 220.0));  // under 0.4 s
  EXPECT_FALSE(find_sustain_loop(std::vector<float>(48000, 0.0f), 48000, std::nullopt));
}

// One bad sample in a steady tone, as the reader leaves it (0 for NaN or infinity, a huge finite
// value as stored), keeps the root and the sustain loop the clean tone has.
TEST(Embed, OneBadSampleKeepsRootAndLoop) {
  const auto clean = prepare_sample_for_embedding(SampleData::make(48000, sine(220, 48000, 48000)), EmbedOptions{});
  ASSERT_TRUE(clean && clean->loop_region && clean->root_hz);
  for (const float bad : {0.0f, 1e30f, -1e30f, 3e38f}) {
    auto s = sine(220, 48000, 48000);
    s[30000] = bad;
    const auto r = prepare_sample_for_embedding(SampleData::make(48000, s), EmbedOptions{});
    ASSERT_TRUE(r) << bad;
    ASSERT_TRUE(r->loop_region) << bad;
    ASSERT_TRUE(r->root_hz) << bad;
    EXPECT_NEAR(*r->root_hz, *clean->root_hz, 0.5) << bad;
    // The stored audio is left as it was read.
    EXPECT_EQ((*r->samples)[30000], bad);
  }
}

TEST(Embed, OptionsAndTheSizeCap) {
  const auto make = [](std::size_t n) { return SampleData::make(48000, sine(440, 48000, n)); };
  // analyze off: given bounds and root are ignored.
  EmbedOptions off{1000, 500, 261.0, false, false};
  auto r = prepare_sample_for_embedding(make(48000), off);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->loop_region);
  EXPECT_FALSE(r->root_hz);

  EmbedOptions given{1000, 500, 261.0, true, false};
  r = prepare_sample_for_embedding(make(48000), given);
  EXPECT_FALSE(r->loop_region);  // start past end
  EXPECT_EQ(r->root_hz, 261.0);
  given.loop_end = 1'000'000;
  r = prepare_sample_for_embedding(make(48000), given);
  ASSERT_TRUE(r->loop_region);
  EXPECT_EQ(r->loop_region->end, 48000u);
  given.no_loop = true;
  EXPECT_FALSE(prepare_sample_for_embedding(make(48000), given)->loop_region);

  // One bound alone counts as none: the search runs; a zero root is detected instead.
  EmbedOptions searched{1000, std::nullopt, 0.0, true, false};
  r = prepare_sample_for_embedding(make(48000), searched);
  ASSERT_TRUE(r->root_hz);
  EXPECT_NEAR(*r->root_hz, 440.0, 1.0);
  EXPECT_TRUE(r->loop_region);

  EmbedOptions plain{std::nullopt, std::nullopt, std::nullopt, false, false};
  EXPECT_TRUE(prepare_sample_for_embedding(SampleData::make(48000, std::vector<float>(3'932'160)), plain));
  auto big = prepare_sample_for_embedding(SampleData::make(48000, std::vector<float>(3'932'161)), plain);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message(), "sample too large to embed: 10 MB (cap 10 MB) — use a shorter or lower-rate clip");
  // The header's frame count gives the same refusal before any sample is decoded.
  EXPECT_EQ(kivel::audio_probe::SampleTooLarge::for_samples(3'932'161), big.error());
  EXPECT_EQ(kivel::audio_probe::SampleTooLarge::for_samples(3'932'160).mebibytes, 10u);
}

}  // namespace
