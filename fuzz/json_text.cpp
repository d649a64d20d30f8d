// JSON text reader: whatever it reads writes back to text that reads to an equal value, and
// writing that value again gives the same text.

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) {
    KIVEL_FUZZ_REQUIRE(!value.error().message().empty());
    return 0;
  }
  const std::string text = json::to_text(*value);
  auto again = json::parse(text);
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(*again == *value);
  KIVEL_FUZZ_REQUIRE(json::to_text(*again) == text);
  return 0;
}
