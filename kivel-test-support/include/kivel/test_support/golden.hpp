#pragma once
// Golden-image checks for the editor tests: an RGBA image compared with a committed PNG by
// tolerance, never by bytes.
//
// Use:
//   CMake:  kivel_golden_test(<test target>)   (after kivel_test; links libpng, sets the folders)
//   Goldens: <component>/tests/golden/<name>.png, committed; keep them small (a crop, a small window).
//   Test:   EXPECT_TRUE(kivel::test_support::matches_golden(image, "card"));
//           `image` is anything with width, height and rgba (top row first), such as
//           kivel::gui::Image from OffscreenRenderer::render, or grab_x11_window(id) for a real
//           window under the suite's Xvfb (xwd -id, then ImageMagick's convert to PNG).
//   Failure: the message names <build dir>/golden-out/<name>.actual.png and <name>.diff.png
//           (differing pixels red over a faded copy of the actual image).
//   Refresh: KIVEL_UPDATE_GOLDEN=1 ctest -R <test> writes the goldens instead of comparing; render
//           twice and check the pixels are identical before committing one (llvmpipe is
//           deterministic, so tolerance only has to absorb antialiasing noise).
//   Second rasteriser: CTest runs the binary's tests named *Golden* again under softpipe
//           (<test>_softpipe); the two differ only where an edge passes through a pixel centre.

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivel::test_support {

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // top row first
};

// A pixel may differ by `channel` in each of R, G, B and A; at most `differing_fraction` of the
// pixels may differ by more.
struct GoldenTolerance {
  int channel = 2;
  double differing_fraction = 0.002;
};

[[nodiscard]] std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes);
[[nodiscard]] std::expected<RgbaImage, std::string> read_png(const std::filesystem::path& path);
[[nodiscard]] std::expected<void, std::string> write_png(const std::filesystem::path& path, const RgbaImage& image);

// The rectangle of `image` at (x, y), cut to the image.
[[nodiscard]] RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width,
                             std::uint32_t height);

// The window's pixels as the X server holds them (the suite's DISPLAY): `xwd -id` piped into
// ImageMagick's `convert xwd:- png:-`. Covered parts of a window read back as what covers them.
[[nodiscard]] std::expected<RgbaImage, std::string> grab_x11_window(unsigned long window);

struct GoldenFiles {
  std::filesystem::path golden;  // the committed PNG
  std::filesystem::path out_dir;  // where the actual and diff images go on failure
};

// The comparison itself, with explicit files; `update` writes the golden and passes.
[[nodiscard]] ::testing::AssertionResult compare_with_golden(const RgbaImage& actual, const GoldenFiles& files,
                                                             GoldenTolerance tolerance, bool update);

// True when KIVEL_UPDATE_GOLDEN is set to 1.
[[nodiscard]] bool updating_goldens();

template <class Image>
RgbaImage as_rgba_image(const Image& image) {
  return {static_cast<std::uint32_t>(image.width), static_cast<std::uint32_t>(image.height),
          std::vector<std::uint8_t>(image.rgba.begin(), image.rgba.end())};
}

#if defined(KIVEL_GOLDEN_DIR) && defined(KIVEL_GOLDEN_OUT)
// `name` without ".png", under this component's tests/golden/.
template <class Image>
::testing::AssertionResult matches_golden(const Image& image, std::string_view name, GoldenTolerance tolerance = {}) {
  const std::string file = std::string(name) + ".png";
  return compare_with_golden(as_rgba_image(image),
                             GoldenFiles{std::filesystem::path(KIVEL_GOLDEN_DIR) / file, KIVEL_GOLDEN_OUT}, tolerance,
                             updating_goldens());
}
#endif

}  // namespace kivel::test_support
