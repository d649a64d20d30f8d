/*
 * Decodes UTF-8 by hand and builds white-space trimming, character classes and case conversion on
 * top of it. Everything that walks text goes through decode_utf8, which reports a malformed byte
 * as an invalid character of length 1, so loops always advance and case conversion can copy such
 * bytes unchanged. Classes and case mappings are binary searches in tables that must stay sorted.
 * Lowercasing first collects all characters, because the sigma rule looks both ways from its
 * position, while uppercasing needs a single pass.
 */
#include "kivel/json/unicode.hpp"

#include <algorithm>
#include <vector>

#include "alphanumeric.hpp"
#include "case_mapping.hpp"
#include "grapheme_extend.hpp"
#include "utf8.hpp"

namespace kivel::json {

Utf8Char decode_utf8(std::string_view text, std::size_t at) {
  constexpr Utf8Char kInvalid{0xFFFD, 1, false};
  if (at >= text.size()) return kInvalid;
  const auto b0 = static_cast<unsigned char>(text[at]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t length = 0;
  char32_t code = 0;
  char32_t least = 0;
  // The lead bytes 0xC0 and 0xC1 are left out because they could only spell codes below 0x80,
  // which have a one-byte form.
  if (b0 >= 0xC2 && b0 < 0xE0) {
    length = 2;
    code = b0 & 0x1F;
    least = 0x80;
  } else if (b0 >= 0xE0 && b0 < 0xF0) {
    length = 3;
    code = b0 & 0x0F;
    least = 0x800;
  } else if (b0 >= 0xF0 && b0 < 0xF5) {
    // Lead bytes from 0xF5 on would exceed U+10FFFF.
    length = 4;
    code = b0 & 0x07;
    least = 0x10000;
  } else {
    return kInvalid;
  }
  // The position is known to be inside the text, so the subtraction cannot wrap.
  if (text.size() - at < length) return kInvalid;
  for (std::size_t k = 1; k < length; ++k) {
    const auto b = static_cast<unsigned char>(text[at + k]);
    if ((b & 0xC0) != 0x80) return kInvalid;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82 and ends as
    // 0x20AC.
    code = (code << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, such as E0 80 80, which decodes to 0 although three bytes must give at
  // least 0x800. Values past the last code point and surrogates are refused as well.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return kInvalid;
  return {code, length, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const Utf8Char c = decode_utf8(text, at);
    if (!c.valid) return false;
    at += c.length;
  }
  return true;
}

bool is_unicode_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Utf8Char c = decode_utf8(text, begin);
    if (!c.valid || !is_unicode_space(c.code)) break;
    begin += c.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // White space is at most three bytes long: step back to the start of the last character.
    std::size_t start = end - 1;
    while (start > begin && end - start < 3 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Utf8Char c = decode_utf8(text, start);
    // The decoded character must end exactly at the current end. With a space followed by a stray
    // 0x80, the step back lands on the space, whose length 1 falls short of the end, so trimming
    // stops and keeps both bytes. A four-byte character also stops it, since the step back ends on
    // a continuation byte.
    if (!c.valid || start + c.length != end || !is_unicode_space(c.code)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

namespace {

template <std::size_t N>
bool in_table(const std::array<detail::CodeRange, N>& table, char32_t c) {
  // Finds the first range that starts after the character, so only the range before it can contain
  // the character. With ranges 10-20 and 30-40, looking up 25 lands on the second, and the first
  // ends at 20, so the answer is no. Ranges must be sorted and must not overlap.
  const auto it = std::upper_bound(table.begin(), table.end(), c,
                                   [](char32_t v, const detail::CodeRange& r) { return v < r.first; });
  return it != table.begin() && c <= std::prev(it)->last;
}

}  // namespace

bool is_grapheme_extend(char32_t c) { return in_table(detail::kGraphemeExtend, c); }

bool is_alphabetic(char32_t c) { return in_table(detail::kAlphabetic, c); }

bool is_numeric(char32_t c) { return in_table(detail::kNumeric, c); }

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

namespace {

bool is_cased(char32_t c) { return in_table(detail::kCased, c); }
bool is_case_ignorable(char32_t c) { return in_table(detail::kCaseIgnorable, c); }

// Past the case-ignorable characters from `at` on (by `step`), the next one is cased.
bool cased_beyond_ignorables(const std::vector<Utf8Char>& chars, std::ptrdiff_t at, std::ptrdiff_t step) {
  // The index is signed so that a backward walk can end at -1.
  for (; at >= 0 && at < static_cast<std::ptrdiff_t>(chars.size()); at += step) {
    const Utf8Char& c = chars[static_cast<std::size_t>(at)];
    if (c.valid && is_case_ignorable(c.code)) continue;
    // The first character that is not ignorable decides, and an invalid byte there counts as not
    // cased.
    return c.valid && is_cased(c.code);
  }
  return false;
}

// Appends the mapping of a character that has one in the tables, else the character.
template <std::size_t S, std::size_t M>
void append_mapped(std::string& out, char32_t code, const std::array<detail::CasePair, S>& singles,
                   const std::array<detail::CaseMulti, M>& multis) {
  const auto multi = std::lower_bound(multis.begin(), multis.end(), code,
                                      [](const detail::CaseMulti& m, char32_t v) { return m.code < v; });
  // Multi-character mappings are looked up first, so they win over a single mapping for the same
  // code.
  if (multi != multis.end() && multi->code == code) {
    for (std::uint8_t i = 0; i < multi->length; ++i) detail::append_utf8(out, multi->mapped[i]);
    return;
  }
  const auto single = std::lower_bound(singles.begin(), singles.end(), code,
                                       [](const detail::CasePair& m, char32_t v) { return m.code < v; });
  detail::append_utf8(out, single != singles.end() && single->code == code ? single->mapped : code);
}

}  // namespace

namespace {

std::string lower(std::string_view text, bool final_sigma_rule) {
  std::vector<Utf8Char> chars;
  // Each character takes at least one byte, so the byte count is enough room.
  chars.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    chars.push_back(decode_utf8(text, i));
    i += chars.back().length;
  }
  std::string out;
  out.reserve(text.size());
  std::size_t offset = 0;
  for (std::size_t k = 0; k < chars.size(); ++k) {
    const Utf8Char& c = chars[k];
    const std::string_view original = text.substr(offset, c.length);
    offset += c.length;
    if (!c.valid || c.code < 0x80) {
      out += c.valid && c.code >= 'A' && c.code <= 'Z' ? static_cast<char>(c.code - 'A' + 'a') : original.front();
      if (!c.valid) out.append(original.substr(1));
      continue;
    }
    if (c.code == 0x03A3 && final_sigma_rule) {
      const auto at = static_cast<std::ptrdiff_t>(k);
      // Sigma takes its final form when a cased character stands before it and none follows,
      // ignorable ones being skipped. The last letter of ΟΔΟΣ becomes ς, while a lone Σ becomes σ.
      const bool final_sigma = cased_beyond_ignorables(chars, at - 1, -1) && !cased_beyond_ignorables(chars, at + 1, 1);
      detail::append_utf8(out, final_sigma ? 0x03C2 : 0x03C3);
      continue;
    }
    append_mapped(out, c.code, detail::kLowerSingle, detail::kLowerMulti);
  }
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) { return lower(text, true); }

std::string to_lower_unconditional(std::string_view text) { return lower(text, false); }

std::string to_upper_full(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = decode_utf8(text, i);
    const char b = text[i];
    i += c.length;
    if (!c.valid || c.code < 0x80) {
      out += c.valid && b >= 'a' && b <= 'z' ? static_cast<char>(b - 'a' + 'A') : b;
      continue;
    }
    append_mapped(out, c.code, detail::kUpperSingle, detail::kUpperMulti);
  }
  return out;
}

}  // namespace kivel::json
