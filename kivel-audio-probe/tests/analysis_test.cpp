#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <limits>
#include <vector>

#include "kivel/audio_probe/analysis.hpp"
#include "kivel/audio_probe/wav.hpp"
#include "kivel/test_support/skip.hpp"
#include "run_command.hpp"

namespace {

using namespace kivel::audio_probe;

std::vector<float> sine(std::size_t n, float hz, float amp) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0));
  return s;
}

TEST(Analysis, TwoBandSilentSummaryText) {
  const ProbeSummary s = summarize_buffer(std::vector<float>(8, 0.0f), 48000.0f, "render", 2, false);
  EXPECT_EQ(probe_summary_text(s),
            R"({"sample_rate":48000,"num_samples":8,"channels":1,"duration_ms":0,"tap":"render",)"
            R"("scalars":{"peak":0.0,"rms":0.0,"crest_factor_db":0.0,"spectral_centroid_hz":0.0,)"
            R"("spectral_rolloff_85_hz":0.0},"spectrum":{"bin_hz":[12000.0,24000.0],"bin_db_0_1":[0.0,0.0]}})");
}

TEST(Analysis, FlattenedFieldsJoinAnOpenObject) {
  ProbeSummary s = summarize_buffer({}, 48000.0f, "live", 1, true);
  s.idle_peak = 0.25f;
  std::string out = R"({"ok":true)";
  auto w = kivel::json::TextWriter::continuing_object(out, true);
  write_probe_summary_fields(s, w);
  out += "}";
  EXPECT_EQ(out.rfind(R"({"ok":true,"sample_rate":48000,)", 0), 0u) << out;
  EXPECT_NE(out.find(R"("idle_peak":0.25,"spectrum")"), std::string::npos);
  EXPECT_NE(out.find(R"("pcm_f32_b64":"","pcm_layout":"mono_f32"})"), std::string::npos) << out;
  std::string fresh = "{";
  auto w2 = kivel::json::TextWriter::continuing_object(fresh, false);
  write_probe_summary_fields(s, w2);
  EXPECT_EQ(fresh.rfind(R"({"sample_rate")", 0), 0u);
}

TEST(Analysis, CentredSineReadsItsAmplitudeAtAnyLength) {
  // The frame is min(4096, bit_ceil(n)) points; the sine sits on bin 64 of it. Ends that cover only
  // part of a frame must not pull the reading down.
  for (const std::size_t n : {std::size_t{256}, std::size_t{1024}, std::size_t{3000}, std::size_t{4096},
                              std::size_t{48000}, std::size_t{48777}}) {
    SCOPED_TRACE(n);
    const std::size_t frame = std::min<std::size_t>(4096, std::bit_ceil(n));
    const float hz = 64.0f * 48000.0f / static_cast<float>(frame);
    for (const float level_db : {0.0f, -45.0f}) {
      const SpectrumBands b = analyze_spectrum(sine(n, hz, std::pow(10.0f, level_db / 20.0f)), 48000.0f, 64);
      const auto loudest = std::max_element(b.magnitude.begin(), b.magnitude.end()) - b.magnitude.begin();
      EXPECT_NEAR(b.bin_db_0_1[loudest], 1.0f + level_db / 90.0f, 2e-3f) << level_db;
      EXPECT_LT(std::fabs(b.bin_hz[loudest] - hz), 0.1f * hz);
    }
  }
}

