/*
 * Turns mono samples into a picture of level over time and frequency. render_stft windows and
 * transforms one block per column, takes the strongest bin in each row's bin range, and scales the
 * cells to 0..1 against the loudest one. encode_spectrogram_png maps those levels to pixels, and
 * render_spectrogram_png chains the two and encodes the bytes as base64. The caption uses the same
 * effective_range as the transform, so its frequency labels match the rows drawn. Loudness is
 * known only after the last column, which is why scaling is a second pass.
 */
#include "kivel/spectrogram/spectrogram.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "kivel/audio_node/fft_plan.hpp"
#include "kivel/audio_node/spectrum_bands.hpp"
#include "kivel/json/base64.hpp"
#include "kivel/wavetable/png.hpp"

namespace kivel::spectrogram {
namespace {

// Sixteen stops make 15 segments; the 15.0f and the 14 in encode_spectrogram_png depend on this
// count.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kRamp = {{
    {0, 0, 4},       {10, 7, 35},     {28, 16, 68},    {52, 16, 104},  {79, 18, 123},   {104, 29, 129},
    {129, 37, 129},  {155, 46, 127},  {181, 54, 122},  {207, 68, 112}, {229, 80, 100},  {243, 105, 90},
    {251, 135, 97},  {254, 165, 113}, {254, 194, 135}, {252, 253, 191},
}};

std::size_t fft_length(const SpectrogramOptions& o) {
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(o.fft_size, 16, kMaxFftSize));
}
std::uint32_t side(std::uint32_t v) { return std::clamp<std::uint32_t>(v, 1, kMaxSide); }

float mel(float f) { return 2595.0f * std::log10(1.0f + f / 700.0f); }
float mel_to_hz(float m) { return 700.0f * (std::pow(10.0f, m / 2595.0f) - 1.0f); }

std::size_t to_bin(float v) {
  // Written as a negated test so that NaN also gives bin 0. The cap below keeps the cast in range,
  // as converting an oversized float to an integer is undefined.
  if (!(v > 0.0f)) return 0;
  if (v >= 1e18f) return static_cast<std::size_t>(1e18);
  return static_cast<std::size_t>(v);
}

std::uint8_t channel(float c) { return static_cast<std::uint8_t>(std::clamp(c + 0.5f, 0.0f, 255.0f)); }

}  // namespace

FrequencyRange effective_range(const SpectrogramOptions& o, float rate) {
  const float nyquist = std::max(0.5f * rate, 1.0f);
  const float hi = o.max_hz > 0.0f ? std::min(o.max_hz, nyquist) : nyquist;
  // Keeps lo positive and below hi, so the log ratio is finite and above 1. With min_hz 30000 at a
  // 48 kHz rate, hi is 24000 and lo becomes 23976.
  const float lo = std::min(std::max(o.min_hz, 1.0f), 0.999f * hi);
  return {lo, hi};
}

std::vector<std::pair<std::size_t, std::size_t>> frequency_row_bins(FrequencyRange range, std::uint32_t rows,
                                                                    float bin_hz, std::size_t nb,
                                                                    FrequencyScale scale) {
  std::vector<std::pair<std::size_t, std::size_t>> out(rows);
  const float m_lo = mel(range.lo_hz), m_hi = mel(range.hi_hz);
  const float ratio = range.hi_hz / range.lo_hz;
  for (std::uint32_t i = 0; i < rows; ++i) {
    const float t0 = static_cast<float>(i) / static_cast<float>(rows);
    const float t1 = static_cast<float>(i + 1) / static_cast<float>(rows);
    float f0 = 0.0f, f1 = 0.0f;
    if (scale == FrequencyScale::log) {
      f0 = range.lo_hz * std::pow(ratio, t0);
      f1 = range.lo_hz * std::pow(ratio, t1);
    } else {
      f0 = mel_to_hz(m_lo + t0 * (m_hi - m_lo));
      f1 = mel_to_hz(m_lo + t1 * (m_hi - m_lo));
    }
    const std::size_t top = nb > 1 ? nb - 1 : 1;
    // Starting at bin 1 keeps the constant offset in bin 0 out of the picture.
    const std::size_t lo = std::clamp<std::size_t>(to_bin(std::floor(f0 / bin_hz)), 1, top);
    std::size_t hi = to_bin(std::ceil(f1 / bin_hz));
    // Each row covers at least one bin, so low rows narrower than a bin repeat it. With the
    // default options at 48 kHz, bins are 46.875 Hz wide and row 0 spans about 30 to 40 Hz, which
    // gives {1, 2}.
    hi = hi > lo ? std::min(hi, nb) : lo + 1;
    out[i] = {lo, hi};
  }
  return out;
}

