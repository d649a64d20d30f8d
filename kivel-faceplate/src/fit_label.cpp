#include "kivel/faceplate/fit_label.hpp"

#include <cmath>
#include <cstdint>
#include <limits>

#include "kivel/json/unicode.hpp"

namespace kivel::faceplate {

namespace {

// The quotient as a count: NaN and negatives are 0, anything beyond u64 saturates (a plain
// conversion of such a float is undefined).
std::uint64_t saturating_count(double q) {
    if (!(q >= 1.0)) return 0;
    constexpr double kLimit = 18446744073709551616.0;  // 2^64
    if (q >= kLimit) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(q);
}

}  // namespace

std::string fit_label(std::string_view text, float width, float font_size) {
    // Single precision, as the estimate is defined.
    const float estimate = font_size * 0.55f;
    const std::uint64_t max_chars = saturating_count(static_cast<double>(std::floor(width / estimate)));
    const std::uint64_t limit = std::max<std::uint64_t>(max_chars, 3);

    // Walk to the end of the first limit − 1 characters, then see whether more than one follows.
    std::size_t at = 0;
    std::uint64_t seen = 0;
    std::size_t cut = 0;
    while (at < text.size()) {
        if (seen == limit - 1) cut = at;
        if (seen == limit) return std::string(text.substr(0, cut)) + "\u2026";
        at += json::decode_utf8(text, at).length;
        ++seen;
    }
    return std::string(text);
}

}  // namespace kivel::faceplate
