// Broker input of any shape: a stdin line, a descriptor and an instance listing each read to a
// value or a refusal, and a request line with an id always makes a job.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/mcp/instances.hpp"
#include "kivel/mcp/server.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  const std::string_view text = fuzz::as_text(data, size);
  const mcp::LineVerdict verdict = mcp::read_request_line(text);
  KIVEL_FUZZ_REQUIRE(!(verdict.job && verdict.non_json));
  if (auto endpoint = mcp::read_endpoint(text); !endpoint) KIVEL_FUZZ_REQUIRE(!endpoint.error().message().empty());
  if (auto value = json::parse(text)) {
    if (auto list = mcp::read_instance_list(*value); !list) KIVEL_FUZZ_REQUIRE(!list.error().message().empty());
  }
  return 0;
}