TEST(Analysis, ImpulseAtTheStartReadsFlat) {
  // One window over the whole buffer weights t = 0 by zero; half-overlapped padded frames do not.
  for (const std::size_t at : {std::size_t{0}, std::size_t{1000}, std::size_t{4799}}) {
    SCOPED_TRACE(at);
    std::vector<float> x(4800, 0.0f);
    x[at] = 1.0f;
    const ProbeSummary p = summarize_buffer(x, 48000.0f, "t", 16, false);
    const auto [lo, hi] = std::minmax_element(p.spectrum.magnitude.begin(), p.spectrum.magnitude.end());
    EXPECT_GT(*lo, 1e-4f);
    EXPECT_LT(20.0f * std::log10(*hi / *lo), 0.5f);
    // A flat spectrum: centroid at half the Nyquist frequency, roll-off at 85 % of it.
    EXPECT_NEAR(p.scalars.spectral_centroid_hz, 12000.0f, 120.0f);
    EXPECT_NEAR(p.scalars.spectral_rolloff_85_hz, 20400.0f, 120.0f);
  }
}

TEST(Analysis, CentroidAndRolloffOverLinearBins) {
  // Equal sines on bins 128 and 512 (1500 and 6000 Hz): the mean frequency lies halfway, and 85 %
  // of the power is reached only inside the upper tone.
  const std::vector<float> a = sine(48000, 1500.0f, 0.5f), b = sine(48000, 6000.0f, 0.5f);
  std::vector<float> x(a.size());
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = a[i] + b[i];
  const PowerSpectrum power = kivel::audio_node::averaged_power_spectrum(x);
  EXPECT_NEAR(spectral_centroid(power, 48000.0f), 3750.0f, 5.0f);
  EXPECT_FLOAT_EQ(spectral_rolloff(power, 48000.0f, 0.85f), 6000.0f);
  EXPECT_FLOAT_EQ(spectral_rolloff(power, 48000.0f, 0.3f), 1500.0f);
  EXPECT_EQ(spectral_rolloff(PowerSpectrum{}, 48000.0f, 0.85f), 0.0f);
  EXPECT_EQ(spectral_centroid(PowerSpectrum{}, 48000.0f), 0.0f);
  // The floor is relative: an impulse 80 dB down reads the same centroid and roll-off.
  std::vector<float> loud(4800, 0.0f), quiet(4800, 0.0f);
  loud[0] = 1.0f;
  quiet[0] = 1e-4f;
  const ProbeScalars l = summarize_buffer(loud, 48000.0f, "t", 16, false).scalars;
  const ProbeScalars q = summarize_buffer(quiet, 48000.0f, "t", 16, false).scalars;
  EXPECT_NEAR(q.spectral_centroid_hz, l.spectral_centroid_hz, 1e-3f * l.spectral_centroid_hz);
  EXPECT_EQ(q.spectral_rolloff_85_hz, l.spectral_rolloff_85_hz);
  // Bins 120 dB under the loudest do not count: a tone over a -130 dB hiss reads the tone alone.
  std::vector<float> hissed = sine(48000, 3000.0f, 1.0f);
  for (std::size_t i = 0; i < hissed.size(); ++i) hissed[i] += (i % 2 == 0 ? 1.0f : -1.0f) * 3e-7f;
  EXPECT_NEAR(summarize_buffer(hissed, 48000.0f, "t", 16, false).scalars.spectral_rolloff_85_hz, 3000.0f, 12.0f);
}

TEST(Analysis, DegenerateBuffers) {
  // Empty: N = 2, K = 2: band 0 is bin 1, later bands sit at Nyquist.
  ProbeSummary e = summarize_buffer({}, 48000.0f, "t", 3, false);
  EXPECT_EQ(e.spectrum.bin_hz, (std::vector<float>{36000.0f, 24000.0f, 24000.0f}));
  EXPECT_EQ(e.scalars.peak, 0.0f);
  EXPECT_EQ(e.num_samples, 0u);
  // No bands, zero rate.
  ProbeSummary z = summarize_buffer(std::vector<float>(100, 0.5f), 0.0f, "t", 0, false);
  EXPECT_TRUE(z.spectrum.bin_hz.empty());
  EXPECT_EQ(z.sample_rate, 0u);
  EXPECT_EQ(z.duration_ms, 0u);
  EXPECT_EQ(z.scalars.spectral_centroid_hz, 0.0f);
  EXPECT_EQ(z.scalars.crest_factor_db, 0.0f);  // constant: peak = rms
  // A constant spreads into bin 1 through the window (its two ends are steps, which add a little).
  SpectrumBands c = analyze_spectrum(std::vector<float>(48000, 0.5f), 48000.0f, 8);
  EXPECT_NEAR(c.magnitude[0], 0.5f, 0.02f);
  EXPECT_LT(c.magnitude[7], 1e-3f);
  // More bands than bins above DC.
  SpectrumBands many = analyze_spectrum(std::vector<float>(8, 0.0f), 8.0f, 6);
  EXPECT_EQ(many.bin_hz, (std::vector<float>{1.5f, 2.5f, 3.5f, 4.5f, 4.0f, 4.0f}));
  // Durations truncate.
  EXPECT_EQ(summarize_buffer(std::vector<float>(48000), 44100.0f, "t", 1, false).duration_ms, 1088u);
}

