// SVFs in series run fused on the block path; these check that fusing changes no sample: the
// block path must equal the tick path exactly, for every run length, block size and precision,
// and taps, settings and in-place calls must behave as for separate filters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivel/audio_node/filters.hpp"
#include "kivel/audio_node/net.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

namespace {

// The channel index is ignored, so each channel gets the same signal. The value depends only on
// the absolute sample index, which lets the block and tick renders be fed identically however the
// blocks are cut.
float input_at(std::size_t, std::size_t s) {
  // A loud chirp-like tone plus a step, so every filter's state moves a lot.
  const double t = double(s) / 44100.0;
  // The phase is quadratic in t, so the pitch rises as 100 + 6000t Hz, about 300 Hz by sample
  // 1500. The step of 0.3 first appears at sample 701.
  return static_cast<float>(0.8 * std::sin(2.0 * 3.14159265 * (100.0 + 3000.0 * t) * t) + (s > 700 ? 0.3 : 0.0));
}

template <class T>
an::UnitPtr make_svf(std::size_t i) {
  const auto mode = static_cast<an::SvfMode>(i % 9);
  // Neighbouring filters differ in mode, cutoff and the third argument, so swapped or shared
  // coefficients would show in the output. For i = 5 these are mode 5, 2450 and 0.9; the longest
  // chain here ends at i = 32 with a cutoff of 14600.
  return std::make_unique<an::Svf<T>>(mode, 200.0f + 450.0f * float(i), 0.6f + 0.3f * float(i % 4), 1.8f);
}

// Filter 0 is wrapped before the loop, so a chain has at least one filter, and a length of 1 skips
// the loop.
template <class T>
an::UnitPtr svf_chain(std::size_t length) {
  an::NetResult net = an::Net::wrap(make_svf<T>(0));
  for (std::size_t i = 1; i < length; ++i) net = an::series(std::move(net), make_svf<T>(i));
  return std::move(*net);
}

// Renders through process with a repeating pattern of block sizes.
Signal2D render_pattern(an::AudioUnit& unit, std::size_t length, const std::vector<std::size_t>& sizes,
                        float (*source)(std::size_t, std::size_t) = input_at) {
  // At least one channel is allocated even when the unit reports no inputs or outputs; the copy
  // loops below still use the unit's own counts.
  an::AudioBuffer in(std::max<std::size_t>(unit.inputs(), 1));
  an::AudioBuffer out(std::max<std::size_t>(unit.outputs(), 1));
  Signal2D result(unit.outputs(), std::vector<float>(length));
  std::size_t k = 0;
  for (std::size_t start = 0; start < length; ++k) {
    // The last block is cut to what remains: 1500 samples in blocks of 64 make 23 full blocks and
    // one of 28. Each size must be above zero, or start would never advance.
    const std::size_t n = std::min(sizes[k % sizes.size()], length - start);
    for (std::size_t c = 0; c < unit.inputs(); ++c)
      for (std::size_t s = 0; s < n; ++s) in.channel(c)[s] = source(c, start + s);
    unit.process(n, in.ref(), out.mut());
    for (std::size_t c = 0; c < unit.outputs(); ++c)
      for (std::size_t s = 0; s < n; ++s) result[c][start + s] = out.channel(c)[s];
    start += n;
  }
  return result;
}

// Single-sample blocks, short uneven blocks and full ones mixed with tiny ones. The last pattern
// sums to 150, so 1500 samples run through it ten times.
const std::vector<std::vector<std::size_t>> kBlockPatterns = {{64}, {1}, {2, 3}, {5, 64, 17, 1, 63}};

}  // namespace

TEST(SvfSeries, FusedRunsEqualTheTickPathExactly) {
  for (std::size_t length : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 33u}) {
    for (const auto& sizes : kBlockPatterns) {
      auto f32 = svf_chain<float>(length);
      auto f32_ticks = svf_chain<float>(length);
      // Each render gets a newly built chain because rendering moves the filter state. The
      // comparison is exact, with no tolerance.
      EXPECT_EQ(render_pattern(*f32, 1500, sizes), render_ticks(*f32_ticks, 1500, input_at))
          << "f32, " << length << " filters, first block " << sizes[0];
      auto f64 = svf_chain<double>(length);
      auto f64_ticks = svf_chain<double>(length);
      EXPECT_EQ(render_pattern(*f64, 1500, sizes), render_ticks(*f64_ticks, 1500, input_at))
          << "f64, " << length << " filters, first block " << sizes[0];
    }
  }
}

TEST(SvfSeries, FusedRunsMendANanSampleLikeTheTickPath) {
  auto with_nan = [](std::size_t c, std::size_t s) {
    // Sample 100 falls inside the second block of 64, at offset 36, so good samples lie on both
    // sides of it within one block.
    return s == 100 ? std::numeric_limits<float>::quiet_NaN() : input_at(c, s);
  };
  for (std::size_t length : {3u, 20u}) {
    auto blocks = svf_chain<float>(length);
    auto ticks = svf_chain<float>(length);
    const auto fused = render_pattern(*blocks, 1000, {64}, with_nan);
    EXPECT_EQ(fused, render_ticks(*ticks, 1000, with_nan)) << length << " filters";
    // Equality alone would accept matching infinities in both renders, so finiteness is checked
    // separately, the NaN's own sample included.
    for (float v : fused[0]) ASSERT_TRUE(std::isfinite(v)) << length << " filters";
  }
}

