#pragma once
// UTF-8 decoding and Unicode white space, for every layer that reads or shows client text.

#include <cstddef>
#include <string>
#include <string_view>

namespace kivel::json {

// One character of a UTF-8 text. A well-formed sequence (no overlong form, no surrogate, at most
// U+10FFFF) gives its code point and length; any other byte is taken alone: U+FFFD, length 1,
// not valid.
struct Utf8Char {
  char32_t code = 0;
  std::size_t length = 1;
  bool valid = true;
};

// The character starting at text[at]; `at` must be inside the text.
Utf8Char decode_utf8(std::string_view text, std::size_t at);

// True when the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// True for the characters of Unicode's Grapheme_Extend property (combining marks and the
// like: characters that extend the one before them).
bool is_grapheme_extend(char32_t c);

// True for the characters of Unicode's Alphabetic property (letters, and marks and signs that
// behave as letters).
bool is_alphabetic(char32_t c);

// True for the numeric general categories Nd, Nl and No (digits, letter numbers, other numbers).
bool is_numeric(char32_t c);

// Alphabetic or numeric: the letters and digits of every script.
bool is_alphanumeric(char32_t c);

// The text in lower case by the full Unicode mapping: each character's
// lower-case form (SpecialCasing's unconditional entries included, so İ gives
// i and a combining dot), and a capital sigma that ends a word as ς. Bytes that
// are not UTF-8 are kept as they are.
std::string to_lower_full(std::string_view text);

// The same mapping without its one context rule: a capital sigma is σ wherever it stands, so a
// text and any longer text that starts with it lower-case alike as far as the shorter one goes
// (what a search needs).
std::string to_lower_unconditional(std::string_view text);

// The text in upper case by the full Unicode mapping: each character's upper-case form,
// SpecialCasing's unconditional entries included, so one character can give several (ß gives
// SS, ŉ gives ʼN). Bytes that are not UTF-8 are kept as they are.
std::string to_upper_full(std::string_view text);

// True for the characters of Unicode's White_Space property.
bool is_unicode_space(char32_t c);

// The text without leading and trailing white space (ill-formed bytes are never space).
std::string_view trim_unicode_space(std::string_view text);

}  // namespace kivel::json