TEST(Analysis, NanBuffer) {
  std::vector<float> s(64, 0.25f);
  s[10] = std::numeric_limits<float>::quiet_NaN();
  ProbeSummary p = summarize_buffer(s, 48000.0f, "t", 4, false);
  EXPECT_EQ(p.spectrum.bin_db_0_1, std::vector<float>(4, 0.0f));
  EXPECT_EQ(p.scalars.peak, 0.25f);
  EXPECT_TRUE(std::isnan(p.scalars.rms));
  EXPECT_NEAR(p.scalars.crest_factor_db, -180.0f, 1e-3f);
  EXPECT_EQ(p.scalars.spectral_centroid_hz, 0.0f);
  EXPECT_NE(probe_summary_text(p).find(R"("rms":null)"), std::string::npos);
}

// Finite samples, however large (a float WAV may hold 1e30), give a summary without null: the
// sums run in double and the spectrum is read off the samples scaled down by a power of two.
TEST(Analysis, HugeFiniteSamplesGiveFiniteSummaries) {
  auto spiked = sine(48000, 1000.0f, 0.5f);
  spiked[20000] = 1e30f;
  const ProbeSummary p = summarize_buffer(spiked, 48000.0f, "t", 16, false);
  EXPECT_EQ(p.scalars.peak, 1e30f);
  EXPECT_NEAR(p.scalars.rms / (1e30f / std::sqrt(48000.0f)), 1.0f, 1e-4f);
  for (const float v : {p.scalars.crest_factor_db, p.scalars.spectral_centroid_hz, p.scalars.spectral_rolloff_85_hz})
    EXPECT_TRUE(std::isfinite(v)) << v;
  for (std::size_t b = 0; b < p.spectrum.bin_db_0_1.size(); ++b) {
    EXPECT_TRUE(std::isfinite(p.spectrum.bin_db_0_1[b])) << b;
    EXPECT_TRUE(std::isfinite(p.spectrum.magnitude[b])) << b;
  }
  EXPECT_EQ(probe_summary_text(p).find("null"), std::string::npos) << probe_summary_text(p);
  // The scaled reading is the plain one at the samples' level.
  const auto tone = sine(48000, 1000.0f, 0.5f);
  std::vector<float> loud(tone);
  for (float& v : loud) v *= 0x1p40f;
  const ProbeSummary quiet = summarize_buffer(tone, 48000.0f, "t", 16, false);
  const ProbeSummary big = summarize_buffer(loud, 48000.0f, "t", 16, false);
  EXPECT_EQ(big.scalars.spectral_centroid_hz, quiet.scalars.spectral_centroid_hz);
  EXPECT_EQ(big.scalars.spectral_rolloff_85_hz, quiet.scalars.spectral_rolloff_85_hz);
  for (std::size_t b = 0; b < quiet.spectrum.magnitude.size(); ++b)
    EXPECT_EQ(big.spectrum.magnitude[b], quiet.spectrum.magnitude[b] * 0x1p40f) << b;
}

