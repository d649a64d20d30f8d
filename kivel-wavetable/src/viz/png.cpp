// In-memory PNG encoding through libpng's simplified write API, which keeps
// its own error recovery inside libpng: no setjmp or longjmp crosses our code.

#include "kivel/wavetable/png.hpp"

#include <png.h>

#include <cstring>

#include <fmt/format.h>

namespace kivel::wavetable {

std::expected<std::vector<std::uint8_t>, PngEncodeError> encode_png_rgb8(std::span<const std::uint8_t> rgb,
                                                                         std::uint32_t width, std::uint32_t height) {
  // libpng's own limit on either side; it also keeps the row stride and the
  // buffer size far from overflow.
  constexpr std::uint32_t kMaxSide = PNG_USER_WIDTH_MAX;
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) {
    return std::unexpected(PngEncodeError{fmt::format("raster of {} x {} pixels", width, height)});
  }
  const std::uint64_t expected_bytes = std::uint64_t{width} * height * 3;
  if (rgb.size() != expected_bytes) {
    return std::unexpected(
        PngEncodeError{fmt::format("{} bytes for a {} x {} RGB raster of {} bytes", rgb.size(), width, height,
                                   expected_bytes)});
  }

  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;

  // One pass into a buffer of the encoder's own upper bound, then trimmed.
  std::vector<std::uint8_t> out(PNG_IMAGE_PNG_SIZE_MAX(image));
  png_alloc_size_t size = out.size();
  const auto stride = static_cast<png_int_32>(width * 3);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, rgb.data(), stride, nullptr) == 0) {
    std::string reason = image.message;
    png_image_free(&image);
    return std::unexpected(PngEncodeError{reason.empty() ? std::string("libpng reported no reason") : reason});
  }
  out.resize(size);
  return out;
}

}  // namespace kivel::wavetable
