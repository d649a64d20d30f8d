// Wavetable recipes from JSON text, as a plain value and inside an expression: a recipe that
// reads writes back to JSON that reads to an equal recipe; rendering a cycle either fails with
// an error value or gives a full cycle of finite samples, the same at every position when
// nothing in the recipe moves.

#include <cmath>

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/wavetable/recipe_json.hpp"

namespace {

using namespace kivel;

void check_recipe(const wavetable::Recipe& recipe) {
  auto again = wavetable::read_recipe(wavetable::recipe_to_json(recipe));
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(*again == recipe);

  auto first = recipe.render_cycle(0.0);
  auto last = recipe.render_cycle(1.0);
  KIVEL_FUZZ_REQUIRE(first.has_value() == last.has_value());
  if (!first) {
    KIVEL_FUZZ_REQUIRE(!first.error().message().empty());
    return;
  }
  KIVEL_FUZZ_REQUIRE(first->size() == wavetable::kCycleLength);
  for (float s : *first) KIVEL_FUZZ_REQUIRE(std::isfinite(s));
  for (float s : *last) KIVEL_FUZZ_REQUIRE(std::isfinite(s));
  if (!recipe.is_moving()) KIVEL_FUZZ_REQUIRE(*first == *last);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  if (auto plain = wavetable::read_recipe(value->clone(), json::Origin::value)) check_recipe(*plain);
  if (auto buffered = wavetable::read_recipe(std::move(*value), json::Origin::buffered)) check_recipe(*buffered);
  return 0;
}
