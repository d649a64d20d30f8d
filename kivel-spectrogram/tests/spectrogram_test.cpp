#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kivel/json/base64.hpp"
#include "kivel/spectrogram/spectrogram.hpp"
#include "run_command.hpp"

namespace {

using namespace kivel::spectrogram;

// The rate is fixed at 48000, so hz is true only if the caller renders at 48000.0f. Taking the
// phase from the index, in double, keeps rounding from building up over long signals.
std::vector<float> sine(float hz, std::size_t n, float amp = 0.5f) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = amp * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 48000.0));
  return s;
}

std::string run(const std::string& cmd) { return kivel::audio_probe::testing::run_command(cmd); }

// Writes the base64 PNG to a file and returns its path.
std::string png_file(const std::string& b64, const std::string& name) {
  const auto bytes = kivel::json::base64_decode(b64);
  // The process id keeps test runs going on at the same time from overwriting each other's images.
  const auto path = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(getpid()) + ".png");
  // The temporary stream closes at the end of this statement, so the file is complete before
  // another program opens it.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return path.string();
}

TEST(Spectrogram, SilenceIsTheRampsBottomAndPeersReadIt) {
  const SpectrogramOptions o;
  const SpectrogramGrid g = render_stft(std::vector<float>(4800, 0.0f), 48000.0f, o);
  EXPECT_EQ(g.width, 512u);
  EXPECT_EQ(g.height, 256u);
  EXPECT_TRUE(std::all_of(g.levels.begin(), g.levels.end(), [](float v) { return v == 0.0f; }));
  // The image comes from an empty signal, the grid above from 4800 zeros; both must count as
  // silence.
  const std::string path = png_file(render_spectrogram_png({}, 48000.0f, o), "silence");
  EXPECT_NE(run("pngcheck " + path + " 2>&1").find("OK"), std::string::npos);
  // getextrema gives one (min, max) pair per channel, so equal pairs prove that every pixel is (0,
  // 0, 4).
  EXPECT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + path +
                "'); print(im.size, im.mode, im.getextrema())\" 2>&1"),
            "(512, 256) RGB ((0, 0), (0, 0), (4, 4))\n");
  SpectrogramOptions gray = o;
  gray.grayscale = true;
  const std::string gpath = png_file(render_spectrogram_png({}, 48000.0f, gray), "gray");
  EXPECT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; print(Image.open('" + gpath +
                "').getextrema())\" 2>&1"),
            "((0, 0), (0, 0), (0, 0))\n");
  std::filesystem::remove(path);
  std::filesystem::remove(gpath);
}

TEST(Spectrogram, AHighSineLightsTheTopRows) {
  const SpectrogramOptions o;
  const SpectrogramGrid g = render_stft(sine(18000.0f, 48000), 48000.0f, o);
  const auto top = std::max_element(g.levels.begin(), g.levels.end());
  // Levels are relative to the loudest cell, so a sine of amplitude 0.5 still peaks at exactly 1.
  EXPECT_EQ(*top, 1.0f);
  const std::size_t row = static_cast<std::size_t>(top - g.levels.begin()) / g.width;
  // On a linear axis 18 kHz out of 24 kHz would fall near row 192, so this also shows that the
  // default axis is not linear.
  EXPECT_GT(row, 230u);
  // The bottom rows hold nothing within 80 dB of the sine.
  for (std::size_t r = 0; r < 100; ++r) EXPECT_EQ(g.levels[r * g.width + 200], 0.0f) << r;
  // In the image the sine's row is near the top and shows the ramp's brightest stop.
  const std::string path = png_file(render_spectrogram_png(sine(18000.0f, 48000), 48000.0f, o), "high");
  const std::string y = std::to_string(255 - row);
  EXPECT_EQ(run("/usr/bin/python3 -c \"from PIL import Image; im=Image.open('" + path + "'); print(im.getpixel((200," +
                y + ")), im.getpixel((200,255)))\" 2>&1"),
            "(252, 253, 191) (0, 0, 4)\n");
  std::filesystem::remove(path);
}

TEST(Spectrogram, ColumnsTransformSizesAndRows) {
  SpectrogramOptions o;
  o.width = 8;
  o.height = 16;
  // Fewer samples than the transform: every column starts at 0 and all are equal.
  const SpectrogramGrid g = render_stft(sine(1000.0f, 500), 48000.0f, o);
  for (std::size_t r = 0; r < g.height; ++r) {
    for (std::size_t k = 1; k < g.width; ++k) EXPECT_EQ(g.levels[r * g.width + k], g.levels[r * g.width]);
  }
  // Transform sizes up to 16 all give 16; zero sides count as one.
  SpectrogramOptions a = o, b = o;
  a.fft_size = 0;
  b.fft_size = 16;
  EXPECT_EQ(render_stft(sine(3000.0f, 4800), 48000.0f, a).levels, render_stft(sine(3000.0f, 4800), 48000.0f, b).levels);
  SpectrogramOptions one = o;
  one.width = 0;
  one.height = 0;
  const SpectrogramGrid single = render_stft(sine(3000.0f, 4800), 48000.0f, one);
  EXPECT_EQ(single.width, 1u);
  // A lone cell is its own loudest cell, hence level 1.
  EXPECT_EQ(single.levels, std::vector<float>{1.0f});

  // At 48 kHz with the callers' options the six lowest mel rows show bin 1 alone.
  const SpectrogramOptions callers;
  // These are the numbers of a 1024-point transform: 48000 / 1024 = 46.875 Hz per bin, and 1024 /
  // 2 + 1 = 513 bins.
  const auto rows = frequency_row_bins(effective_range(callers, 48000.0f), 256, 46.875f, 513, FrequencyScale::mel);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rows[i], (std::pair<std::size_t, std::size_t>{1, 2})) << i;
  EXPECT_NE(rows[6], (std::pair<std::size_t, std::size_t>{1, 2}));
  // The second number of a pair is exclusive, so the top row reaches bin 512, which is 24000 Hz.
  EXPECT_EQ(rows.back().second, 513u);

  SpectrogramOptions range;
  range.max_hz = 96000.0f;
  range.min_hz = 30000.0f;
  const FrequencyRange fr = effective_range(range, 48000.0f);
  // The upper limit is cut to half the sample rate. The asked 30000 Hz minimum would then lie
  // above it, so it is pulled just below, to about 23976 Hz, and the range keeps some width.
  EXPECT_EQ(fr.hi_hz, 24000.0f);
  EXPECT_EQ(fr.lo_hz, 0.999f * 24000.0f);
}

TEST(Spectrogram, Caption) {
  // 96000 samples at 48 kHz make the 2.00 s in the text.
  EXPECT_EQ(spectrogram_caption(SpectrogramOptions{}, 48000.0f, 96000),
            "spectrogram axes — x: time 0.00–2.00 s (left→right); y: frequency, mel scale, 30 Hz (bottom) → 24000 Hz "
            "(top); colour: dB relative to the loudest cell, -80 dB = black (brighter = louder).");
  SpectrogramOptions log;
  log.log_frequency = true;
  log.floor_db = 5.0f;
  EXPECT_NE(spectrogram_caption(log, 0.0f, 3).find("log scale, 1 Hz (bottom) → 1 Hz (top); colour: dB relative to "
                                                    "the loudest cell, 5 dB"),
            std::string::npos);
}

}  // namespace
