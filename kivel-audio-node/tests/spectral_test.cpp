/*
 * Checks the resynthesis, convolution and oversampling nodes against answers found by other means:
 * a delayed copy of the input, a direct convolution in double, or a measured tone. Small bin
 * processors and a sign-flipping unit serve as inner parts with a known effect. Inputs are
 * functions of the sample index, so the expected value at a sample can be worked out apart from
 * the render. Block sizes such as 50, 45 and 37 do not divide the transform sizes, so frames end
 * in the middle of process calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>

#include "kivel/audio_node/generators.hpp"
#include "kivel/audio_node/oversample.hpp"
#include "kivel/audio_node/nodes.hpp"
#include "kivel/audio_node/spectral.hpp"
#include "render.hpp"

namespace an = kivel::audio_node;
using namespace kivel::audio_node::test;

namespace {

// Leaves the spectrum as it is, so whatever differs between input and output comes from the node's
// own windowing, overlap and delay.
class CopyBins final : public an::BinProcessor {
 public:
  std::unique_ptr<an::BinProcessor> clone() const override { return std::make_unique<CopyBins>(*this); }
  void process(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) override {
    std::copy(in.begin(), in.end(), out.begin());
    ++frames;
  }
  int frames = 0;
};

// Writes a single output bin and leaves the others as they arrive. The amplitude expected below
// holds only if the node hands over `out` zeroed. The bin must lie inside both spans.
class KeepBin final : public an::BinProcessor {
 public:
  explicit KeepBin(std::size_t bin) : bin_(bin) {}
  std::unique_ptr<an::BinProcessor> clone() const override { return std::make_unique<KeepBin>(*this); }
  void process(std::span<const std::complex<float>> in, std::span<std::complex<float>> out) override {
    out[bin_] = in[bin_];
  }

 private:
  std::size_t bin_;
};

std::unique_ptr<an::Resynth> copy_node(std::size_t n) {
  auto r = an::Resynth::create(n, std::make_unique<CopyBins>());
  EXPECT_TRUE(r);
  return std::move(*r);
}

}  // namespace

TEST(Resynth, CopyingEveryBinDelaysByTheWindow) {
  auto node = copy_node(1024);
  EXPECT_EQ(node->latency(), std::optional<double>(1024.0));
  const std::size_t n = 8192;
  auto in = [](std::size_t, std::size_t s) { return float(0.5 * std::sin(0.013 * double(s)) + 0.2 * std::sin(0.31 * double(s))); };
  auto out = render_blocks(*node, n, in, 50);
  // Compared with exactly 0: nothing may sound before the latency of one window has passed.
  EXPECT_EQ(peak(std::vector<float>(out[0].begin(), out[0].begin() + 1024)), 0.0);
  // The comparison starts at output 2816, which answers to input sample 1792; the outputs from
  // 1024 to 2815 are left unchecked.
  for (std::size_t s = 1792 + 1024; s < n; ++s) ASSERT_NEAR(out[0][s], in(0, s - 1024), 1e-4) << s;
}

TEST(Resynth, ImpulseTimingAndSkippedFirstFrames) {
  // With a latency of 1024 the impulses must come out at samples 1792, 2024 and 4024. The render
  // runs on past that point, so stray echoes after the impulse are caught as well as those before
  // it.
  for (std::size_t at : {std::size_t{768}, std::size_t{1000}, std::size_t{3000}}) {
    auto node = copy_node(1024);
    auto out = render_ticks(*node, at + 2048, [&](std::size_t, std::size_t s) { return s == at ? 1.0f : 0.0f; });
    for (std::size_t s = 0; s < out[0].size(); ++s) {
      if (s == at + 1024) {
        EXPECT_NEAR(out[0][s], 1.0f, 1e-4);
      } else {
        ASSERT_NEAR(out[0][s], 0.0f, 1e-4) << "impulse " << at << " sample " << s;
      }
    }
  }
  // An impulse at sample 0 falls on the zero of the first window and is lost.
  auto node = copy_node(1024);
  auto out = render_ticks(*node, 4096, [](std::size_t, std::size_t s) { return s == 0 ? 1.0f : 0.0f; });
  EXPECT_LT(peak(out[0]), 1e-6);
}

TEST(Resynth, BinsAreUnnormalisedAndWindowsMustBePowersOfTwo) {
  // A sine centred on bin 64 (64 * 44100 / 1024 Hz): the Hann window spreads it over bins 63..65
  // with half of it in bin 64, so keeping only that bin leaves 0.5 * (2 windows' worth) * 2/3.
  auto r = an::Resynth::create(1024, std::make_unique<KeepBin>(64));
  ASSERT_TRUE(r);
  const double f = 64.0 * 44100.0 / 1024.0;
  auto out = render_blocks(**r, 16384, [&](std::size_t, std::size_t s) { return float(std::sin(2.0 * std::numbers::pi * f * double(s) / 44100.0)); });
  // Measuring from 4096 leaves out the 1024-sample delay and the frames that build up after it.
  EXPECT_NEAR(tone_amplitude(out[0], f, 44100.0, 4096), 2.0 / 3.0, 0.01);
  // 1000 is not a power of two. 2 and 2^20 are, and are still refused, so the length is bounded at
  // both ends.
  for (std::size_t bad : {std::size_t{0}, std::size_t{2}, std::size_t{1000}, std::size_t{1} << 20})
    EXPECT_EQ(an::Resynth::create(bad, std::make_unique<CopyBins>()).error().kind, an::SpectralError::Kind::BadWindow);
  // The window length is valid here, which leaves the null processor as the one reason to refuse.
  EXPECT_EQ(an::Resynth::create(1024, nullptr).error().kind, an::SpectralError::Kind::NoProcessor);
}

TEST(Convolver, MatchesDirectConvolutionWithPartitionLatency) {
  std::vector<float> h(300);
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = float(std::exp(-double(i) / 60.0) * std::cos(0.2 * double(i)));
  auto conv = an::Convolver::create(h);
  ASSERT_TRUE(conv);
  // 300 taps in partitions of 64 need 5, the last one partly filled (4 * 64 = 256). The latency is
  // one partition.
  EXPECT_EQ((*conv)->partitions(), 5u);
  EXPECT_EQ((*conv)->latency(), std::optional<double>(64.0));
  // A multiplicative hash of the index, cut to 0..999 and scaled to -1..0.998: noise-like, yet the
  // same on each run.
  auto in = [](std::size_t, std::size_t s) { return float(((s * 2654435761u) >> 7) % 1000) / 500.0f - 1.0f; };
  const std::size_t n = 2000;
  auto out = render_blocks(**conv, n, in, 45);
  // Starting at 64 keeps the unsigned `s - 64` from wrapping. At s = 64 the sum is just h[0] *
  // x[0], and the bound on k stops it from reaching before the first input sample.
  for (std::size_t s = 64; s < n; ++s) {
    double expect = 0.0;
    for (std::size_t k = 0; k < h.size() && k <= s - 64; ++k) expect += double(h[k]) * double(in(0, s - 64 - k));
    ASSERT_NEAR(out[0][s], expect, 1e-3) << s;
  }
  // An empty response is valid and gives silence, while one tap over the limit is an error.
  auto empty = an::Convolver::create({});
  ASSERT_TRUE(empty);
  EXPECT_FLOAT_EQ((*empty)->filter_mono(1.0f), 0.0f);
  EXPECT_EQ(an::Convolver::create(std::vector<float>(an::Convolver::kMaxResponse + 1)).error().kind,
            an::SpectralError::Kind::ResponseTooLong);
}

namespace {
// Direct linear convolution in double, delayed by `latency` samples.
std::vector<double> direct_convolution(const std::vector<float>& h, const std::function<float(std::size_t)>& x,
                                       std::size_t n, std::size_t latency) {
  // Samples before `latency` stay 0, so the result can be compared from index 0. With a latency of
  // 512, y[512] = h[0] * x[0] and y[513] = h[0] * x[1] + h[1] * x[0].
  std::vector<double> y(n, 0.0);
  for (std::size_t s = latency; s < n; ++s)
    for (std::size_t k = 0; k < h.size() && k <= s - latency; ++k) y[s] += double(h[k]) * double(x(s - latency - k));
  return y;
}
// Keeps no state, so the render and the reference can ask for samples in different orders and
// still see the same signal.
float noise_input(std::size_t s) { return float(((s * 2654435761u) >> 7) % 1000) / 500.0f - 1.0f; }
}  // namespace

TEST(Convolver, LargerPartitionsSpreadTheirWorkAndKeepTheirLatency) {
  // 9 partitions of 512: the older products are spread over eight 64-sample blocks.
  std::vector<float> h(4400);
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = float(std::exp(-double(i) / 900.0) * std::sin(0.05 * double(i)));
  auto conv = an::Convolver::create(h, 512);
  ASSERT_TRUE(conv);
  EXPECT_EQ((*conv)->partitions(), 9u);
  EXPECT_EQ((*conv)->latency(), std::optional<double>(512.0));
  const std::size_t n = 9000;
  auto out = render_blocks(**conv, n, [](std::size_t, std::size_t s) { return noise_input(s); }, 37);
  const auto expect = direct_convolution(h, noise_input, n, 512);
  // Runs from sample 0, so the first 512 outputs are also held to the reference's zeros.
  for (std::size_t s = 0; s < n; ++s) ASSERT_NEAR(out[0][s], expect[s], 2e-3) << s;
  // 100 is not a power of two; 32 and 8192 are, but fall outside the accepted range, which
  // includes 64 and 512.
  for (std::size_t bad : {std::size_t{32}, std::size_t{100}, std::size_t{8192}})
    EXPECT_EQ(an::Convolver::create(h, bad).error().kind, an::SpectralError::Kind::BadPartition) << bad;
}

TEST(ZeroLatencyConvolver, MatchesDirectConvolutionAtEveryLength) {
  // Lengths that end inside the direct head and inside each partitioned stage.
  for (std::size_t length : {std::size_t{1}, std::size_t{64}, std::size_t{65}, std::size_t{700}, std::size_t{6000}}) {
    std::vector<float> h(length);
    for (std::size_t i = 0; i < length; ++i) h[i] = float(std::exp(-double(i) / 1500.0) * std::cos(0.3 * double(i)));
    auto conv = an::ZeroLatencyConvolver::create(h);
    ASSERT_TRUE(conv) << length;
    // The 5000 extra samples let the last tap of even the longest response contribute to a long
    // stretch of output.
    const std::size_t n = length + 5000;
    auto out = render_blocks(**conv, n, [](std::size_t, std::size_t s) { return noise_input(s); }, 64);
    // The latency is 0 here, so output s must already contain h[0] * x[s].
    const auto expect = direct_convolution(h, noise_input, n, 0);
    for (std::size_t s = 0; s < n; ++s) ASSERT_NEAR(out[0][s], expect[s], 3e-3) << length << " at " << s;
    // One sample at a time gives the same as whole blocks.
    auto single = (*conv)->clone();
    // The clone is taken after a long render; the reset puts it back at sample 0, where `expect`
    // begins.
    single->reset();
    for (std::size_t s = 0; s < 200; ++s) ASSERT_NEAR(single->filter_mono(noise_input(s)), expect[s], 3e-3) << s;
  }
  auto empty = an::ZeroLatencyConvolver::create({});
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->filter_mono(1.0f), 0.0f);
  EXPECT_EQ(an::ZeroLatencyConvolver::create(std::vector<float>(an::Convolver::kMaxResponse + 1)).error().kind,
            an::SpectralError::Kind::ResponseTooLong);
}

namespace {
// Multiplies by (-1)^n at the raised rate: moves content f to (raised rate / 2 - f).
struct Flip {
  float sign = 1.0f;
};
// Keeps its sign from one call to the next, so the alternation runs on across block boundaries;
// reset starts it at +1 again. A constant 1 comes out as 1, -1, 1, -1, which is the raised Nyquist
// frequency.
class FlipUnit final : public an::UnitImpl<FlipUnit> {
 public:
  FlipUnit() : UnitImpl(1, 1) {}
  std::uint64_t id() const override { return 1; }
  void reset() override { sign_ = 1.0f; }

 protected:
  void tick_frame(const float* in, float* out) override {
    out[0] = in[0] * sign_;
    sign_ = -sign_;
  }

 private:
  float sign_ = 1.0f;
};
}  // namespace

TEST(Oversample, PassbandFlatStopbandDeepAndNestable) {
  for (int factor : {2, 4}) {
    auto os = an::oversample(std::make_unique<an::Pass>(), factor);
    for (double f : {100.0, 5000.0, 15000.0}) {
      os->reset();
      auto out = render_blocks(*os, 32768, [&](std::size_t, std::size_t s) { return float(std::sin(2.0 * std::numbers::pi * f * double(s) / 44100.0)); });
      // The tone must keep its level within 0.02 dB, up to 15 kHz. The first 8192 samples are left
      // out so that the filters have settled.
      EXPECT_NEAR(to_db(tone_amplitude(out[0], f, 44100.0, 8192)), 0.0, 0.02) << factor << " " << f;
    }
    os->reset();
    auto dc = render_blocks(*os, 2000, [](std::size_t, std::size_t) { return 0.7f; });
    EXPECT_NEAR(dc[0].back(), 0.7f, 1e-5);
  }
  // Content the inner unit puts near the raised Nyquist is removed by the decimator.
  an::Oversample2x flip(std::make_unique<FlipUnit>());
  // At the raised rate of 88200 Hz the flip moves 5000 Hz to 44100 - 5000 = 39100 Hz. That is
  // above the host's Nyquist of 22050 Hz, so almost nothing may remain; let through, the sine
  // would read about -3 dB.
  auto out = render_blocks(flip, 32768, [](std::size_t, std::size_t s) { return float(std::sin(2.0 * std::numbers::pi * 5000.0 * double(s) / 44100.0)); });
  EXPECT_LT(to_db(rms(out[0], 8192)), -60.0);
  // The inner unit runs at the raised rate: a sine inside still sounds at its frequency, also
  // after the host rate changes, and also nested for 4x.
  for (int factor : {2, 4}) {
    auto os = an::oversample(std::make_unique<an::Sine>(), factor);
    for (double rate : {44100.0, 48000.0}) {
      os->set_sample_rate(rate);
      os->reset();
      // The constant input is the frequency, and `rate` samples are one second, so about 1000
      // rising crossings are due. An inner sine left at the host rate would give about 2000 for a
      // factor of 2.
      auto y = render_blocks(*os, std::size_t(rate), [](std::size_t, std::size_t) { return 1000.0f; });
      EXPECT_NEAR(double(rising_zero_crossings(y[0])), 1000.0, 2.0) << factor << " " << rate;
    }
  }
  // After a reset, silence in gives exactly silence out.
  an::Oversample2x quiet(std::make_unique<an::Pass>());
  // Fills the filter history with something other than zero, so that the exact silence below
  // depends on reset clearing it.
  render_blocks(quiet, 500, [](std::size_t, std::size_t s) { return float(s % 5); });
  quiet.reset();
  EXPECT_EQ(peak(render_blocks(quiet, 100, [](std::size_t, std::size_t) { return 0.0f; })[0]), 0.0);
  an::Oversample2x bad(std::make_unique<an::Split>(2));
  EXPECT_FLOAT_EQ(bad.filter_mono(1.0f), 0.0f);
}
