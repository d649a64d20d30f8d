#pragma once
#include <array>
#include <cstdint>

#include "grapheme_extend.hpp"

namespace kivel::json::detail {

// One character's mapping: a single character, or up to three (ß upper-cases to SS).
struct CasePair {
  char32_t code;
  char32_t mapped;
};
struct CaseMulti {
  char32_t code;
  std::array<char32_t, 3> mapped;
  std::uint8_t length;
};

extern const std::array<CasePair, 1432> kLowerSingle;
extern const std::array<CaseMulti, 1> kLowerMulti;
extern const std::array<CasePair, 1424> kUpperSingle;
extern const std::array<CaseMulti, 102> kUpperMulti;
extern const std::array<CodeRange, 157> kCased;
extern const std::array<CodeRange, 437> kCaseIgnorable;

}  // namespace kivel::json::detail
