// Spec validation of any JSON document: it never fails other than with texts, gives at most the
// bounded number of them, leaves the document as it was and answers the same twice.

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/validate/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  const json::Value before = value->clone();
  auto first = validate::validate_spec_document(*value);
  KIVEL_FUZZ_REQUIRE(*value == before);
  if (!first) {
    const auto& texts = first.error().texts;
    KIVEL_FUZZ_REQUIRE(!texts.empty() && texts.size() <= validate::kMaxTexts + 1);
    for (const std::string& t : texts) KIVEL_FUZZ_REQUIRE(!t.empty());
  }
  auto second = validate::validate_spec_document(*value);
  KIVEL_FUZZ_REQUIRE(first.has_value() == second.has_value());
  if (!first) KIVEL_FUZZ_REQUIRE(first.error() == second.error());
  return 0;
}
