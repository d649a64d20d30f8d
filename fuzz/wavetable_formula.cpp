// Wavetable formulas: parsing never crashes; a formula renders exactly when it parses; a
// rendered cycle is finite and peak-normalised; a formula without `pos` renders the same cycle
// at every morph position.

#include <cmath>

#include "fuzz_check.hpp"
#include "kivel/wavetable/formula.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  const std::string_view text = fuzz::as_text(data, size);
  auto expr = wavetable::parse_formula(text);
  constexpr std::size_t kSamples = 256;
  auto cycle = wavetable::render_formula_cycle(text, 0.0, kSamples);
  KIVEL_FUZZ_REQUIRE(expr.has_value() == cycle.has_value());
  if (!expr) {
    KIVEL_FUZZ_REQUIRE(!expr.error().message().empty());
    return 0;
  }
  KIVEL_FUZZ_REQUIRE(cycle->size() == kSamples);
  for (float s : *cycle) KIVEL_FUZZ_REQUIRE(std::isfinite(s) && std::fabs(s) <= 1.0f);
  auto late = wavetable::render_formula_cycle(text, 1.0, kSamples);
  KIVEL_FUZZ_REQUIRE(late.has_value());
  if (!expr->uses_pos()) KIVEL_FUZZ_REQUIRE(*late == *cycle);
  return 0;
}
