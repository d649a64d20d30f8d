/*
 * Declares two constant tables of CodeRange entries, without their contents.
 */
#pragma once
#include <array>

#include "grapheme_extend.hpp"

namespace kivel::json::detail {

extern const std::array<CodeRange, 732> kAlphabetic;
extern const std::array<CodeRange, 137> kNumeric;

}  // namespace kivel::json::detail
