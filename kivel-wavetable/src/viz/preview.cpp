// Wavetable preview raster: 536 pixels wide, one 80-pixel band per row plus an
// 8-pixel margin below; the waveform occupies x = 8 .. 263 and the partial
// bars x = 272 .. 527 of each band. Painted in place, then encoded once.

#include "kivel/wavetable/preview.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

namespace kivel::wavetable {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

constexpr Rgb kBackground{28, 26, 22};
constexpr Rgb kGuide{46, 43, 37};  // waveform centre line and bar baseline
constexpr Rgb kTrace{111, 212, 192};
constexpr Rgb kBar{143, 155, 196};

constexpr int kTraceLeft = 8;
constexpr int kTraceColumns = 256;
constexpr int kCentreOffset = 44;  // centre line within a band
constexpr float kTraceHalfHeight = 34.0f;
constexpr float kTraceClamp = 1.2f;  // full scale sits at 34 / 1.2 = 28.33 pixels
constexpr int kBaseLeft = 272;
constexpr int kBaseOffset = 79;  // baseline within a band
constexpr int kBarLeft = 273;
constexpr int kBarPitch = 8;
constexpr int kBarWidth = 6;
constexpr int kBarMaxHeight = 68;
constexpr std::size_t kBarCount = 32;
constexpr float kFloorDb = 48.0f;

class Raster {
public:
  Raster(std::uint32_t width, std::uint32_t height)
      : width_(static_cast<int>(width)), height_(static_cast<int>(height)),
        rgb_(std::size_t{width} * height * 3) {
    for (std::size_t i = 0; i < rgb_.size(); i += 3) std::copy(kBackground.begin(), kBackground.end(), &rgb_[i]);
  }

  // Pixels outside the raster are skipped.
  void put(int x, int y, const Rgb& c) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width_) + static_cast<std::size_t>(x)) * 3;
    std::copy(c.begin(), c.end(), &rgb_[at]);
  }
  void hline(int x0, int x1, int y, const Rgb& c) {
    for (int x = x0; x <= x1; ++x) put(x, y, c);
  }
  void vline(int x, int y0, int y1, const Rgb& c) {
    if (y0 > y1) std::swap(y0, y1);
    for (int y = y0; y <= y1; ++y) put(x, y, c);
  }

  const std::vector<std::uint8_t>& bytes() const { return rgb_; }

private:
  int width_;
  int height_;
  std::vector<std::uint8_t> rgb_;
};

// Pixel row of a sample, in f32 and truncated as the trace is defined; a NaN
// sample sits on the centre line.
int trace_y(int top, float s) {
  const float c = std::isnan(s) ? 0.0f : std::clamp(s, -kTraceClamp, kTraceClamp);
  return static_cast<int>(static_cast<float>(top + kCentreOffset) - kTraceHalfHeight * c / kTraceClamp);
}

void draw_trace(Raster& raster, int top, const std::vector<float>& cycle) {
  if (cycle.empty()) return;
  const std::size_t n = cycle.size();
  int previous = 0;
  for (int i = 0; i < kTraceColumns; ++i) {
    const int y = trace_y(top, cycle[n * static_cast<std::size_t>(i) / kTraceColumns]);
    // Runs from the previous column's row keep steep edges continuous.
    raster.vline(kTraceLeft + i, i == 0 ? y : previous, y, kTrace);
    previous = y;
  }
}

// Bar height above the baseline: 0 dB (v = 1) is 68 pixels, 48 dB down or
// less is nothing.
int bar_height(float v) {
  const float level = v > 0.0f ? 20.0f * std::log10(v) : -kFloorDb;
  return static_cast<int>(std::floor(std::clamp(level / kFloorDb + 1.0f, 0.0f, 1.0f) * kBarMaxHeight));
}

void draw_bars(Raster& raster, int top, const std::vector<float>& harmonics) {
  const int base = top + kBaseOffset;
  const std::size_t count = std::min(kBarCount, harmonics.size());
  for (std::size_t k = 0; k < count; ++k) {
    const int h = bar_height(harmonics[k]);
    if (h <= 0) continue;
    const int left = kBarLeft + kBarPitch * static_cast<int>(k);
    for (int x = left; x < left + kBarWidth; ++x) raster.vline(x, base - h, base, kBar);
  }
}

}  // namespace

std::size_t preview_row_count(std::size_t frames, std::size_t cycles) {
  return std::min({frames, cycles, kMaxAnalysisFrames});
}

std::uint32_t preview_height(std::size_t rows) {
  return static_cast<std::uint32_t>(std::max<std::size_t>(std::min(rows, kMaxAnalysisFrames), 1)) *
             kPreviewRowHeight +
         8;
}

std::expected<std::vector<std::uint8_t>, PngEncodeError> render_preview_png(
    std::span<const FrameAnalysis> frames, std::span<const std::vector<float>> cycles) {
  const std::size_t rows = preview_row_count(frames.size(), cycles.size());
  const std::uint32_t height = preview_height(rows);
  Raster raster(kPreviewWidth, height);
  for (std::size_t r = 0; r < rows; ++r) {
    const int top = static_cast<int>(r * kPreviewRowHeight);
    raster.hline(kTraceLeft, kTraceLeft + kTraceColumns - 1, top + kCentreOffset, kGuide);
    draw_trace(raster, top, cycles[r]);
    raster.hline(kBaseLeft, kBaseLeft + 255, top + kBaseOffset, kGuide);
    draw_bars(raster, top, frames[r].harmonics);
  }
  return encode_png_rgb8(raster.bytes(), kPreviewWidth, height);
}

std::string preview_caption(std::size_t rows) {
  const std::string head = rows >= 2 ? fmt::format("{} rows, morph position 0 (top) to 1 (bottom)", rows)
                                     : std::string("1 row (static table — every morph position is identical)");
  return fmt::format(
      "{}; per row: left = one cycle (centre line = zero — a trace sitting off it is DC), right = harmonic partials "
      "1..{} left to right as bars, dB scale floored {} dB below the loudest partial",
      head, kBarCount, static_cast<int>(kFloorDb));
}

}  // namespace kivel::wavetable