TEST(SvfSeries, TapsMixedPrecisionAndOtherUnitsSplitRuns) {
  // A tap on an inner filter, a double SVF between float ones and a Scale each end a run; the
  // tapped filter's output must still be written.
  auto head = an::series(an::series(svf_chain<float>(3), std::make_unique<an::Svf<double>>(an::SvfMode::Notch, 900.0f, 1.0f)),
                         svf_chain<float>(2));
  // The branch feeds one input to both sides: channel 0 carries the head's output, channel 1 the
  // plain input. The stack below then gives each channel its own chain.
  auto tapped = an::branch(std::move(head), std::make_unique<an::Pass>());
  auto both = an::series(std::move(tapped),
                         an::stack(an::series(svf_chain<float>(5), std::make_unique<an::Scale>(0.5f)), svf_chain<float>(4)));
  ASSERT_TRUE(both);
  an::UnitPtr net = std::move(*both);
  // Cloned before anything is rendered, so both nets start from the same state.
  auto ticks_net = net->clone();
  auto blocks = render_pattern(*net, 2000, {64, 7});
  auto ticks = render_ticks(*ticks_net, 2000, input_at);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks, ticks);
  // Two silent renders would also compare equal, so each channel must carry signal.
  EXPECT_GT(peak(blocks[0]), 0.0);
  EXPECT_GT(peak(blocks[1]), 0.0);

  // The same filters wired to a global output from the middle of a run.
  auto outer = std::make_unique<an::Net>(1, 2);
  auto a = outer->push(make_svf<float>(1));
  auto b = outer->push(make_svf<float>(2));
  auto c = outer->push(make_svf<float>(3));
  ASSERT_TRUE(a && b && c);
  ASSERT_TRUE(outer->connect_input(0, *a, 0));
  ASSERT_TRUE(outer->connect(*a, 0, *b, 0));
  ASSERT_TRUE(outer->connect(*b, 0, *c, 0));
  ASSERT_TRUE(outer->connect_output(*c, 0, 0));
  // Filter b feeds both c and output 1, so its own samples are needed as well as the end of the
  // run.
  ASSERT_TRUE(outer->connect_output(*b, 0, 1));
  ASSERT_TRUE(outer->commit());
  auto outer_ticks = outer->clone();
  EXPECT_EQ(render_pattern(*outer, 1000, {64, 3}), render_ticks(*outer_ticks, 1000, input_at));
}

TEST(SvfSeries, SettingsOnInnerFiltersReachTheFusedPath) {
  auto blocks = svf_chain<float>(6);
  auto ticks = svf_chain<float>(6);
  auto first = render_pattern(*blocks, 700, {64});
  EXPECT_EQ(first, render_ticks(*ticks, 700, input_at));
  // Both nets get the same changes in the same order, between renders, with their filter state
  // kept. The next render restarts the input at sample 0 but not the filters.
  for (an::AudioUnit* u : {blocks.get(), ticks.get()}) {
    u->set(an::Setting::cutoff_q(150.0f, 3.0f).at_node(2));
    u->set(an::Setting::cutoff(8000.0f).at_node(5));
    u->set_sample_rate(48000.0);
  }
  auto second = render_pattern(*blocks, 700, {64});
  EXPECT_EQ(second, render_ticks(*ticks, 700, input_at));
  EXPECT_NE(first, second);
  // After the reset the new settings are compared again from cleared state, in blocks of 13: 23
  // full blocks and one of a single sample.
  blocks->reset();
  ticks->reset();
  EXPECT_EQ(render_pattern(*blocks, 300, {13}), render_ticks(*ticks, 300, input_at));
}

TEST(SvfSeries, ProcessSeriesInPlaceEqualsOneFilterAfterAnother) {
  std::vector<an::Svf<float>> fused, separate;
  for (std::size_t i = 0; i < 6; ++i) {
    fused.emplace_back(static_cast<an::SvfMode>(i), 500.0f + 700.0f * float(i), 0.8f, 2.0f);
    separate.emplace_back(static_cast<an::SvfMode>(i), 500.0f + 700.0f * float(i), 0.8f, 2.0f);
  }
  // The pointers are taken only once the vector is full, since a later emplace_back could
  // reallocate and leave them dangling.
  std::vector<an::Svf<float>*> filters;
  for (auto& f : fused) filters.push_back(&f);
  an::AudioBuffer a(1), b(1);
  for (std::size_t block = 0; block < 20; ++block) {
    // Lengths vary between 1 and 64: 1, 12, 23, 34, 45, 56, then 3 as the product wraps.
    const std::size_t n = 1 + (block * 11) % 64;
    for (std::size_t s = 0; s < n; ++s) a.channel(0)[s] = input_at(0, block * 64 + s);
    // The input must be copied first, because the in-place call overwrites channel a.
    std::copy_n(a.channel(0), n, b.channel(0));
    an::Svf<float>::process_series(filters, n, a.channel(0), a.channel(0));
    for (auto& f : separate) {
      // Each separate filter writes to a scratch buffer that is copied back to b, making it the
      // next filter's input.
      an::AudioBuffer tmp(1);
      f.process(n, b.ref(), tmp.mut());
      std::copy_n(tmp.channel(0), n, b.channel(0));
    }
    for (std::size_t s = 0; s < n; ++s) ASSERT_EQ(a.channel(0)[s], b.channel(0)[s]) << "block " << block << " sample " << s;
  }
  // An empty run copies; a zero-sized block leaves the output alone.
  a.channel(0)[0] = 0.25f;
  an::Svf<float>::process_series({}, 1, a.channel(0), b.channel(0));
  EXPECT_EQ(b.channel(0)[0], 0.25f);
  b.channel(0)[0] = 9.0f;
  // Channel a still holds 0.25, so the 9.0 marker would be lost if even one sample were copied or
  // filtered.
  an::Svf<float>::process_series(filters, 0, a.channel(0), b.channel(0));
  EXPECT_EQ(b.channel(0)[0], 9.0f);
}
