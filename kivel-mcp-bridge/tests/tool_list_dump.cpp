// Writes what a synth's and an effect host's bridge list as their tools, {"synth": [...],
// "effect": [...]}, for the outside checks of the published tool texts and schemas.
#include <cstdio>
#include <memory>

#include "fakes.hpp"
#include "kivel/json/write.hpp"
#include "kivel/mcp_bridge/tools.hpp"

using namespace kivel;
using namespace kivel::mcp_bridge;
using namespace kivel::mcp_bridge::testing;

namespace {

json::Value listing(bool synth) {
  auto session = std::make_shared<FakeSession>(spec_with_ops("Pad", synth, {"oscillator"}));
  const frontier_builder::ToolRegistry tools =
      build_session_toolset("abcd0123", frontier_builder::new_shared_spec_store(), session, std::make_shared<FakeTap>());
  return tool_listing_entries(tools, tools.definitions(), synth);
}

}  // namespace

int main() {
  json::Object out;
  out.insert("effect", listing(false));
  out.insert("synth", listing(true));
  const std::string text = json::to_text(json::Value(std::move(out)));
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
