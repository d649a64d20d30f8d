/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding one character at a time,
 * first forwards and then backwards. The result is a view into the input, not a copy, so it must
 * not outlive those bytes. Bytes that do not decode stop the trimming and stay in the result.
 */
#include "kivel/wire/text.hpp"

#include <cstdint>
#include <optional>

namespace kivel::wire {
namespace {

bool is_white_space(char32_t c) {
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

struct Decoded {
    char32_t code;
    std::size_t length;
};

// The caller must pass i below s.size(), as the first byte is read unchecked. A stray continuation
// byte or a sequence cut short gives nullopt.
std::optional<Decoded> decode_at(std::string_view s, std::size_t i) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) return Decoded{b0, 1};
    std::size_t len = 0;
    char32_t code = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; code = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; code = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; code = b0 & 0x07; }
    else return std::nullopt;
    if (i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return std::nullopt;
        // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, the
        // ideographic space.
        code = (code << 6) | (b & 0x3F);
    }
    return Decoded{code, len};
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const auto d = decode_at(text, begin);
        if (!d || !is_white_space(d->code)) break;
        begin += d->length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = end - 1;
        // Looks back four bytes at most and never into the part already trimmed at the front.
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
               end - start < 4)
            --start;
        const auto d = decode_at(text, start);
        // The decoded length must reach end exactly; a space followed by a stray 0x80 decodes as
        // one byte of two, so trimming stops there.
        if (!d || start + d->length != end || !is_white_space(d->code)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

}  // namespace kivel::wire
