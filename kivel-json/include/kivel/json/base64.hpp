#pragma once
// Strict base64 (RFC 4648 standard alphabet): canonical '=' padding required,
// no blanks or line breaks, no stray bits in the last symbol. The error texts
// reach the AI client unchanged:
//   "Invalid symbol {byte}, offset {offset}."       a byte outside the alphabet
//   "Invalid input length: {length}"                 one symbol alone in the last group
//   "Invalid last symbol {byte}, offset {offset}."  stray bits in the last symbol
//   "Invalid padding"                                 missing or surplus '='
// {byte} is the byte's value in decimal, {offset} its position from 0.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kivel::json {

struct Base64Error {
  enum class Kind : std::uint8_t { invalid_symbol, invalid_length, invalid_last_symbol, invalid_padding };
  Kind kind = Kind::invalid_padding;
  std::uint8_t byte = 0;
  std::size_t offset = 0;  // the offset of a symbol, or the input length
  [[nodiscard]] std::string message() const;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

[[nodiscard]] std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text);
[[nodiscard]] std::string base64_encode(std::span<const std::uint8_t> bytes);

}  // namespace kivel::json
