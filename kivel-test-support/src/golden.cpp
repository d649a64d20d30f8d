// Golden-image comparison through libpng's simplified API (its error recovery stays inside
// libpng: no setjmp crosses our code).
#include "kivel/test_support/golden.hpp"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>
#include <system_error>

namespace kivel::test_support {
namespace {

// Goldens are small; anything larger is a broken file or a runaway grab.
constexpr std::uint32_t kMaxSide = 8192;

std::expected<RgbaImage, std::string> finish_read(png_image& image) {
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return std::unexpected(fmt::format("PNG of {} x {} is outside 1..{}", image.width, image.height, kMaxSide));
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("libpng: " + message);
  }
  return out;
}

png_image fresh_image() {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  return image;
}

}  // namespace

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> bytes) {
  png_image image = fresh_image();
  if (png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) == 0) {
    return std::unexpected(std::string("libpng: ") + image.message);
  }
  return finish_read(image);
}

std::expected<RgbaImage, std::string> read_png(const std::filesystem::path& path) {
  png_image image = fresh_image();
  if (png_image_begin_read_from_file(&image, path.c_str()) == 0) {
    return std::unexpected(fmt::format("{}: {}", path.string(), image.message));
  }
  return finish_read(image);
}

std::expected<void, std::string> write_png(const std::filesystem::path& path, const RgbaImage& rgba) {
  if (rgba.rgba.size() != static_cast<std::size_t>(rgba.width) * rgba.height * 4 || rgba.width == 0 ||
      rgba.height == 0) {
    return std::unexpected(fmt::format("{} x {} image with {} bytes", rgba.width, rgba.height, rgba.rgba.size()));
  }
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  png_image image = fresh_image();
  image.width = rgba.width;
  image.height = rgba.height;
  image.format = PNG_FORMAT_RGBA;
  if (png_image_write_to_file(&image, path.c_str(), 0, rgba.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected(fmt::format("{}: {}", path.string(), message));
  }
  return {};
}

RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  RgbaImage out;
  if (x >= image.width || y >= image.height) return out;
  out.width = std::min(width, image.width - x);
  out.height = std::min(height, image.height - y);
  out.rgba.reserve(static_cast<std::size_t>(out.width) * out.height * 4);
  for (std::uint32_t row = 0; row < out.height; ++row) {
    const auto begin = image.rgba.begin() + static_cast<std::ptrdiff_t>(((y + row) * std::size_t{image.width} + x) * 4);
    out.rgba.insert(out.rgba.end(), begin, begin + static_cast<std::ptrdiff_t>(out.width) * 4);
  }
  return out;
}

std::expected<RgbaImage, std::string> grab_x11_window(unsigned long window) {
  if (std::getenv("DISPLAY") == nullptr) return std::unexpected(std::string("no X display"));
  // The id is a number we format ourselves; nothing outside the test reaches the command.
  const std::string command = fmt::format("xwd -silent -id {} | convert xwd:- png:-", window);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::unexpected("cannot run: " + command);
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  std::size_t n = 0;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) bytes.insert(bytes.end(), buf, buf + n);
  const int status = ::pclose(pipe);
  if (status != 0 || bytes.empty()) {
    return std::unexpected(fmt::format("{} gave status {} and {} bytes", command, status, bytes.size()));
  }
  return decode_png(bytes);
}

bool updating_goldens() {
  const char* v = std::getenv("KIVEL_UPDATE_GOLDEN");
  return v != nullptr && std::string_view(v) == "1";
}

::testing::AssertionResult compare_with_golden(const RgbaImage& actual, const GoldenFiles& files,
                                               GoldenTolerance tolerance, bool update) {
  const std::string stem = files.golden.stem().string();
  if (update) {
    if (auto written = write_png(files.golden, actual); !written) {
      return ::testing::AssertionFailure() << "cannot write golden: " << written.error();
    }
    std::fprintf(stderr, "golden written: %s\n", files.golden.c_str());
    return ::testing::AssertionSuccess();
  }
  const std::filesystem::path actual_path = files.out_dir / (stem + ".actual.png");
  const std::filesystem::path diff_path = files.out_dir / (stem + ".diff.png");
  const auto keep_actual = [&] {
    auto written = write_png(actual_path, actual);
    return written ? "actual: " + actual_path.string() : "cannot write the actual image: " + written.error();
  };
  auto golden = read_png(files.golden);
  if (!golden) {
    return ::testing::AssertionFailure() << "golden " << stem << " unreadable (" << golden.error() << "); "
                                         << keep_actual() << "; KIVEL_UPDATE_GOLDEN=1 writes it";
  }
  if (golden->width != actual.width || golden->height != actual.height) {
    return ::testing::AssertionFailure() << "golden " << stem << " is " << golden->width << " x " << golden->height
                                         << ", the image " << actual.width << " x " << actual.height << "; "
                                         << keep_actual();
  }
  const std::size_t pixels = static_cast<std::size_t>(actual.width) * actual.height;
  if (actual.rgba.size() != pixels * 4) {
    return ::testing::AssertionFailure() << "image of " << actual.width << " x " << actual.height << " holds "
                                         << actual.rgba.size() << " bytes";
  }
  RgbaImage diff{actual.width, actual.height, std::vector<std::uint8_t>(pixels * 4)};
  std::size_t differing = 0;
  int worst = 0;
  std::size_t worst_at = 0;
  for (std::size_t p = 0; p < pixels; ++p) {
    int d = 0;
    for (std::size_t c = 0; c < 4; ++c) {
      d = std::max(d, std::abs(int{actual.rgba[p * 4 + c]} - int{golden->rgba[p * 4 + c]}));
    }
    if (d > worst) {
      worst = d;
      worst_at = p;
    }
    std::uint8_t* out = &diff.rgba[p * 4];
    if (d > tolerance.channel) {
      ++differing;
      out[0] = 255;
      out[1] = out[2] = 0;
    } else {
      // A faded grey copy, so the red marks show where they are.
      const int luma = (actual.rgba[p * 4] * 3 + actual.rgba[p * 4 + 1] * 6 + actual.rgba[p * 4 + 2]) / 10;
      out[0] = out[1] = out[2] = static_cast<std::uint8_t>(192 + luma / 4);
    }
    out[3] = 255;
  }
  const double fraction = static_cast<double>(differing) / static_cast<double>(pixels);
  if (fraction <= tolerance.differing_fraction) return ::testing::AssertionSuccess();
  auto written = write_png(diff_path, diff);
  return ::testing::AssertionFailure()
         << "golden " << stem << ": " << differing << " of " << pixels << " pixels differ by more than "
         << tolerance.channel << " (allowed fraction " << tolerance.differing_fraction << "); largest " << worst
         << " at (" << worst_at % actual.width << ", " << worst_at / actual.width << "); " << keep_actual()
         << "; diff: " << (written ? diff_path.string() : written.error())
         << "; KIVEL_UPDATE_GOLDEN=1 accepts the new image";
}

}  // namespace kivel::test_support
