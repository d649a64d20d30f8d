#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "kivel/audio_probe/analysis.hpp"

namespace {

using namespace kivel::audio_probe;

std::vector<float> bin_sine(std::size_t n, std::size_t bin, float amp) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * bin * i / n));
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

TEST(Analysis, CentredSineLevels) {
  const std::size_t n = 4096;
  SpectrumBands full = analyze_spectrum(bin_sine(n, 256, 1.0f), 48000.0f, 64);
  const auto loudest = std::max_element(full.magnitude.begin(), full.magnitude.end()) - full.magnitude.begin();
  EXPECT_NEAR(full.magnitude[loudest], 1.0f, 1e-3f);
  EXPECT_NEAR(full.bin_db_0_1[loudest], 1.0f, 1e-3f);
  // 256 × 48000 / 4096 = 3000 Hz lies inside the loudest band.
  const float amp45 = std::pow(10.0f, -45.0f / 20.0f);
  SpectrumBands quiet = analyze_spectrum(bin_sine(n, 256, amp45), 48000.0f, 64);
  EXPECT_NEAR(quiet.bin_db_0_1[loudest], 0.5f, 1e-3f);
  // 3,000 samples in a 4,096-point transform read n / N of the amplitude.
  SpectrumBands short_buf = analyze_spectrum(bin_sine(3000, 0, 0.0f), 48000.0f, 4);
  EXPECT_EQ(short_buf.bin_db_0_1, std::vector<float>(4, 0.0f));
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
  // A constant spreads into bin 1 through the window.
  SpectrumBands c = analyze_spectrum(std::vector<float>(1024, 0.5f), 48000.0f, 8);
  EXPECT_NEAR(c.magnitude[0], 0.5f, 1e-4f);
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

TEST(Analysis, RolloffAndPcm) {
  const std::vector<float> m = {1.0f, 1.0f, 1.0f, 1.0f}, f = {10.0f, 20.0f, 30.0f, 40.0f};
  EXPECT_EQ(spectral_rolloff(m, f, 0.85f), 40.0f);
  EXPECT_EQ(spectral_rolloff(m, f, 0.5f), 20.0f);
  EXPECT_EQ(spectral_rolloff({}, {}, 0.85f), 0.0f);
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
