#pragma once
// sin(2 pi k / 2048) for k = 0 .. 2047, shared by the additive renderer and the
// analysis: partial n at sample j reads entry (n * j) mod 2048 (and the cosine
// entry a quarter cycle on), so a cycle costs table reads instead of libm calls.

#include <array>

#include "kivel/wavetable/recipe.hpp"

namespace kivel::wavetable {

const std::array<double, kCycleLength>& cycle_sine_table();

}  // namespace kivel::wavetable
