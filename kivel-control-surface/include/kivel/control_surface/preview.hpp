#pragma once
// Small pictures of signals that the surface's controls carry, so the face
// can draw them without running DSP: a modulator's one cycle, an oscillator's
// waveform, the frames of a moving wavetable across its morph position and
// the peak overview of a loaded sample. Every preview has 96 points and a
// frame strip at most 16 frames; a render that fails gives an empty preview
// (or an empty frame in its place), never an error.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kivel/dsp_ir/osc_source.hpp"
#include "kivel/dsp_ir/sample.hpp"
#include "kivel/node_graph/graph.hpp"
#include "kivel/wavetable/recipe.hpp"

namespace kivel::control_surface {

inline constexpr std::size_t kPreviewPoints = 96;
inline constexpr std::size_t kMorphFrames = 16;

// k / 96 for k = 0..95.
const std::array<float, kPreviewPoints>& phasor_ramp();

// The unipolar (0..1) one-cycle shape of an `lfo`, `curve` or `phasor` node;
// none for other ops and when the content does not render.
std::optional<std::vector<float>> shape_preview(const node_graph::Node& node);

// The bipolar one-cycle preview of an oscillator source.
std::vector<float> oscillator_preview(const dsp_ir::OscSource& source);
// Its frame strip: 16 frames for a wavetable that moves with the morph
// position, up to 16 for a loaded sample holding several frames, else none.
std::vector<std::vector<float>> oscillator_frames(const dsp_ir::OscSource& source);

// 96 bucket peaks (largest magnitude, sign kept) of a list of samples.
std::vector<float> peak_overview(std::span<const float> samples);

std::vector<std::vector<float>> formula_frames(std::string_view formula);
std::vector<std::vector<float>> recipe_frames(const wavetable::Recipe& recipe);
std::vector<std::vector<float>> sample_frames(const dsp_ir::SampleData& sample);

}  // namespace kivel::control_surface
