// TOML edits on any text: a document that reads takes the edit or refuses it; an edit that
// succeeds gives a document that reads as the first one with the value set (read here with the
// library itself, whichever way the edit checked itself).

#include <string>

#include <toml++/toml.h>

#include "fuzz_check.hpp"
#include "kivel/toml/edit.hpp"

namespace {

// The text read as a document, or none (the library throws on a bad one).
std::optional<::toml::table> read(std::string_view text) {
  try {
    return ::toml::parse(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = kivel::fuzz::as_text(data, size);
  static constexpr std::string_view kTable[] = {"mcp_servers", "kivel"};
  if (auto edited = kivel::toml::set_string(text, kTable, "command", "/k \"x\"")) {
    auto back = kivel::toml::get_string(*edited, kTable, "command");
    KIVEL_FUZZ_REQUIRE(back && *back && **back == "/k \"x\"");
    std::optional<::toml::table> want = read(text);
    const std::optional<::toml::table> got = read(*edited);
    KIVEL_FUZZ_REQUIRE(want && got);
    ::toml::table* cur = &*want;
    for (std::string_view seg : kTable) {
      if (::toml::node* n = cur->get(seg); n == nullptr || !n->is_table()) cur->insert_or_assign(seg, ::toml::table{});
      cur = cur->get(seg)->as_table();
    }
    cur->insert_or_assign("command", std::string("/k \"x\""));
    KIVEL_FUZZ_REQUIRE(*got == *want);
  }
  if (auto removed = kivel::toml::remove_key(text, {}, "api_key"); removed && *removed) {
    KIVEL_FUZZ_REQUIRE(kivel::toml::check(**removed).has_value());
  }
  return 0;
}
