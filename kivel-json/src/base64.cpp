/*
 * Converts between bytes and padded base64 text. Decoding makes two passes: the first checks every
 * character and the padding and counts the symbols, and the second builds the bytes with table
 * lookups that need no further check. Both directions rest on one alphabet, since the decode table
 * is computed from it at compile time. Decode failures come back as a Base64Error with a kind, and
 * with a byte and offset where the kind uses them.
 */
#include "kivel/json/base64.hpp"

#include "kivel/json/write.hpp"

namespace kivel::json {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Real symbol values run from 0 to 63, so this marker cannot collide with one.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr auto kDecode = [] {
  struct Table {
    std::uint8_t v[256];
  } t{};
  for (auto& x : t.v) x = kInvalid;
  for (std::uint8_t i = 0; i < 64; ++i) t.v[static_cast<unsigned char>(kAlphabet[i])] = i;
  return t;
}();

}  // namespace

std::string Base64Error::message() const {
  std::string s;
  switch (kind) {
    case Kind::invalid_symbol:
    case Kind::invalid_last_symbol:
      s = kind == Kind::invalid_symbol ? "Invalid symbol " : "Invalid last symbol ";
      append_u64(s, byte);
      s += ", offset ";
      append_u64(s, offset);
      s += ".";
      return s;
    case Kind::invalid_length:
      s = "Invalid input length: ";
      append_u64(s, offset);
      return s;
    case Kind::invalid_padding: return "Invalid padding";
  }
  // Reached only when kind holds none of the listed values.
  return "Invalid padding";
}

std::expected<std::vector<std::uint8_t>, Base64Error> base64_decode(std::string_view text) {
  using K = Base64Error::Kind;
  const std::size_t n = text.size();
  // Symbols end where the padding starts; padding may only fill the last one
  // or two places of a group, and nothing may follow it.
  std::size_t symbols = 0;
  std::size_t pad_start = n;
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<std::uint8_t>(text[i]);
    if (b == '=') {
      if (pad_start == n) {
        // A group needs at least two symbols before padding, as one symbol holds only 6 bits.
        // "A===" fails here with offset 1.
        if (i % 4 < 2) return std::unexpected(Base64Error{K::invalid_symbol, b, i});
        pad_start = i;
      }
      continue;
    }
    if (kDecode.v[b] == kInvalid) return std::unexpected(Base64Error{K::invalid_symbol, b, i});
    // The error points at the first '=', not at the symbol found after it: "QQ=A" reports '=' at
    // offset 2. A character outside the alphabet is caught one line earlier and reported at its
    // own place.
    if (pad_start != n) return std::unexpected(Base64Error{K::invalid_symbol, '=', pad_start});
    ++symbols;
  }
  // Five symbols, for example, leave one over, which cannot fill a byte. For this kind the offset
  // field carries the input length.
  if (symbols % 4 == 1) return std::unexpected(Base64Error{K::invalid_length, 0, n});
  const std::size_t padding = n - symbols;
  // Two symbols over need two '=', three need one, and a full group none. Padding is required, so
  // "QQ" is refused, and so is "QQ===".
  const std::size_t needed = (4 - symbols % 4) % 4;
  if (padding != needed) return std::unexpected(Base64Error{K::invalid_padding, 0, 0});

  std::vector<std::uint8_t> out;
  // The extra 2 covers the one or two bytes of a short last group.
  out.reserve(symbols / 4 * 3 + 2);
  std::size_t i = 0;
  for (; i + 4 <= symbols; i += 4) {
    const std::uint32_t v = (std::uint32_t{kDecode.v[static_cast<unsigned char>(text[i])]} << 18) |
                            (std::uint32_t{kDecode.v[static_cast<unsigned char>(text[i + 1])]} << 12) |
                            (std::uint32_t{kDecode.v[static_cast<unsigned char>(text[i + 2])]} << 6) |
                            std::uint32_t{kDecode.v[static_cast<unsigned char>(text[i + 3])]};
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
  }
  const std::size_t left = symbols - i;
  if (left > 0) {
    std::uint32_t v = 0;
    // Symbols take the same bit places as in a full group, so the bytes are cut out with the same
    // shifts below.
    for (std::size_t k = 0; k < left; ++k) v |= std::uint32_t{kDecode.v[static_cast<unsigned char>(text[i + k])]} << (18 - 6 * k);
    // The bits of the last symbol beyond the whole bytes must be zero.
    const std::uint32_t stray = left == 2 ? (v & 0x00FFFF) : (v & 0x0000FF);
    // "QQ==" gives 0x410000 and decodes to 0x41. "QR==" gives 0x411000, whose stray bit 0x1000 is
    // refused with 'R' at offset 1, so two texts cannot decode to the same bytes.
    if (stray != 0) {
      const std::size_t last = i + left - 1;
      return std::unexpected(Base64Error{K::invalid_last_symbol, static_cast<std::uint8_t>(text[last]), last});
    }
    out.push_back(static_cast<std::uint8_t>(v >> 16));
    if (left == 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
  }
  return out;
}

std::string base64_encode(std::span<const std::uint8_t> bytes) {
  std::string s;
  // Rounds up to whole groups: 4 bytes take 8 characters.
  s.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    s.push_back(kAlphabet[(v >> 18) & 63]);
    s.push_back(kAlphabet[(v >> 12) & 63]);
    s.push_back(kAlphabet[(v >> 6) & 63]);
    s.push_back(kAlphabet[v & 63]);
  }
  const std::size_t left = bytes.size() - i;
  if (left > 0) {
    // Absent bytes stay zero, which leaves the unused bits of the last symbol zero as
    // base64_decode demands. The byte 0x41 becomes "QQ==".
    std::uint32_t v = std::uint32_t{bytes[i]} << 16;
    if (left == 2) v |= std::uint32_t{bytes[i + 1]} << 8;
    s.push_back(kAlphabet[(v >> 18) & 63]);
    s.push_back(kAlphabet[(v >> 12) & 63]);
    s.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    s.push_back('=');
  }
  return s;
}

}  // namespace kivel::json
