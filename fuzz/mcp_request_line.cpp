// Broker input of any shape: a stdin line, a descriptor and an instance listing each read to a
// value or a refusal, and a request line with an id always makes a job. An id echoed as the
// request wrote it still makes a response line that reads back as JSON with that id.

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
  const auto echoes = [](const json::Value& id, std::string_view id_text) {
    const std::string line = mcp::response_text(mcp::response_line(id, json::Value(json::Object())), id_text);
    auto back = json::parse(line);
    KIVEL_FUZZ_REQUIRE(back.has_value());
    const json::Object* o = back->if_object();
    KIVEL_FUZZ_REQUIRE(o != nullptr && o->find("id") != nullptr);
  };
  if (verdict.job) echoes(verdict.job->id, verdict.job->id_text);
  if (verdict.reply) {
    const json::Object* o = verdict.reply->if_object();
    const json::Value* id = o != nullptr ? o->find("id") : nullptr;
    if (id != nullptr) echoes(*id, verdict.reply_id_text);
  }
  if (auto endpoint = mcp::read_endpoint(text); !endpoint) KIVEL_FUZZ_REQUIRE(!endpoint.error().message().empty());
  if (auto value = json::parse(text)) {
    if (auto list = mcp::read_instance_list(*value); !list) KIVEL_FUZZ_REQUIRE(!list.error().message().empty());
  }
  return 0;
}
