// TOML edits on any text: a document that reads takes the edit or refuses it; an edit that
// succeeds gives a document that reads and holds the value set.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/toml/edit.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kivel;
  const std::string_view text = fuzz::as_text(data, size);
  static constexpr std::string_view kTable[] = {"mcp_servers", "kivel"};
  if (auto edited = toml::set_string(text, kTable, "command", "/k \"x\"")) {
    auto back = toml::get_string(*edited, kTable, "command");
    KIVEL_FUZZ_REQUIRE(back && *back && **back == "/k \"x\"");
  }
  if (auto removed = toml::remove_key(text, {}, "api_key"); removed && *removed) {
    KIVEL_FUZZ_REQUIRE(toml::check(**removed).has_value());
  }
  return 0;
}
