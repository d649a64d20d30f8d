#pragma once
// JSON text (RFC 8259) to a Value.
//
// Non-negative integers that fit 64 bits become unsigned numbers, negative ones
// that fit become signed numbers, every other number a finite 64-bit float (one
// beyond the float range fails with "number out of range"); -0 is the float
// -0.0, so that no integer reader takes it for zero. Arrays and objects nest
// to 127 levels; opening the 128th fails with "recursion limit exceeded".
// A repeated key keeps its last value. Only blanks may follow the value.
//
// Every failure ends with " at line {line} column {column}": the line counted
// from 1, the column the byte position within that line where reading stopped
// (0 for an empty text).
//
//   auto v = json::parse(text);
//   if (!v) return fail(v.error().message());

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "kivel/json/value.hpp"

namespace kivel::json {

enum class ParseErrorCode : std::uint8_t {
  eof_while_parsing_list,
  eof_while_parsing_object,
  eof_while_parsing_string,
  eof_while_parsing_value,
  expected_colon,
  expected_list_comma_or_end,
  expected_object_comma_or_end,
  expected_some_ident,
  expected_some_value,
  key_must_be_a_string,
  invalid_escape,
  invalid_number,
  number_out_of_range,
  invalid_unicode_code_point,
  control_character_while_parsing_string,
  lone_leading_surrogate_in_hex_escape,
  unexpected_end_of_hex_escape,
  trailing_comma,
  trailing_characters,
  recursion_limit_exceeded,
  // Bounds of this system, so that an oversized document is a clear error and
  // never an allocation failure.
  document_too_large,
  too_many_values,
};

// The text of a code alone, without the position.
std::string_view parse_error_text(ParseErrorCode code) noexcept;

struct ParseError {
  ParseErrorCode code{};
  std::size_t line = 1;
  std::size_t column = 0;
  // "{text} at line {line} column {column}".
  [[nodiscard]] std::string message() const;
  friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The largest JSON text the system accepts: the document reader's default bound and the bound of
// a line that carries one document (the bridge's request line). Caps on payloads inside a
// document, such as base64 sample audio, are derived from it so that they can always arrive.
inline constexpr std::size_t kMaxDocumentBytes = std::size_t{64} << 20;

struct ParseLimits {
  // Texts longer than this are refused before reading ("document too large").
  std::size_t max_bytes = kMaxDocumentBytes;
  // Values (scalars, arrays, objects) in one document.
  std::size_t max_values = std::size_t{4} << 20;
};

inline constexpr std::size_t kMaxDepth = 127;

[[nodiscard]] std::expected<Value, ParseError> parse(std::string_view text, const ParseLimits& limits = {});

// The outermost value of a text read one level deep, for readers that must see an object's
// members in text order with their repeats (a Value keeps one member per key). Nested values
// are read as by `parse`, under the same limits; the outer value counts as the first level.
struct OuterItem {
  std::string key;      // the member name; empty for an array element
  Value value;
  std::size_t end = 0;  // byte offset just past the value
};
struct OuterDocument {
  Kind kind = Kind::null;       // object, array, or the kind of a lone scalar
  std::vector<OuterItem> items;  // members or elements in text order
  Value scalar;                  // the value itself when it is neither object nor array
  std::size_t end = 0;           // byte offset just past the outer value
};
[[nodiscard]] std::expected<OuterDocument, ParseError> parse_outer(std::string_view text,
                                                                   const ParseLimits& limits = {});

// Line (from 1) and column (bytes from the line's start) of a byte offset, as parse errors count.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 0;
};
[[nodiscard]] TextPosition position_at(std::string_view text, std::size_t offset) noexcept;

}  // namespace kivel::json
