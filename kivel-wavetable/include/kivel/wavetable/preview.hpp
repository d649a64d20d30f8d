#pragma once
// A compact picture of a wavetable for a model to look at: one 80-pixel band
// per measured frame, top to bottom, the cycle's waveform on the left and its
// first 32 partials as dB bars on the right; plus the caption that explains
// how to read it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "kivel/wavetable/analysis.hpp"
#include "kivel/wavetable/png.hpp"

namespace kivel::wavetable {

inline constexpr std::uint32_t kPreviewWidth = 536;
inline constexpr std::uint32_t kPreviewRowHeight = 80;

// Rows drawn: the shorter of the two lists, at most 16 (the analysis maximum),
// so the image is at most 536 x 1288.
std::size_t preview_row_count(std::size_t frames, std::size_t cycles);
// 536 x (max(rows, 1) * 80 + 8).
std::uint32_t preview_height(std::size_t rows);

// Row r draws cycles[r] and frames[r].harmonics. Only the encoder can fail,
// and only as an internal fault.
std::expected<std::vector<std::uint8_t>, PngEncodeError> render_preview_png(
    std::span<const FrameAnalysis> frames, std::span<const std::vector<float>> cycles);

std::string preview_caption(std::size_t rows);

}  // namespace kivel::wavetable
