/*
 * Checks a bus that carries one host block of mono audio to readers on the audio side. A write
 * replaces the block, folds stereo to mono and raises the generation. An ExtIn reader keeps its
 * own position, walks the block over several process calls, gives silence past its end and starts
 * again at the next write.
 */
#include "kivel/dsp_exec/external.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kivel::dsp_exec {
namespace {

namespace an = kivel::audio_node;

// Output of `unit` over blocks of the given sizes, concatenated.
std::vector<float> render_blocks(an::AudioUnit& unit, std::initializer_list<std::size_t> sizes) {
  // One buffer is reused for all blocks, so just the first `size` samples are copied out. The
  // input can be empty because an ExtIn takes its samples from the bus.
  std::vector<float> out;
  an::AudioBuffer buffer(1);
  for (std::size_t size : sizes) {
    unit.process(size, an::BufferRef(), buffer.mut());
    out.insert(out.end(), buffer.channel(0), buffer.channel(0) + size);
  }
  return out;
}

// Starts at 1/n and not at 0, so no sample of the block can pass for silence: ramp(8) is 0.125,
// 0.25 and so on up to 1.
std::vector<float> ramp(std::size_t n) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<float>(i + 1) / static_cast<float>(n);
  return v;
}

TEST(ExternalBus, UnwrittenBusIsSilentWithPeakZero) {
  auto bus = ExternalBus::create();
  ExtIn reader(bus);
  EXPECT_EQ(render_blocks(reader, {64}), std::vector<float>(64, 0.0f));
  // A null entry keeps its place in the result with a peak of 0, so peaks and buses match by
  // index.
  const std::vector<ExternalBusPtr> buses{bus, nullptr};
  EXPECT_EQ(external_bus_peaks(buses), (std::vector<float>{0.0f, 0.0f}));
}

TEST(ExternalBus, ReaderWalksOneHostBlockThenGoesSilent) {
  auto bus = ExternalBus::create();
  const auto block = ramp(128);
  bus->write_mono(block);
  EXPECT_EQ(bus->filled(), 128u);
  ExtIn first(bus);
  ExtIn second(bus);
  auto out = render_blocks(first, {64, 64, 64});
  EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + 128), block);
  EXPECT_EQ(std::vector<float>(out.begin() + 128, out.end()), std::vector<float>(64, 0.0f));
  // A second reader of the same bus starts from the block's first sample too.
  EXPECT_EQ(render_blocks(second, {64, 64}), block);
  // The next write restarts both.
  bus->write_mono(std::vector<float>{0.5f});
  // The new block is one sample long. The second sample must be 0 and not the 2/128 that the
  // former block had there.
  EXPECT_EQ(render_blocks(first, {2}), (std::vector<float>{0.5f, 0.0f}));
}

TEST(ExternalBus, ResetAndCloneKeepTheCurrentBlock) {
  auto bus = ExternalBus::create();
  bus->write_mono(ramp(8));
  ExtIn reader(bus);
  (void)render_blocks(reader, {3});
  auto copy = reader.clone();
  // Three samples were read, so the clone goes on with the fourth, 4/8 = 0.5. Reset sends the
  // reader back to the start of the block still on the bus: 1/8, then 2/8.
  EXPECT_EQ(render_blocks(*copy, {1}), (std::vector<float>{0.5f}));
  reader.reset();
  EXPECT_EQ(render_blocks(reader, {2}), (std::vector<float>{0.125f, 0.25f}));
  // The id is pinned as a literal, so changing it breaks this test.
  EXPECT_EQ(reader.id(), 0x9EDA15B151DEC8A1ULL);
}

TEST(ExternalBus, WritesFoldAndCut) {
  struct Case {
    std::vector<float> left, right;
    std::size_t filled;
    float first;
  };
  // Stereo folds to the mean of both sides: (0.5 + 0.25) / 2 = 0.375, and opposite samples cancel
  // to 0. Sides of unequal length are cut to the shorter one, and what goes beyond 8192 samples is
  // dropped.
  const Case cases[] = {
      {{1.0f, 1.0f}, {-1.0f, -1.0f}, 2, 0.0f},
      {{0.5f}, {0.25f}, 1, 0.375f},
      {{0.5f, 0.5f, 0.5f}, {0.5f}, 1, 0.5f},
      {std::vector<float>(10000, 0.25f), std::vector<float>(10000, 0.25f), 8192, 0.25f},
  };
  for (const auto& c : cases) {
    auto bus = ExternalBus::create();
    bus->write_stereo(c.left, c.right);
    EXPECT_EQ(bus->filled(), c.filled);
    EXPECT_EQ(bus->sample(0), c.first);
    EXPECT_EQ(bus->generation(), 1u);
  }
  auto bus = ExternalBus::create();
  bus->write_mono(std::vector<float>(10000, 0.5f));
  EXPECT_EQ(bus->filled(), 8192u);
  ExtIn reader(bus);
  std::size_t heard = 0;
  // 128 blocks of 64 are exactly the 8192 samples kept; block 129 checks that nothing of the cut
  // tail is heard.
  for (int b = 0; b < 129; ++b) {
    for (float x : render_blocks(reader, {64})) heard += x == 0.5f;
  }
  EXPECT_EQ(heard, 8192u);
}

TEST(ExternalBus, PeakSkipsNanAndKeepsInfinity) {
  auto quiet = ExternalBus::create();
  quiet->write_mono(std::vector<float>{0.2f, std::numeric_limits<float>::quiet_NaN(), -0.7f});
  auto loud = ExternalBus::create();
  loud->write_mono(std::vector<float>{0.1f, -std::numeric_limits<float>::infinity()});
  auto empty = ExternalBus::create();
  empty->write_mono(std::vector<float>{});
  const std::vector<ExternalBusPtr> buses{quiet, loud, empty};
  const auto peaks = external_bus_peaks(buses);
  ASSERT_EQ(peaks.size(), 3u);
  // The peak is the largest magnitude, so -0.7 counts as 0.7 and minus infinity as infinity.
  EXPECT_FLOAT_EQ(peaks[0], 0.7f);
  EXPECT_TRUE(std::isinf(peaks[1]));
  EXPECT_EQ(peaks[2], 0.0f);
}

}  // namespace
}  // namespace kivel::dsp_exec
