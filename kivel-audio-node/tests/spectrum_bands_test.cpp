/*
 * Checks how a spectrum is grouped into bands, each with a centre frequency, a magnitude and a
 * level from 0 to 1. spectrum_bands goes from samples and a window through an FFT object, whose
 * input buffer it overwrites, while band_spectrum takes ready bins, which lets a test put exact
 * values in chosen bins. The result holds centres but no edges, so the layout tests rebuild the
 * edges from them. The remaining tests cover degenerate sizes, NaN bins, lengths that cannot be
 * planned and moves of the FFT object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <vector>

#include "band_reference.hpp"
#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/audio_node/spectrum_bands.hpp"

namespace an = kivel::audio_node;
namespace ref = kivel::audio_node::test;

namespace {

std::vector<float> tone(double hz, double amplitude, std::size_t n, double rate) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return x;
}

// Band edges recovered from centres: a band's centre is (lower + upper) / 2 bins.
std::vector<std::size_t> band_uppers(const an::SpectrumBands& b, float bin_width) {
  std::vector<std::size_t> uppers;
  // Bin 0 (DC) belongs to no band, so the first band starts at bin 1.
  std::size_t lower = 1;
  for (float hz : b.bin_hz) {
    // Rounding removes the float error of the division. Centres of 12000 and 24000 Hz at 6000 Hz
    // per bin give 4 and 8, hence exclusive uppers 4 - 1 = 3 and 8 - 3 = 5: bins 1..2 and 3..4. An
    // error in one edge would carry into the next.
    const auto twice = static_cast<std::size_t>(std::lround(2.0f * hz / bin_width));
    uppers.push_back(twice - lower);
    lower = twice - lower;
  }
  return uppers;
}

}  // namespace

TEST(SpectrumBands, TonesMatchTheIndependentReference) {
  an::ForwardFft fft(ref::kReferenceLength);
  ASSERT_TRUE(fft.ok());
  const auto window = an::periodic_hann_window(ref::kReferenceLength);
  struct Case {
    double hz, amplitude;
    const std::array<double, 128>* levels;
    const std::array<double, 128>* centres;
  };
  for (const Case& c : {Case{ref::k_tone_1k_hz, ref::k_tone_1k_amplitude, &ref::k_tone_1k_levels, &ref::k_tone_1k_centres},
                        Case{ref::k_tone_7k5_hz, ref::k_tone_7k5_amplitude, &ref::k_tone_7k5_levels, &ref::k_tone_7k5_centres}}) {
    SCOPED_TRACE(c.hz);
    const auto x = tone(c.hz, c.amplitude, ref::kReferenceLength, ref::kReferenceRate);
    const auto bands = an::spectrum_bands(x, window, static_cast<float>(ref::kReferenceRate), 128, fft);
    ASSERT_EQ(bands.bin_db_0_1.size(), 128u);
    ASSERT_EQ(bands.magnitude.size(), 128u);
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < 128; ++i) {
      EXPECT_NEAR(bands.bin_db_0_1[i], (*c.levels)[i], 1e-4) << "band " << i;
      EXPECT_NEAR(bands.bin_hz[i], (*c.centres)[i], 1e-3) << "band " << i;
      // The strict comparison keeps the lowest band on a tie.
      if (bands.bin_db_0_1[i] > bands.bin_db_0_1[loudest]) loudest = i;
    }
    // The loudest band is the one whose bins hold the tone.
    const float bin_width = static_cast<float>(ref::kReferenceRate) / ref::kReferenceLength;
    const auto uppers = band_uppers(bands, bin_width);
    // Uppers are exclusive, so the previous band's upper is this band's first bin.
    const std::size_t lower = loudest == 0 ? 1 : uppers[loudest - 1];
    // One bin of slack, since a tone between two bins may peak in the upper one.
    EXPECT_LE(lower * bin_width, c.hz + bin_width);
    EXPECT_GE(uppers[loudest] * bin_width, c.hz);
  }
}

TEST(SpectrumBands, LayoutOfTheLiveDisplay) {
  // 4096 points, 128 bands: bands 0..71 are the single bins 1..72, the last covers 1931..2048.
  std::vector<std::complex<float>> bins(2049);
  const auto b = an::band_spectrum(bins, 48000.0f, 4096, 128);
  const auto uppers = band_uppers(b, 48000.0f / 4096);
  ASSERT_EQ(uppers.size(), 128u);
  // Band i holds only bin i + 1, so its exclusive upper is i + 2.
  for (std::size_t i = 0; i < 72; ++i) EXPECT_EQ(uppers[i], i + 2) << i;
  // Band 72 starts at bin 73, so an upper above 74 means it is the first to hold more than one
  // bin.
  EXPECT_GT(uppers[72], 74u);
  EXPECT_EQ(uppers[126], 1931u);
  EXPECT_EQ(uppers[127], 2049u);
}

TEST(SpectrumBands, SmallTransformsAndBandsPastNyquist) {
  // 8 points, 2 bands: bins 1..2 and 3..4 at 6000 Hz per bin.
  std::vector<std::complex<float>> bins(5);
  // The five bins are DC to Nyquist of an 8-point transform. Centres are (1 + 3) / 2 = 2 and (3 +
  // 5) / 2 = 4 bins, and empty bins give level 0 rather than minus infinity.
  auto b = an::band_spectrum(bins, 48000.0f, 8, 2);
  EXPECT_EQ(b.bin_hz, (std::vector<float>{12000.0f, 24000.0f}));
  EXPECT_EQ(b.bin_db_0_1, (std::vector<float>{0.0f, 0.0f}));

  // 4 points have two bins above DC; the bands beyond them sit at Nyquist, silent.
  std::vector<std::complex<float>> loud(3, {4.0f, 0.0f});
  b = an::band_spectrum(loud, 48000.0f, 4, 5);
  ASSERT_EQ(b.bin_hz.size(), 5u);
  EXPECT_FLOAT_EQ(b.magnitude[0], 4.0f);
  EXPECT_FLOAT_EQ(b.bin_db_0_1[0], 1.0f);  // 0 dB and above clamp to 1
  // Bands 0 and 1 take bins 1 and 2, so the first band with nothing left is 2.
  for (std::size_t i = 2; i < 5; ++i) {
    EXPECT_FLOAT_EQ(b.bin_hz[i], 24000.0f);
    EXPECT_EQ(b.bin_db_0_1[i], 0.0f);
    EXPECT_EQ(b.magnitude[i], 0.0f);
  }

  // No bands, no transform length.
  EXPECT_TRUE(an::band_spectrum(loud, 48000.0f, 4, 0).bin_hz.empty());
  // Without a length there is no bin width; the three bands are still returned, with centres at 0.
  EXPECT_EQ(an::band_spectrum(loud, 48000.0f, 0, 3).bin_hz, (std::vector<float>(3, 0.0f)));
}

TEST(SpectrumBands, NotANumberBinsArePassedOver) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<std::complex<float>> bins(5, {0.0f, 0.0f});
  bins[1] = {nan, 0.0f};
  bins[2] = {1.0f, 0.0f};
  bins[3] = {nan, nan};
  const auto b = an::band_spectrum(bins, 48000.0f, 8, 2);
  // Band 0 covers bins 1 and 2. The NaN adds nothing but still counts in the mean: (0 + 1) / 2 =
  // 0.5. Band 1 covers bins 3 and 4 and comes out as 0.
  EXPECT_FLOAT_EQ(b.magnitude[0], 0.5f);
  EXPECT_EQ(b.magnitude[1], 0.0f);
  EXPECT_EQ(b.bin_db_0_1[1], 0.0f);
}

TEST(SpectrumBands, BinCentredSineReadsItsAmplitude) {
  an::ForwardFft fft(4096);
  // 64 * 48000 / 4096 = 750 Hz, which makes exactly 64 cycles in the transform, so the peak falls
  // on bin 64 and not between bins.
  const auto x = tone(64 * 48000.0 / 4096, 0.25, 4096, 48000.0);
  const auto b = an::spectrum_bands(x, an::periodic_hann_window(4096), 48000.0f, 128, fft);
  // Bin 64 is band 63 in the single-bin run.
  EXPECT_NEAR(b.magnitude[63], 0.25f, 1e-4);
  // Levels map -90..0 dB to 0..1: 0.25 is about -12.04 dB, which gives 77.96 / 90 = 0.866.
  EXPECT_NEAR(b.bin_db_0_1[63], (20.0 * std::log10(0.25) + 90.0) / 90.0, 1e-4);
}

TEST(SpectrumBands, ShortListsZeroTheRestOfTheInput) {
  an::ForwardFft fft(16);
  // A stale input must not leak into the next analysis.
  for (float& v : fft.input()) v = 1.0f;
  const std::vector<float> samples(4, 1.0f);
  const std::vector<float> window(16, 1.0f);
  // Four samples under a full window and sixteen under a four-point window give the same product,
  // four ones and then zeros, so the magnitudes must agree exactly.
  const auto short_samples = an::spectrum_bands(samples, window, 16.0f, 4, fft);
  const auto short_window = an::spectrum_bands(window, samples, 16.0f, 4, fft);
  EXPECT_EQ(short_samples.magnitude, short_window.magnitude);
  for (std::size_t i = 4; i < 16; ++i) EXPECT_EQ(fft.input()[i], 0.0f);
  // Rules out that the two results agree merely because both are silent.
  EXPECT_GT(short_samples.magnitude[0], 0.0f);
}

TEST(SpectrumBands, WithoutAPlanCentresAreTheBandEdges) {
  // FFTW takes an int length: this one cannot be planned, and nothing is allocated for it.
  const std::size_t n = std::size_t{1} << 40;
  an::ForwardFft fft(n);
  EXPECT_FALSE(fft.ok());
  EXPECT_TRUE(fft.input().empty());
  const std::vector<float> x(8, 1.0f);
  const auto b = an::spectrum_bands(x, x, 1000.0f, 3, fft);
  // Three bands split the bin count geometrically. With k about 2^39 the edges are near 2^13, 2^26
  // and 2^39 bins, and the centres are expected at these edges themselves.
  const float k = static_cast<float>(n / 2 + 1);
  for (std::size_t i = 0; i < 3; ++i) {
    const float edge = std::ceil(std::pow(k, static_cast<float>(i + 1) / 3.0f));
    EXPECT_FLOAT_EQ(b.bin_hz[i], edge * (1000.0f / static_cast<float>(n)));
    EXPECT_EQ(b.bin_db_0_1[i], 0.0f);
    EXPECT_EQ(b.magnitude[i], 0.0f);
  }
  // A length of 0 goes the same way: three bands at level 0.
  EXPECT_TRUE(an::spectrum_bands(x, x, 1000.0f, 3, *std::make_unique<an::ForwardFft>(0)).bin_db_0_1 ==
              (std::vector<float>(3, 0.0f)));
}

TEST(SpectrumBands, BandCountIsCut) {
  std::vector<std::complex<float>> bins(2049);
  EXPECT_EQ(an::band_spectrum(bins, 48000.0f, 4096, 100000).bin_hz.size(), an::kMaxSpectrumBands);
}

TEST(SpectrumBands, PlansMoveWithTheirBuffers) {
  an::ForwardFft a(8);
  // A single 1 in the input gives magnitude 1 in each bin, so output()[2] shows whether the moved
  // plan still reads the buffer written before the move.
  a.input()[1] = 1.0f;
  an::ForwardFft b(std::move(a));
  EXPECT_TRUE(b.ok());
  EXPECT_TRUE(b.run());
  EXPECT_FLOAT_EQ(std::abs(b.output()[2]), 1.0f);
  // The target already holds a 4-point plan, so the assignment has to replace plan, buffers and
  // size together.
  an::ForwardFft c(4);
  c = std::move(b);
  EXPECT_EQ(c.size(), 8u);
  EXPECT_TRUE(c.run());
}
