#pragma once
// Format-preserving TOML edits: a document is parsed, and the edit is spliced into its text at
// the source positions of the items concerned, so comments, blank lines, key order and every
// other byte stay as they were. An edit whose result does not read back as the intended document
// fails, and the caller writes nothing.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kivel::toml {

// Checks that the text is a TOML document; the parser's message with its position otherwise.
[[nodiscard]] std::expected<void, std::string> check(std::string_view text);

// Sets `key` to a basic string in the table at `table` (the root when empty), creating the tables
// as section tables when missing; an earlier value of the key is replaced where it stands. An item
// on the path that is not a table (a plain value, an array of tables) is replaced by a table; an
// inline table on the path is edited in place.
[[nodiscard]] std::expected<std::string, std::string> set_string(std::string_view text,
                                                                 std::span<const std::string_view> table,
                                                                 std::string_view key, std::string_view value);

// Removes `key` (whatever it holds) from the section table at `table` (the root when empty). None
// when there is no such key, or the table is missing or inline.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> remove_key(
    std::string_view text, std::span<const std::string_view> table, std::string_view key);

// The value of a string key in the table at `table`; none when absent or not a string.
[[nodiscard]] std::expected<std::optional<std::string>, std::string> get_string(
    std::string_view text, std::span<const std::string_view> table, std::string_view key);

// A TOML basic string literal for the text.
[[nodiscard]] std::string quote(std::string_view text);

}  // namespace kivel::toml
