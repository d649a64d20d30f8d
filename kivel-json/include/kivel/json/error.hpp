#pragma once
// Reader errors: one line of text, passed up unchanged from the first failure.
//
// The texts reach the AI client, which reads them to correct its next call, so
// they are produced byte for byte by the helpers below and never built by hand:
//
//   invalid type: {kind}, expected {expecting}
//   invalid value: {kind}, expected {expecting}
//   invalid length {n}, expected {expecting}
//   missing field `{field}`          duplicate field `{field}`
//   unknown field `{key}`, expected {list}   (…, there are no fields)
//   unknown variant `{name}`, expected {list} (…, there are no variants)
//   data did not match any variant of untagged enum {Name}
//
// {kind} is the wording of the value found (`describe`), {list} a name list
// (`name_list`): "`a`", "`a` or `b`", "one of `a`, `b`, `c`".

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "kivel/json/value.hpp"

namespace kivel::json {

class Error {
public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}
  [[nodiscard]] const std::string& message() const noexcept { return text_; }
  friend bool operator==(const Error&, const Error&) = default;

private:
  std::string text_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

// The wording of a value found: "null", "boolean `true`", "integer `-3`",
// "floating point `2.0`", "string \"x\"", "sequence", "map".
std::string describe(const Value& v);

// A text quoted as in error wordings: double quotes, backslash before `"` and
// `\`, \t \r \n \0, other non-printing characters and combining marks
// (Grapheme_Extend) as \u{…} in lowercase hex.
std::string debug_quote(std::string_view text);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; empty for no names.
std::string name_list(std::span<const std::string_view> names);

// "invalid type: {found}, expected {expecting}" with {found} worded from v.
Error invalid_type(const Value& found, std::string_view expecting);
// The same with a ready wording, e.g. "unit variant".
Error invalid_type_text(std::string_view found, std::string_view expecting);
Error invalid_value(const Value& found, std::string_view expecting);
Error invalid_value_text(std::string_view found, std::string_view expecting);
Error invalid_length(std::size_t n, std::string_view expecting);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error unknown_field(std::string_view key, std::span<const std::string_view> expected);
Error unknown_variant(std::string_view name, std::span<const std::string_view> expected);
Error untagged_mismatch(std::string_view enum_name);

// "{n} elements in sequence", "1 element in sequence".
std::string elements_in_sequence(std::size_t n);
// "{prefix} with {k} elements", "{prefix} with 1 element".
std::string with_elements(std::string_view prefix, std::size_t k);

// "{tool}: invalid input — {message}" (an em dash between single spaces).
std::string invalid_input(std::string_view tool, const Error& e);

}  // namespace kivel::json