SpectrogramGrid render_stft(std::span<const float> x, float rate, const SpectrogramOptions& o) {
  const std::size_t n = fft_length(o);
  SpectrogramGrid grid;
  grid.width = side(o.width);
  grid.height = side(o.height);
  const std::size_t w = grid.width, h = grid.height;
  grid.levels.assign(w * h, 0.0f);

  const std::vector<float> window = audio_node::periodic_hann_window(n);
  const std::size_t nb = n / 2 + 1;
  const float bin_hz = rate / static_cast<float>(n);
  const auto rows = frequency_row_bins(effective_range(o, rate), grid.height, bin_hz, nb,
                                       o.log_frequency ? FrequencyScale::log : FrequencyScale::mel);
  const std::size_t total = x.size();
  // Input shorter than one block gives span 0, so each column starts at sample 0 and shows the
  // same zero-padded block.
  const std::size_t span = total >= n ? total - n : 0;

  audio_node::ForwardFft plan(n);
  // Cells hold the band's largest power |X|² until the end: the square root and the logarithm
  // are taken once per cell that shows, not once per bin.
  std::vector<float> power(nb);
  // Columns are filled one at a time: keep them contiguous and lay the grid out row-major once.
  std::vector<float> column_major(w * h, 0.0f);
  float loudest = 0.0f;
  for (std::size_t k = 0; k < w; ++k) {
    // floor(k × span / (W − 1)) without the product overflowing.
    const std::size_t start = w > 1 ? span / (w - 1) * k + span % (w - 1) * k / (w - 1) : 0;
    const std::span<float> in = plan.input();
    // Samples past the end read 0; the two parts are separate loops so each vectorises.
    const std::size_t present = start < total ? std::min(in.size(), total - start) : 0;
    for (std::size_t i = 0; i < present; ++i) in[i] = x[start + i] * window[i];
    std::fill(in.begin() + static_cast<std::ptrdiff_t>(present), in.end(), 0.0f);
    if (!plan.run()) continue;  // the column stays at level 0
    const auto bins = plan.output();
    for (std::size_t b = 0; b < nb; ++b) power[b] = bins[b].real() * bins[b].real() + bins[b].imag() * bins[b].imag();
    for (std::size_t r = 0; r < h; ++r) {
      float cell = 0.0f;
      for (std::size_t b = rows[r].first; b < rows[r].second && b < nb; ++b) {
        if (power[b] > cell) cell = power[b];  // NaN is passed over
      }
      column_major[k * h + r] = cell;
      loudest = std::max(loudest, cell);
    }
  }
  // The lower bound keeps silence from dividing by zero; its cells then fall under the floor and
  // read 0.
  const float g = std::max(std::sqrt(loudest), 1e-9f);
  const float f = std::min(o.floor_db, -1.0f);
  // A cell at or under the floor reads 0 without its logarithm.
  const float floor_power = std::pow(g * std::pow(10.0f, f / 20.0f), 2.0f);
  for (std::size_t k = 0; k < w; ++k) {
    for (std::size_t r = 0; r < h; ++r) {
      const float cell = column_major[k * h + r];
      // The loudest cell maps to 1 and the floor to 0, linear in dB: with a floor of -80, a cell
      // at a hundredth of the loudest amplitude is at -40 dB and gives 0.5.
      grid.levels[r * w + k] =
          cell > floor_power
              ? std::clamp((20.0f * std::log10(std::max(std::sqrt(cell) * (1.0f / g), 1e-9f)) - f) / -f, 0.0f, 1.0f)
              : 0.0f;
    }
  }
  return grid;
}

std::vector<std::uint8_t> encode_spectrogram_png(const SpectrogramGrid& grid, bool grayscale) {
  const std::size_t w = grid.width, h = grid.height;
  std::vector<std::uint8_t> rgb(w * h * 3);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      // Grid row 0 is the lowest band but image row 0 is the top, so the rows are flipped. A grid
      // with too few levels reads 0 for the missing cells.
      const std::size_t cell = (h - 1 - y) * w + x;
      const float v = std::clamp(cell < grid.levels.size() ? grid.levels[cell] : 0.0f, 0.0f, 1.0f);
      std::uint8_t* px = &rgb[(y * w + x) * 3];
      if (grayscale) {
        px[0] = px[1] = px[2] = channel(v * 255.0f);
      } else {
        const float s = v * 15.0f;
        // Capped at 14 so that v = 1 lands on the last stop with t = 1 instead of reading past the
        // ramp. For v = 0.5, s is 7.5, and the pixel is halfway between stops 7 and 8: 168, 50,
        // 125.
        const std::size_t j = std::min<std::size_t>(static_cast<std::size_t>(std::floor(s)), 14);
        const float t = s - static_cast<float>(j);
        for (int c = 0; c < 3; ++c) {
          const float a = kRamp[j][c], b = kRamp[j + 1][c];
          px[c] = channel(a + (b - a) * t);
        }
      }
    }
  }
  auto png = wavetable::encode_png_rgb8(rgb, grid.width, grid.height);
  // The raster is built to its stated size, so the encoder has nothing to refuse.
  return png ? std::move(*png) : std::vector<std::uint8_t>{};
}

std::string render_spectrogram_png(std::span<const float> samples, float rate, const SpectrogramOptions& o) {
  return json::base64_encode(encode_spectrogram_png(render_stft(samples, rate, o), o.grayscale));
}

std::string spectrogram_caption(const SpectrogramOptions& o, float rate, std::size_t num_samples) {
  const FrequencyRange range = effective_range(o, rate);
  // The lower bound on the rate avoids a division by zero.
  const float seconds = static_cast<float>(num_samples) / std::max(rate, 1.0f);
  return fmt::format(
      "spectrogram axes — x: time 0.00–{:.2f} s (left→right); y: frequency, {} scale, {:.0f} Hz (bottom) → {:.0f} Hz "
      "(top); colour: dB relative to the loudest cell, {:.0f} dB = black (brighter = louder).",
      seconds, o.log_frequency ? "log" : "mel", range.lo_hz, range.hi_hz, o.floor_db);
}

}  // namespace kivel::spectrogram
