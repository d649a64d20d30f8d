/*
 * Defines a pair of first and last characters and declares one table of them.
 */
#pragma once
#include <array>

namespace kivel::json::detail {

struct CodeRange {
  char32_t first;
  char32_t last;
};

extern const std::array<CodeRange, 363> kGraphemeExtend;

}  // namespace kivel::json::detail
