#pragma once
#include <array>
#include <cstdint>

#include "grapheme_extend.hpp"

namespace kivel::json::detail {

struct LowerPair {
  char32_t code;
  char32_t lower;
};
struct LowerMulti {
  char32_t code;
  std::array<char32_t, 3> lower;
  std::uint8_t length;
};

extern const std::array<LowerPair, 1432> kLowerSingle;
extern const std::array<LowerMulti, 1> kLowerMulti;
struct UpperPair {
  char32_t code;
  char32_t upper;
};
struct UpperMulti {
  char32_t code;
  std::array<char32_t, 3> upper;
  std::uint8_t length;
};

extern const std::array<UpperPair, 1424> kUpperSingle;
extern const std::array<UpperMulti, 102> kUpperMulti;
extern const std::array<CodeRange, 157> kCased;
extern const std::array<CodeRange, 437> kCaseIgnorable;

}  // namespace kivel::json::detail
