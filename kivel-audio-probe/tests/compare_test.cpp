#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "kivel/audio_probe/compare.hpp"

namespace {

using namespace kivel::audio_probe;

std::vector<float> tone(std::size_t n, float amp) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) {
    s[i] = amp * std::sin(6.2831855f * 700.0f * i / 48000.0f) * std::exp(-static_cast<float>(i) / 20000.0f);
  }
  return s;
}

TEST(Compare, SelfSilenceAndHalfVolume) {
  const auto t = tone(48000, 0.8f);
  CompareReport self = compare_with_reference(t, 48000, t, 48000, 64).report;
  EXPECT_FLOAT_EQ(self.spectral_similarity, 1.0f);
  EXPECT_FLOAT_EQ(self.envelope_similarity, 1.0f);
  EXPECT_FLOAT_EQ(self.match_score, 1.0f);
  EXPECT_EQ(self.delta.rms_db, 0.0f);

  const std::vector<float> silent(4800, 0.0f);
  CompareReport sil = compare_with_reference(silent, 48000, {}, 48000, 64).report;
  EXPECT_EQ(sil.spectral_similarity, 0.0f);
  EXPECT_EQ(sil.envelope_similarity, 0.0f);
  EXPECT_EQ(sil.delta.rms_db, 0.0f);
  EXPECT_FLOAT_EQ(sil.match_score, 0.2f);

  std::vector<float> half = t;
  for (float& v : half) v *= 0.5f;
  CompareReport h = compare_with_reference(t, 48000, half, 48000, 64).report;
  EXPECT_NEAR(h.delta.rms_db, -6.02f, 0.01f);
  EXPECT_FLOAT_EQ(h.envelope_similarity, 1.0f);
  EXPECT_GT(h.spectral_similarity, 0.9f);

  // A silent render: the deltas are the reference's values negated.
  CompareOutcome s = compare_with_reference(t, 48000, silent, 48000, 64);
  EXPECT_EQ(s.report.spectral_similarity, 0.0f);
  EXPECT_FLOAT_EQ(s.report.delta.centroid_hz, -s.reference.scalars.spectral_centroid_hz);
  EXPECT_EQ(s.reference.tap, "reference");
  EXPECT_EQ(s.render.tap, "render");
}

TEST(Compare, EnvelopeAndAttack) {
  std::vector<float> padded = tone(24000, 0.8f);
  padded.resize(48000, 0.0f);
  const auto t = tone(24000, 0.8f);
  EXPECT_LT(compare_with_reference(t, 48000, padded, 48000, 16).report.envelope_similarity, 0.99f);
  EXPECT_EQ(rms_envelope({}), (std::array<float, 24>{}));

  // A sharp onset at chunk boundaries, 100 ms later in the render.
  std::vector<float> ref(48000, 0.0f), late(48000, 0.0f);
  for (std::size_t i = 2400; i < 48000; ++i) ref[i] = 0.5f;
  for (std::size_t i = 7200; i < 48000; ++i) late[i] = 0.5f;
  EXPECT_FLOAT_EQ(attack_time_ms(ref, 48000.0f), 50.0f);
  CompareReport r = compare_with_reference(ref, 48000, late, 48000, 16).report;
  EXPECT_FLOAT_EQ(r.delta.attack_ms, 100.0f);
  EXPECT_EQ(attack_time_ms(ref, 0.0f), 0.0f);
}

TEST(Compare, ScoresAndTheReportText) {
  CompareDelta d{500.0f, 0.0f, 3.0f, 6.0f, -50.0f};
  EXPECT_NEAR(match_score(0.9f, 0.8f, d), 0.8275f, 1e-6f);
  CompareDelta far{-2500.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  EXPECT_NEAR(match_score(0.0f, 0.0f, far), 0.15f, 1e-6f);  // the centroid scores 0, never below
  CompareDelta nan_delta{NAN, 0.0f, 0.0f, 0.0f, 0.0f};
  CompareReport rep{match_score(1.0f, 1.0f, nan_delta), 1.0f, 1.0f, nan_delta};
  std::string out = "{";
  auto w = kivel::json::TextWriter::continuing_object(out, false);
  write_field_compare_report(rep, w);
  out += "}";
  EXPECT_EQ(out,
            R"({"report":{"match_score":null,"spectral_similarity":1.0,"envelope_similarity":1.0,"delta":)"
            R"({"centroid_hz":null,"rolloff_85_hz":0.0,"rms_db":0.0,"crest_db":0.0,"attack_ms":0.0}}})");
  EXPECT_EQ(cosine_similarity(std::vector<float>{1.0f, 0.0f}, std::vector<float>{-1.0f, 0.0f}), 0.0f);
  EXPECT_EQ(compare_with_reference(tone(4800, 0.5f), 48000, tone(4800, 0.5f), 48000, 0).report.spectral_similarity,
            0.0f);
}

}  // namespace
