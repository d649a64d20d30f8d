// AI-client JSON configuration files of any bytes: register, unregister and allowlist each give
// a text that reads as an object holding their change, with every other member as the file had
// it, or refuse a file that does not read; run again on their own output they change nothing.

#include <string>

#include "fuzz_check.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/unicode.hpp"
#include "kivel/mcp/register.hpp"

namespace {

using namespace kivel;

// The quotes inside make the writer escape the command, so the later equality check compares the
// decoded string, not the raw file text.
constexpr std::string_view kCommand = "/opt/kivel/kivel-mcp \"x\"";

// Aborts unless the text parses to an object. The object is moved out of the local parse result,
// so the caller owns it.
json::Object read_object(const std::string& text) {
  auto v = json::parse(text);
  KIVEL_FUZZ_REQUIRE(v.has_value() && v->is_object());
  return std::move(*v->if_object());
}

// Every member of `before` but `except` is in `after`, equal.
void kept_apart_from(const json::Object& before, const json::Object& after, std::string_view except) {
  // The walk covers `before` alone, so members that only `after` has are accepted.
  for (const auto& m : before.members()) {
    if (m.key == except) continue;
    const json::Value* now = after.find(m.key);
    KIVEL_FUZZ_REQUIRE(now != nullptr && *now == m.value);
  }
}

// Null stands for both an absent key and a value that is not an object. The result points into
// `o`, which must outlive it.
const json::Object* object_at(const json::Object& o, std::string_view key) {
  const json::Value* v = o.find(key);
  return v != nullptr ? v->if_object() : nullptr;
}

bool holds_string(const json::Value* array, std::string_view text) {
  if (array == nullptr || !array->is_array()) return false;
  for (const json::Value& v : *array->if_array()) {
    if (const std::string* s = v.if_string(); s != nullptr && *s == text) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(fuzz::as_text(data, size));
  // Zero bytes stand for a missing file. A file holding only white space is still passed as text,
  // yet both count as an empty root below.
  const std::optional<std::string> current = size == 0 ? std::nullopt : std::optional<std::string>(text);

  // The file's root as the edits must see it: none when it does not read as an object.
  std::optional<json::Object> before;
  if (!current || json::trim_unicode_space(text).empty()) {
    before = json::Object{};
  } else if (json::is_valid_utf8(text)) {
    // `before` stays empty for invalid UTF-8, for text that does not parse and for a root such as
    // `[1]`.
    if (auto v = json::parse(text); v && v->is_object()) before = std::move(*v->if_object());
  }

  auto registered = mcp::json_register_edit(current, std::string(kCommand));
  // Checked both ways: refusing a readable file breaks the property just as accepting an
  // unreadable one does.
  KIVEL_FUZZ_REQUIRE(registered.has_value() == before.has_value());
  if (!registered) {
    KIVEL_FUZZ_REQUIRE(registered.error().starts_with("existing file is not valid JSON ("));
    KIVEL_FUZZ_REQUIRE(registered.error().ends_with("); nothing was changed"));
  } else {
    KIVEL_FUZZ_REQUIRE(registered->has_value() && (*registered)->ends_with('\n'));
    const std::string& written = **registered;
    const json::Object after = read_object(written);
    kept_apart_from(*before, after, "mcpServers");
    const json::Object* servers = object_at(after, "mcpServers");
    KIVEL_FUZZ_REQUIRE(servers != nullptr);
    // With `{"mcpServers": 3}` there is no old object to compare, so this check is skipped, but
    // the edit must still have left an object there.
    if (const json::Object* old = object_at(*before, "mcpServers")) kept_apart_from(*old, *servers, "kivel");
    const json::Object* entry = object_at(*servers, "kivel");
    // Size 1 means the entry is replaced whole: other fields of an earlier `kivel` entry may not
    // survive.
    KIVEL_FUZZ_REQUIRE(entry != nullptr && entry->size() == 1);
    const json::Value* command = entry->find("command");
    KIVEL_FUZZ_REQUIRE(command != nullptr && command->if_string() != nullptr && *command->if_string() == kCommand);
    auto again = mcp::json_register_edit(written, std::string(kCommand));
    // A repeated registration still returns a text, byte for byte the same, while the other two
    // edits signal no change with an empty inner optional.
    KIVEL_FUZZ_REQUIRE(again && *again && **again == written);

    // Unregistering what was registered takes the entry out and nothing else.
    auto removed = mcp::json_unregister_edit(written);
    KIVEL_FUZZ_REQUIRE(removed && *removed);
    const json::Object left = read_object(**removed);
    kept_apart_from(after, left, "mcpServers");
    const json::Object* servers_left = object_at(left, "mcpServers");
    // `mcpServers` itself must stay, even when `kivel` was its only member.
    KIVEL_FUZZ_REQUIRE(servers_left != nullptr && servers_left->find("kivel") == nullptr);
    kept_apart_from(*servers, *servers_left, "kivel");
    auto none = mcp::json_unregister_edit(**removed);
    KIVEL_FUZZ_REQUIRE(none && !*none);
  }

  auto unregistered = mcp::json_unregister_edit(current);
  // Unlike registering, this never refuses: unreadable input has to give an empty inner optional,
  // since a returned text requires `before` to be set.
  KIVEL_FUZZ_REQUIRE(unregistered.has_value());
  if (*unregistered) {
    KIVEL_FUZZ_REQUIRE(before.has_value());
    const json::Object after = read_object(**unregistered);
    kept_apart_from(*before, after, "mcpServers");
    const json::Object* servers = object_at(after, "mcpServers");
    KIVEL_FUZZ_REQUIRE(servers != nullptr && servers->find("kivel") == nullptr);
  }

  // An empty `outer` means the `inner` list sits directly at the root.
  struct Allow {
    mcp::Client client;
    std::string_view outer, inner, entry;
  };
  for (const Allow& a : {Allow{mcp::Client::claude_code, "permissions", "allow", "mcp__kivel"},
                         Allow{mcp::Client::cursor, "", "mcpAllowlist", "kivel:*"}}) {
    auto allowed = mcp::json_allowlist_edit(current, a.client);
    KIVEL_FUZZ_REQUIRE(allowed.has_value() == before.has_value());
    // A refusal, already matched against `before`, and an answer of no change both end the checks
    // for this client.
    if (!allowed || !*allowed) continue;
    const json::Object after = read_object(**allowed);
    // The root member allowed to differ is the one containing the list: `permissions` for the
    // first row, `mcpAllowlist` for the second.
    const std::string_view top = a.outer.empty() ? a.inner : a.outer;
    kept_apart_from(*before, after, top);
    const json::Object* holder = a.outer.empty() ? &after : object_at(after, a.outer);
    KIVEL_FUZZ_REQUIRE(holder != nullptr && holds_string(holder->find(a.inner), a.entry));
    auto again = mcp::json_allowlist_edit(**allowed, a.client);
    KIVEL_FUZZ_REQUIRE(again && !*again);
  }
  return 0;
}
