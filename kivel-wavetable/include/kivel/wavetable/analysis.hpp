#pragma once
// Measurements of a wavetable that a model compares tables by: per frame the
// first 32 partials, DC, level, the step at the cycle wrap (a click proxy),
// brightness, fundamental share, odd/even overtone balance and roll-off; per
// table how much it moves across the morph. Runs when a tool asks, never on
// the audio thread.
//
// Values a model reads are rounded in f32 to fixed decimals (halves away from
// zero, a rounded -0 reads as 0): 4 unless noted below.

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kivel/json/write.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::wavetable {

// Frames and partials measured at most.
inline constexpr std::size_t kMaxAnalysisFrames = 16;
inline constexpr std::size_t kAnalysisPartials = 32;

struct FrameAnalysis {
  double position = 0.0;  // morph position, unrounded
  float dc = 0.0f;
  float peak = 0.0f;
  float rms = 0.0f;
  float wrap_step = 0.0f;  // |last sample - first sample|
  // Partial amplitudes 1..H (H <= 32) relative to the loudest.
  std::vector<float> harmonics;
  float centroid = 0.0f;  // energy-weighted mean harmonic number, 2 decimals
  float fundamental_share = 0.0f;
  float odd_even_balance = 0.5f;  // odd overtones' share of the overtone energy
  float rolloff_db_per_octave = 0.0f;  // 1 decimal

  bool operator==(const FrameAnalysis&) const = default;
};

struct TableMovement {
  float centroid_min = 0.0f;  // 2 decimals
  float centroid_max = 0.0f;  // 2 decimals
  float spectral_flux = 0.0f;
  float rms_min = 0.0f;
  float rms_max = 0.0f;
  bool moving = false;

  bool operator==(const TableMovement&) const = default;
};

struct TableAnalysis {
  std::vector<FrameAnalysis> frames;  // in position order
  TableMovement movement;
  // The rendered cycle of each frame, for the preview; not part of the JSON form.
  std::vector<std::vector<float>> cycles;
};

// frame_count is clamped to [2, 16]; frame i sits at i / (count - 1). Fails
// with the render error of the first frame that does not render.
std::expected<TableAnalysis, RecipeError> analyze_table(const Recipe& recipe, std::size_t frame_count);

// Measures one cycle of any length (an empty one gives the defaults).
FrameAnalysis analyze_frame(std::span<const float> cycle, double position);

// JSON forms with the members in declared order: a frame, the movement, and
// the object {"frames": [...], "movement": {...}} (the cycles are left out).
void write_frame_analysis(json::TextWriter& w, const FrameAnalysis& frame);
void write_table_movement(json::TextWriter& w, const TableMovement& movement);
void write_table_analysis(json::TextWriter& w, const TableAnalysis& analysis);
std::string table_analysis_to_json(const TableAnalysis& analysis);

}  // namespace kivel::wavetable
