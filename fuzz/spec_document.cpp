// Spec documents from JSON text: a document that reads is written to a value that reads back
// to the same spec, and writing that spec again gives the same value and text.

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"
#include "kivel/spec/spec_json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto value = json::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  auto spec = json::read_as<spec::KivelSpec>(std::move(*value));
  if (!spec) {
    KIVEL_FUZZ_REQUIRE(!spec.error().message().empty());
    return 0;
  }
  const json::Value written = spec::to_value(*spec);
  auto back = json::read_as<spec::KivelSpec>(written.clone());
  KIVEL_FUZZ_REQUIRE(back.has_value());
  KIVEL_FUZZ_REQUIRE(*back == *spec);
  KIVEL_FUZZ_REQUIRE(spec::to_value(*back) == written);
  const std::string text = json::to_text(written);
  auto reparsed = json::parse(text);
  KIVEL_FUZZ_REQUIRE(reparsed.has_value());
  auto from_text = json::read_as<spec::KivelSpec>(std::move(*reparsed));
  KIVEL_FUZZ_REQUIRE(from_text.has_value() && *from_text == *spec);
  return 0;
}
