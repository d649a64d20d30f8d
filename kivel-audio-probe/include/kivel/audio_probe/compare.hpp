#pragma once
// How close a render is to a reference sound: a 0..1 match score made of the spectral and
// envelope similarities and four delta scores, and the signed deltas (render minus reference)
// of five features. The two sounds are compared as they are: no resampling, alignment or
// padding. Never fails.
//
// Threads: the calling tool's thread.

#include <array>
#include <cstddef>
#include <span>

#include "kivel/audio_probe/analysis.hpp"
#include "kivel/json/write.hpp"

namespace kivel::audio_probe {

struct CompareDelta {
  float centroid_hz = 0.0f;
  float rolloff_85_hz = 0.0f;
  float rms_db = 0.0f;
  float crest_db = 0.0f;
  float attack_ms = 0.0f;
};

struct CompareReport {
  float match_score = 0.0f;
  float spectral_similarity = 0.0f;
  float envelope_similarity = 0.0f;
  CompareDelta delta;
};

struct CompareOutcome {
  ProbeSummary reference;  // tap "reference"
  ProbeSummary render;     // tap "render"
  CompareReport report;
};

CompareOutcome compare_with_reference(std::span<const float> reference, float reference_rate,
                                      std::span<const float> render, float render_rate, std::size_t bands);

// The match score of two similarities and a delta group.
float match_score(float spectral_similarity, float envelope_similarity, const CompareDelta& delta);

// 24 segment RMS values over the buffer's own length, the loudest read as 1.
std::array<float, 24> rms_envelope(std::span<const float> samples);
// Start of the first 5 ms chunk that reaches 90 % of the loudest chunk's RMS.
float attack_time_ms(std::span<const float> samples, float sample_rate);
// Cosine of the first min(len) entries, clamped to 0..1; 0 when either has no energy.
float cosine_similarity(std::span<const float> a, std::span<const float> b);

// The member "report" into an object the caller holds open.
void write_field_compare_report(const CompareReport& report, json::TextWriter& w);

}  // namespace kivel::audio_probe
