#pragma once
// The one in-memory PNG encoder: 8-bit RGB rasters (wavetable previews,
// spectrograms) to PNG file bytes through libpng's simplified write API.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace kivel::wavetable {

// The encoder refused a raster. With a buffer of the stated size this is an
// internal fault, never a fault of the caller's data.
struct PngEncodeError {
  std::string detail;  // libpng's reason, or the size mismatch; for logs

  std::string message() const { return "in-memory PNG encode of a valid RGB buffer cannot fail"; }
  bool operator==(const PngEncodeError&) const = default;
};

// rgb holds height rows of width pixels, three bytes each, top row first.
// Fails when a side is 0 or above libpng's limit, or the buffer size differs.
std::expected<std::vector<std::uint8_t>, PngEncodeError> encode_png_rgb8(std::span<const std::uint8_t> rgb,
                                                                         std::uint32_t width, std::uint32_t height);

}  // namespace kivel::wavetable
