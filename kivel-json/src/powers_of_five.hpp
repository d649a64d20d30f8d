#pragma once
// 128-bit powers of five for turning a decimal significand and exponent into the nearest double
// with one or two 64-bit multiplications (the Eisel-Lemire method).

#include <cstddef>
#include <cstdint>

namespace kivel::json::detail {

inline constexpr int kSmallestPowerOfFive = -342;
inline constexpr int kLargestPowerOfFive = 308;
inline constexpr std::size_t kPowersOfFiveCount = kLargestPowerOfFive - kSmallestPowerOfFive + 1;

extern const std::uint64_t kPowersOfFive128[kPowersOfFiveCount * 2];

}  // namespace kivel::json::detail
