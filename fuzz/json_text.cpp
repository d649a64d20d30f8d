// JSON text reader: whatever it reads writes back to text that reads to an equal value, and
// writing that value again gives the same text. Under tight limits it reads the same value or
// refuses.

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
  // The value and byte limits refuse a document or change nothing.
  const json::ParseLimits tight{.max_bytes = size / 2 + 1, .max_values = 8};
  if (auto limited = json::parse(fuzz::as_text(data, size), tight)) {
    KIVEL_FUZZ_REQUIRE(*limited == *value);
  } else {
    KIVEL_FUZZ_REQUIRE(limited.error().code == json::ParseErrorCode::document_too_large ||
                       limited.error().code == json::ParseErrorCode::too_many_values);
  }

  const std::string text = json::to_text(*value);
  auto again = json::parse(text);
  KIVEL_FUZZ_REQUIRE(again.has_value());
  KIVEL_FUZZ_REQUIRE(*again == *value);
  KIVEL_FUZZ_REQUIRE(json::to_text(*again) == text);
  return 0;
}