TEST(Analysis, Pcm) {
  EXPECT_EQ(pcm_f32_base64(std::vector<float>{0.0f, 1.0f}), "AAAAAAAAgD8=");
}

TEST(Analysis, BandLayoutOfTheLiveDisplay) {
  // K = 2049, 128 bands: bands 0..71 are bins 1..72 alone, the last covers 1931..2048.
  const std::vector<std::complex<float>> bins(2049);
  SpectrumBands b = band_spectrum(bins, 48000.0f, 4096, 128);
  const float w = 48000.0f / 4096.0f;
  EXPECT_FLOAT_EQ(b.bin_hz[71], 72.5f * w);
  EXPECT_FLOAT_EQ(b.bin_hz[127], (1931.0f + 2049.0f) * 0.5f * w);
  EXPECT_EQ(band_spectrum(bins, 48000.0f, 4096, 100000).bin_hz.size(), kMaxSpectrumBands);
}

}  // namespace

namespace {

// Deterministic pink noise: white noise from a linear congruential generator through Kellet's
// three-pole 1/f filter.
std::vector<float> pink_noise(std::size_t n) {
  std::vector<float> x(n);
  std::uint32_t state = 12345u;
  float b0 = 0.0f, b1 = 0.0f, b2 = 0.0f;
  for (float& v : x) {
    state = state * 1664525u + 1013904223u;
    const float w = static_cast<float>(state >> 8) / 8388608.0f - 1.0f;
    b0 = 0.99765f * b0 + w * 0.0990460f;
    b1 = 0.96300f * b1 + w * 0.2965164f;
    b2 = 0.57000f * b2 + w * 1.0526913f;
    v = 0.05f * (b0 + b1 + b2 + w * 0.1848f);
  }
  return x;
}

std::vector<float> sawtooth(std::size_t n, float hz) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = std::fmod(hz * static_cast<double>(i) / 48000.0, 1.0);
    x[i] = static_cast<float>(0.5 * (2.0 * phase - 1.0));
  }
  return x;
}

}  // namespace

// numpy, knowing nothing of our code, measures the same WAVs with a plain FFT.
TEST(Analysis, CentroidAndRolloffAgreeWithNumpy) {
  if (!std::filesystem::exists("/usr/bin/python3")) KIVEL_SKIP() << "no python3";
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kivel_probe_numpy_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    const char* name;
    std::vector<float> samples;
  };
  const Case cases[] = {{"sine_1k", sine(48000, 1000.0f, 0.5f)},
                        {"pink", pink_noise(96000)},
                        {"saw_220", sawtooth(48000, 220.0f)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto wav = encode_wav_pcm16(c.samples, 48000.0f);
    ASSERT_TRUE(wav.has_value());
    const std::filesystem::path path = dir / (std::string(c.name) + ".wav");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(wav->data()),
                                                static_cast<std::streamsize>(wav->size()));
    // Ours over the samples as the WAV holds them.
    const auto read = read_wav_bytes(std::span<const std::uint8_t>(*wav));
    ASSERT_TRUE(read.has_value());
    const ProbeScalars ours = summarize_buffer(*read->samples, 48000.0f, "t", 64, false).scalars;
    std::istringstream theirs(kivel::audio_probe::testing::run_command(
        "/usr/bin/python3 " + std::string(KIVEL_PROBE_TEST_DATA) + "/plain_fft_features.py " + path.string()));
    double centroid = 0.0, rolloff = 0.0;
    ASSERT_TRUE(theirs >> centroid >> rolloff);
    EXPECT_NEAR(ours.spectral_centroid_hz, centroid, 0.05 * centroid);
    EXPECT_NEAR(ours.spectral_rolloff_85_hz, rolloff, 0.05 * rolloff);
    EXPECT_GE(ours.spectral_rolloff_85_hz, 0.9f * ours.spectral_centroid_hz);
  }
  std::filesystem::remove_all(dir);
}
