/*
 * Checks the wavetable preview picture and the RGB PNG encoder by decoding the produced bytes and
 * comparing single pixels. The picture tests go through preview(), which renders a PNG, passes the
 * bytes to decode() and returns an Image to compare with the palette colours below. decode() also
 * stores the bytes in the folder from png_dir(), which is emptied on first use and then shared by
 * the rest of the run. Expected positions follow a fixed layout: bands 80 pixels high, with a
 * trace pane on the left and a bar pane on the right.
 */
#include <png.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kivel/wavetable/analysis.hpp"
#include "kivel/wavetable/preview.hpp"

namespace kivel::wavetable {
namespace {

using Rgb = std::array<std::uint8_t, 3>;
// Pixels are compared by exact equality, so a colour changed in the renderer has to change here as
// well.
constexpr Rgb kBackground{28, 26, 22};
constexpr Rgb kGuide{46, 43, 37};
constexpr Rgb kTrace{111, 212, 192};
constexpr Rgb kBar{143, 155, 196};

// Tightly packed RGB raster, rows from top to bottom, three bytes per pixel and no padding between
// rows. It stays 0 x 0 when decoding fails early.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;

  Rgb at(int x, int y) const {
    // The pixel must lie inside the raster. In a 536-wide image pixel (100, 44) starts at byte (44
    // * 536 + 100) * 3 = 71052.
    const std::size_t i = (static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x)) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
  // Rows y0 .. y1 of column x painted in colour c.
  int count_in_column(int x, int y0, int y1, const Rgb& c) const {
    // Both ends count, so a whole band is y0 = 80, y1 = 159 and can give at most 80.
    int n = 0;
    for (int y = y0; y <= y1; ++y) n += at(x, y) == c ? 1 : 0;
    return n;
  }
};

// Clears the folder that the pngcheck test reads, once per run.
const std::filesystem::path& png_dir() {
  // The static initialiser runs on the first call only, so files written by earlier tests of the
  // same run survive later calls. The whole folder is deleted, so it must hold nothing but these
  // previews.
  static const std::filesystem::path dir = [] {
    std::filesystem::path d = KIVEL_PREVIEW_PNG_DIR;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
  }();
  return dir;
}

// Checks the header bytes, keeps the file for pngcheck and decodes it with libpng.
Image decode(const std::vector<std::uint8_t>& png, const std::string& name) {
  Image img;
  // The signature takes 8 bytes and the IHDR chunk 25 (length 4, type 4, data 13, checksum 4),
  // which makes 33. EXPECT is used because ASSERT cannot return from a function with a result,
  // hence the explicit return before the fixed offsets are read.
  EXPECT_GE(png.size(), 33u);
  if (png.size() < 33) return img;
  EXPECT_EQ(std::memcmp(png.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(std::memcmp(png.data() + 12, "IHDR", 4), 0);
  const auto be32 = [&](std::size_t at) {
    // PNG stores integers with the high byte first. Widening to 32 bits before the shift keeps a
    // top byte of 128 or more out of the sign bit of int.
    return std::uint32_t{png[at]} << 24 | std::uint32_t{png[at + 1]} << 16 | std::uint32_t{png[at + 2]} << 8 | png[at + 3];
  };
  EXPECT_EQ(png[24], 8) << "bit depth";
  EXPECT_EQ(png[25], 2) << "colour type RGB";
  const std::uint32_t w = be32(16);
  const std::uint32_t h = be32(20);
  // Written before libpng sees the data, so an image that libpng rejects is still on disk. The
  // temporary stream closes at the end of this statement. The same name and size overwrite the
  // earlier file: the level cases all end up in level_536x168.png.
  std::ofstream(png_dir() / (name + "_" + std::to_string(w) + "x" + std::to_string(h) + ".png"), std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));

  png_image image;
  // libpng's simplified API needs a zeroed struct with the version set before the first call.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, png.data(), png.size()) == 0) {
    ADD_FAILURE() << image.message;
    return img;
  }
  // The format asks for the output layout and has to be set before PNG_IMAGE_SIZE, which computes
  // the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  img.width = image.width;
  img.height = image.height;
  img.rgb.resize(PNG_IMAGE_SIZE(image));
  // Row stride 0 means packed rows, which is the layout Image::at() indexes.
  if (png_image_finish_read(&image, nullptr, img.rgb.data(), 0, nullptr) == 0) ADD_FAILURE() << image.message;
  EXPECT_EQ(img.width, w);
  EXPECT_EQ(img.height, h);
  return img;
}

// A failed render marks the test as failed and yields an empty Image, so callers can still compare
// the size.
Image preview(const std::vector<FrameAnalysis>& frames, const std::vector<std::vector<float>>& cycles,
              const std::string& name) {
  auto png = render_preview_png(frames, cycles);
  EXPECT_TRUE(png.has_value());
  return png ? decode(*png, name) : Image{};
}

FrameAnalysis with_harmonics(std::vector<float> h) {
  FrameAnalysis f;
  f.harmonics = std::move(h);
  return f;
}

TEST(WavetablePreview, SizeFollowsTheShorterListUpToSixteenRows) {
  struct Case {
    std::size_t frames, cycles, rows;
  };
  // The row count is the smaller list length, capped at 16: 3 frames with 2 cycles give 2 rows, 20
  // with 20 give 16. With no rows the picture keeps the height of one band, 1 * 80 + 8 = 88.
  for (const Case c : {Case{0, 3, 0}, Case{3, 0, 0}, Case{5, 5, 5}, Case{3, 2, 2}, Case{20, 20, 16}}) {
    const std::vector<FrameAnalysis> frames(c.frames);
    const std::vector<std::vector<float>> cycles(c.cycles);  // empty: no trace over the centre line
    const std::string name = "rows_" + std::to_string(c.frames) + "_" + std::to_string(c.cycles);
    const Image img = preview(frames, cycles, name);
    EXPECT_EQ(img.width, 536u) << name;
    EXPECT_EQ(img.height, std::max<std::size_t>(c.rows, 1) * 80 + 8) << name;
    // Each drawn row has its centre line; nothing is drawn past the last row.
    int lines = 0;
    // Column 100 lies in the trace pane and no trace covers the guide there, so each drawn band
    // adds exactly one guide pixel.
    for (std::uint32_t y = 0; y < img.height; ++y) lines += img.at(100, static_cast<int>(y)) == kGuide ? 1 : 0;
    EXPECT_EQ(lines, static_cast<int>(c.rows)) << name;
  }
}

TEST(WavetablePreview, NoRowsIsBackgroundOnly) {
  const Image img = preview({}, {{0.5f, -0.5f}}, "background");
  // Asserted first because the loops below index the raster up to pixel (535, 87).
  ASSERT_EQ(img.rgb.size(), 536u * 88u * 3u);
  for (int y = 0; y < 88; ++y) {
    for (int x = 0; x < 536; ++x) ASSERT_EQ(img.at(x, y), kBackground) << x << "," << y;
  }
}

TEST(WavetablePreview, TraceRowsOfLevelCycles) {
  // Band 1 (pixels 80 .. 159) so the band offset counts; constant levels draw one flat trace row.
  struct Case {
    float level;
    int row;  // within the band
  };
  // Level 0 sits on row 44. Level 1 lands 29 rows above it but level -1 only 28 below, an
  // asymmetry that the table fixes. Levels far outside the range stop at rows 10 and 78 inside the
  // band, and NaN is drawn as 0.
  for (const Case c : {Case{0.0f, 44}, Case{0.5f, 29}, Case{1.0f, 15}, Case{-1.0f, 72}, Case{5.0f, 10},
                       Case{-5.0f, 78}, Case{std::nanf(""), 44}}) {
    const std::vector<FrameAnalysis> frames(2);
    const std::vector<std::vector<float>> cycles{{}, std::vector<float>(2048, c.level)};
    const Image img = preview(frames, cycles, "level");
    // The trace pane is 256 columns wide, 8 to 263, and the columns on both sides of it must stay
    // background.
    for (int x = 8; x <= 263; ++x) {
      ASSERT_EQ(img.count_in_column(x, 80, 159, kTrace), 1) << c.level << " x " << x;
      ASSERT_EQ(img.at(x, 80 + c.row), kTrace) << c.level << " x " << x;
    }
    EXPECT_EQ(img.at(7, 80 + c.row), kBackground);
    EXPECT_EQ(img.at(264, 80 + c.row), kBackground);
    // The empty cycle of band 0 leaves only its centre line.
    for (int x = 8; x <= 263; ++x) ASSERT_EQ(img.count_in_column(x, 0, 79, kTrace), 0);
    // A trace on row 44 paints over the centre line, so the guide is looked for only when the
    // trace is elsewhere.
    if (c.row != 44) {
      EXPECT_EQ(img.at(100, 80 + 44), kGuide) << c.level;
    }
  }
}

TEST(WavetablePreview, SquareEdgesAreVerticalRuns) {
  // 512 samples, +1 for the first half: column i reads sample 2i.
  std::vector<float> square(512, -1.0f);
  std::fill(square.begin(), square.begin() + 256, 1.0f);
  const Image img = preview({FrameAnalysis{}}, {square}, "square");
  EXPECT_EQ(img.count_in_column(8, 0, 79, kTrace), 1);  // column 0 does not join the last one
  EXPECT_EQ(img.at(8, 15), kTrace);
  // Column 127 reads sample 254, still +1. Column 128 reads sample 256, the first -1, and so
  // carries the join from row 15 down to row 72.
  EXPECT_EQ(img.count_in_column(8 + 127, 0, 79, kTrace), 1);
  // The falling edge paints 15 .. 72 in one column (the centre line under it too).
  EXPECT_EQ(img.count_in_column(8 + 128, 0, 79, kTrace), 72 - 15 + 1);
  EXPECT_EQ(img.count_in_column(8 + 129, 0, 79, kTrace), 1);
  EXPECT_EQ(img.at(8 + 129, 72), kTrace);
  EXPECT_EQ(img.at(8 + 129, 44), kGuide);
}

TEST(WavetablePreview, BarsRiseFromTheBaselineByLevel) {
  // Partial amplitude and bar height above the baseline.
  const std::vector<std::pair<float, int>> bars{{1.0f, 68},   {0.5f, 59},  {0.0f, 0},   {0.001f, 0},
                                                {2.0f, 68},   {-1.0f, 0},  {std::nanf(""), 0}};
  std::vector<float> h;
  for (const auto& b : bars) h.push_back(b.first);
  const Image img = preview({FrameAnalysis{}, with_harmonics(h)}, {{}, {}}, "bars");
  for (std::size_t k = 0; k < 32; ++k) {
    // Bars are 6 pixels wide on a pitch of 8. The last one starts at 273 + 8 * 31 = 521 and ends
    // at 526, which leaves a single gap pixel before the pane ends at 527.
    const int left = 273 + 8 * static_cast<int>(k);
    const int height = k < bars.size() ? bars[k].second : 0;
    for (int x = left; x < left + 6; ++x) {
      if (height > 0) {
        // The bar also covers its baseline pixel, hence height + 1: amplitude 1 fills rows 91 to
        // 159, 69 pixels.
        EXPECT_EQ(img.count_in_column(x, 80, 159, kBar), height + 1) << k;
        EXPECT_EQ(img.at(x, 159 - height), kBar) << k;
      } else {
        EXPECT_EQ(img.count_in_column(x, 80, 159, kBar), 0) << k;
        EXPECT_EQ(img.at(x, 159), kGuide) << k;
      }
    }
    // The 2-pixel gaps keep the baseline and nothing above it.
    for (int x = left + 6; x < left + 8 && x <= 527; ++x) {
      EXPECT_EQ(img.at(x, 159), kGuide);
      EXPECT_EQ(img.count_in_column(x, 80, 158, kBackground), 79);
    }
  }
  // The baseline begins one pixel left of the first bar and spans 272 to 527.
  EXPECT_EQ(img.at(272, 159), kGuide);
  EXPECT_EQ(img.at(271, 159), kBackground);
  EXPECT_EQ(img.at(528, 159), kBackground);
  EXPECT_EQ(img.at(273, 79), kGuide);  // band 0 has no harmonics: baseline only
}

TEST(WavetablePreview, DrawsAnAnalysedSaw) {
  const Recipe saw{Base{Base::Saw{}}, {}, {}};
  auto table = analyze_table(saw, 2);
  ASSERT_TRUE(table.has_value());
  const Image img = preview(table->frames, table->cycles, "saw");
  EXPECT_EQ(img.height, 168u);
  // Partial n at 1/n: floor((1 + 20 log10(1/n) / 48) * 68) pixels.
  for (const auto& [n, height] : {std::pair{1, 68}, {2, 59}, {4, 50}, {8, 42}, {16, 33}, {32, 25}}) {
    EXPECT_EQ(img.count_in_column(273 + 8 * (n - 1), 0, 79, kBar), height + 1) << n;
  }
  // Every column painted; the jump from 0 at the start of the cycle to near
  // full scale is one run in column 1.
  for (int x = 8; x <= 263; ++x) ASSERT_GE(img.count_in_column(x, 0, 79, kTrace), 1) << x;
  EXPECT_EQ(img.count_in_column(8, 0, 79, kTrace), 1);
  EXPECT_EQ(img.at(8, 44), kTrace);
  EXPECT_GT(img.count_in_column(9, 0, 79, kTrace), 20);
}

TEST(WavetablePreview, Caption) {
  const std::string legend =
      "; per row: left = one cycle (centre line = zero — a trace sitting off it is DC), right = harmonic partials "
      "1..32 left to right as bars, dB scale floored 48 dB below the loudest partial";
  const std::string one = "1 row (static table — every morph position is identical)";
  // Zero rows share the wording of one row; the plural form with the morph range starts at two.
  EXPECT_EQ(preview_caption(0), one + legend);
  EXPECT_EQ(preview_caption(1), one + legend);
  EXPECT_EQ(preview_caption(2), "2 rows, morph position 0 (top) to 1 (bottom)" + legend);
  EXPECT_EQ(preview_caption(5), "5 rows, morph position 0 (top) to 1 (bottom)" + legend);
}

TEST(PngEncoder, RoundTripsAnRgbRaster) {
  std::vector<std::uint8_t> rgb;
  // The 18 values run from 0 to 238 without repeating, so swapped channels, pixels or rows would
  // show up in the comparison.
  for (int i = 0; i < 3 * 2 * 3; ++i) rgb.push_back(static_cast<std::uint8_t>(i * 14));
  auto png = encode_png_rgb8(rgb, 3, 2);
  ASSERT_TRUE(png.has_value());
  const Image img = decode(*png, "encoder");
  EXPECT_EQ(img.width, 3u);
  EXPECT_EQ(img.height, 2u);
  EXPECT_EQ(img.rgb, rgb);
}

TEST(PngEncoder, RefusesARasterOfTheWrongShape) {
  const std::vector<std::uint8_t> rgb(12, 0);
  // The buffer holds 12 bytes, which fits 2 x 2 pixels. 3 x 2 would need 18, a zero side needs
  // none, and 2000000 x 1 needs 6000000.
  for (const auto& [w, h] : {std::pair<std::uint32_t, std::uint32_t>{3, 2}, {0, 4}, {4, 0}, {2000000, 1}}) {
    auto png = encode_png_rgb8(rgb, w, h);
    ASSERT_FALSE(png.has_value()) << w << "x" << h;
    // The message is the same for each bad shape; the cause goes into detail, which must not be
    // empty.
    EXPECT_EQ(png.error().message(), "in-memory PNG encode of a valid RGB buffer cannot fail");
    EXPECT_FALSE(png.error().detail.empty());
  }
  // The same buffer passes with matching dimensions, so the refusals above come from the shape
  // alone.
  EXPECT_TRUE(encode_png_rgb8(rgb, 2, 2).has_value());
}

}  // namespace
}  // namespace kivel::wavetable
