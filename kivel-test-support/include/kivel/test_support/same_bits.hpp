#pragma once
// Two renders are the same when every sample has the same bits: +0 and -0 differ, and a NaN
// equals only the same NaN, so a compare can neither pass a sign flip nor fail on NaN.

#include <cstring>
#include <span>

namespace kivel::test_support {

inline bool same_bits(std::span<const float> a, std::span<const float> b) {
    return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size_bytes()) == 0);
}

}  // namespace kivel::test_support
