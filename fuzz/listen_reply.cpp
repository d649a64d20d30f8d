// The hosted listen service's reply body of any bytes: an answer and a model, or a refusal that
// says the reply's JSON did not read; an outcome written as the tool does reads back the same.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/json/write.hpp"
#include "kivel/listen/listen.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  auto outcome = listen::read_hosted_response(fuzz::as_text(data, size));
  if (!outcome) {
    KIVEL_FUZZ_REQUIRE(outcome.error().text.starts_with("hosted listen response JSON: "));
    return 0;
  }
  KIVEL_FUZZ_REQUIRE(outcome->backend == "hosted");
  auto again = listen::read_hosted_response(json::to_text(listen::outcome_value(*outcome)));
  KIVEL_FUZZ_REQUIRE(again.has_value() && again->answer == outcome->answer && again->model == outcome->model);
  return 0;
}
