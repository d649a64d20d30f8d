#pragma once
// Spectrogram images of mono audio for a vision model: a short-time transform over evenly
// spread columns, rows on a mel or log frequency scale, levels relative to the loudest cell,
// drawn as an 8-bit RGB PNG (high frequencies at the top) and returned as base64 text with a
// caption that names the axes. Never fails.
//
// Threads: the calling tool's thread; each call makes and drops its own transform plan.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kivel::spectrogram {

// Largest transform and image side accepted; larger values are clamped to them.
inline constexpr std::uint64_t kMaxFftSize = 65536;
inline constexpr std::uint32_t kMaxSide = 4096;

struct SpectrogramOptions {
  std::uint64_t fft_size = 1024;  // below 17 gives 16
  std::uint32_t width = 512;      // 0 counts as 1
  std::uint32_t height = 256;     // 0 counts as 1
  float floor_db = -80.0f;        // above -1 acts as -1
  float min_hz = 30.0f;
  float max_hz = 0.0f;            // 0 or less: Nyquist
  bool log_frequency = false;     // false: mel scale
  bool grayscale = false;
};

struct SpectrogramGrid {
  std::vector<float> levels;  // height × width, row-major, row 0 the lowest band
  std::uint32_t width = 1;
  std::uint32_t height = 1;
};

enum class FrequencyScale : std::uint8_t { mel, log };

struct FrequencyRange {
  float lo_hz = 0.0f;
  float hi_hz = 0.0f;
};
FrequencyRange effective_range(const SpectrogramOptions& options, float sample_rate);

// One half-open bin range per row, row 0 the lowest.
std::vector<std::pair<std::size_t, std::size_t>> frequency_row_bins(FrequencyRange range, std::uint32_t rows,
                                                                    float bin_hz, std::size_t bins,
                                                                    FrequencyScale scale);

SpectrogramGrid render_stft(std::span<const float> samples, float sample_rate, const SpectrogramOptions& options);
std::vector<std::uint8_t> encode_spectrogram_png(const SpectrogramGrid& grid, bool grayscale);
std::string render_spectrogram_png(std::span<const float> samples, float sample_rate,
                                   const SpectrogramOptions& options);
std::string spectrogram_caption(const SpectrogramOptions& options, float sample_rate, std::size_t num_samples);

}  // namespace kivel::spectrogram
