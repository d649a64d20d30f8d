// Spec documents from JSON text: a spec that reads writes back to text that reads again and
// writes the same bytes, and its value form reads back to the same text.

#include "fuzz_check.hpp"
#include "kivel/spec/spec_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto spec = spec::from_json_text<spec::KivelSpec>(fuzz::as_text(data, size));
  if (!spec) return 0;

  const std::string text = spec::to_json_text(*spec);
  auto again = spec::from_json_text<spec::KivelSpec>(text);
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(spec::to_json_text(*again) == text);

  auto from_value = json::read_as<spec::KivelSpec>(spec::to_value(*spec));
  KIVEL_FUZZ_REQUIRE(from_value.has_value());
  KIVEL_FUZZ_REQUIRE(spec::to_json_text(*from_value) == text);
  return 0;
}
