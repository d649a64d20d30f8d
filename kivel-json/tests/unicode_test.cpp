#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "kivel/json/error.hpp"
#include "kivel/json/unicode.hpp"

namespace kivel::json {
namespace {

TEST(Utf8, DecodesWellFormedAndTakesOtherBytesAlone) {
  struct Case {
    std::string text;
    char32_t code;
    std::size_t length;
    bool valid;
  };
  const Case cases[] = {
      {"a", U'a', 1, true},
      {"\xC3\xA9", 0xE9, 2, true},
      {"\xE2\x80\x83", 0x2003, 3, true},
      {"\xF0\x9F\x8E\xB5", 0x1F3B5, 4, true},
      {"\xF4\x8F\xBF\xBF", 0x10FFFF, 4, true},
      {"\xC0\xA0", 0xFFFD, 1, false},          // overlong space
      {"\xE0\x9F\xBF", 0xFFFD, 1, false},      // overlong
      {"\xED\xA0\x80", 0xFFFD, 1, false},      // surrogate
      {"\xF4\x90\x80\x80", 0xFFFD, 1, false},  // past U+10FFFF
      {"\xE2\x80", 0xFFFD, 1, false},          // truncated
      {"\x80", 0xFFFD, 1, false},              // lone continuation
      {"\xC3(", 0xFFFD, 1, false},
  };
  for (const auto& c : cases) {
    const Utf8Char d = decode_utf8(c.text, 0);
    EXPECT_EQ(d.code, c.code) << c.text;
    EXPECT_EQ(d.length, c.length) << c.text;
    EXPECT_EQ(d.valid, c.valid) << c.text;
  }
  EXPECT_FALSE(decode_utf8("ab", 2).valid);
  EXPECT_EQ(decode_utf8("a\xC3\xA9", 1).code, 0xE9u);
}

TEST(TrimUnicodeSpace, Ends) {
  EXPECT_EQ(trim_unicode_space("  a b \t"), "a b");
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x83x\xE2\x80\xA8"), "x");  // em space, line separator
  EXPECT_EQ(trim_unicode_space("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode_space(" \xC3\xA9 "), "\xC3\xA9");
  EXPECT_EQ(trim_unicode_space("\xC2\x85x\xC2\xA0\xE3\x80\x80"), "x");  // NEL, no-break and ideographic space
  EXPECT_EQ(trim_unicode_space(""), "");
  EXPECT_EQ(trim_unicode_space(" \t "), "");
  EXPECT_EQ(trim_unicode_space(" \x80"), "\x80");
  EXPECT_EQ(trim_unicode_space("mix\xC2"), "mix\xC2");        // truncated UTF-8 is not white space
  EXPECT_EQ(trim_unicode_space("x\xC0\xA0"), "x\xC0\xA0");    // nor is an overlong space
}

TEST(IsValidUtf8, WholeTexts) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9 \xF0\x9F\x8E\xB9"));
  EXPECT_FALSE(is_valid_utf8("caf\xC3"));           // cut inside a character
  EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // a surrogate
  EXPECT_FALSE(is_valid_utf8("a\xFF" "b"));
}

}  // namespace
}  // namespace kivel::json

TEST(GraphemeExtend, CombiningMarksAndTheirNeighbours) {
  for (char32_t c : {U'\u0300', U'\u036F', U'\u0483', U'\u200C', U'\uFE0F', U'\U000E0020', U'\U000E01EF'}) {
    EXPECT_TRUE(kivel::json::is_grapheme_extend(c)) << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u02FF', U'\u0370', U'\u200B', U'\u00E9', U'\U000E01F0', U'\U0010FFFF'}) {
    EXPECT_FALSE(kivel::json::is_grapheme_extend(c)) << static_cast<unsigned>(c);
  }
}

TEST(Alphanumeric, LettersAndDigitsOfEveryScript) {
  namespace j = kivel::json;
  // Latin, accented, Greek, CJK, Devanagari vowel sign (Alphabetic though a mark), Arabic-Indic
  // digit, Roman numeral (Nl), superscript two (No), the first and last of a range.
  for (char32_t c : {U'a', U'Z', U'\u00E9', U'\u03A9', U'\u4E2D', U'\u093E', U'\u0663', U'\u2160', U'\u00B2',
                     U'\U0002A6DF'}) {
    EXPECT_TRUE(j::is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(j::is_alphabetic(U'\u4E2D'));
  EXPECT_FALSE(j::is_alphabetic(U'7'));
  EXPECT_TRUE(j::is_numeric(U'7'));
  EXPECT_FALSE(j::is_numeric(U'x'));
  // Punctuation, separators, symbols, emoji, combining acute (not Alphabetic), beyond Unicode.
  for (char32_t c : {U' ', U'_', U'-', U'.', U'/', U':', U'\u00D7', U'\u20AC', U'\U0001F600', U'\u0301',
                     char32_t{0x110000}}) {
    EXPECT_FALSE(j::is_alphanumeric(c)) << static_cast<unsigned>(c);
  }
}

TEST(DebugQuote, EscapesCombiningMarksAndControlCharacters) {
  using kivel::json::debug_quote;
  EXPECT_EQ(debug_quote("e\xCC\x81"), "\"e\\u{301}\"");          // e + combining acute
  EXPECT_EQ(debug_quote("\xC3\xA9"), "\"\xC3\xA9\"");             // precomposed é stays
  EXPECT_EQ(debug_quote("a\"b\\\t\n\r"), "\"a\\\"b\\\\\\t\\n\\r\"");
  EXPECT_EQ(debug_quote(std::string_view("\0\x01\x7f", 3)), "\"\\0\\u{1}\\u{7f}\"");
}

TEST(LowerCase, FullMappingWithSpecialCasingAndFinalSigma) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"Warm JUNO-Pad 2X", "warm juno-pad 2x"},
      {"GRÖSSE Größe", "grösse größe"},
      // İ lower-cases to i and a combining dot above (two characters).
      {"\u0130stanbul", "i\u0307stanbul"},
      // A capital sigma ends a word as ς, elsewhere σ; an apostrophe between is ignored.
      {"\u039F\u0394\u03A5\u03A3\u03A3\u0395\u03A5\u03A3", "\u03BF\u03B4\u03C5\u03C3\u03C3\u03B5\u03C5\u03C2"},
      {"\u03A3", "\u03C3"},
      {"A\u03A3'", "a\u03C2'"},
      {"A\u03A3'B", "a\u03C3'b"},
      // Title-case digraph and a letter beyond the BMP.
      {"\u01C5 \U00010400", "\u01C6 \U00010428"},
      // Bytes that are not UTF-8 stay.
      {"A\xFF" "B", "a\xFF" "b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kivel::json::to_lower_full(in), out) << in;
}

// The lower-case mappings against an independent one: python3's str.lower (lower_case_oracle.py
// prints the rows and the digest), row by row and over every character of planes 0 and 1. No
// row ends a word in a capital sigma, where the two mappings part.
TEST(LowerCase, AgreesWithPythonStrLower) {
  const std::pair<std::string_view, std::string_view> rows[] = {
      {"Warm PAD 2", "warm pad 2"},
      {"GR\U000000D6SSE Gr\U000000F6\U000000DFe", "gr\U000000F6sse gr\U000000F6\U000000DFe"},
      {"\U00000130stanbul", "i\U00000307stanbul"},
      {"\U000003A3\U00000391\U000003A3\U00000391", "\U000003C3\U000003B1\U000003C3\U000003B1"},
      {"\U000001C5 \U00001E9E \U00002126 \U0000212A", "\U000001C6 \U000000DF \U000003C9 k"},
      {"\U00010400\U0001E900", "\U00010428\U0001E922"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(kivel::json::to_lower_full(in), out) << in;
    EXPECT_EQ(kivel::json::to_lower_unconditional(in), out) << in;
  }

  constexpr std::uint64_t kDigest = 0xD1D2F765F4DFCC9Cull;
  std::uint64_t h = 0xcbf29ce484222325ull;
  std::string one;
  for (char32_t c = 0; c < 0x20000; ++c) {
    if (c >= 0xD800 && c < 0xE000) continue;
    one.clear();
    if (c < 0x80) {
      one += static_cast<char>(c);
    } else if (c < 0x800) {
      one += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      one += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | (c >> 6 & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      one += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | (c >> 12 & 0x3F)),
              static_cast<char>(0x80 | (c >> 6 & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    const std::string lower = kivel::json::to_lower_unconditional(one);
    for (const char b : lower) h = (h ^ static_cast<unsigned char>(b)) * 0x100000001b3ull;
    h = (h ^ 0u) * 0x100000001b3ull;
  }
  EXPECT_EQ(h, kDigest);
}

TEST(LowerCase, TheUnconditionalMappingKeepsAWordFinalSigmaSmall) {
  // "ΣΑΣ" is a prefix of "ΣΑΣΑ" in both cases only without the final-sigma rule.
  EXPECT_EQ(kivel::json::to_lower_unconditional("\u03A3\u0391\u03A3"), "\u03C3\u03B1\u03C3");
  EXPECT_EQ(kivel::json::to_lower_full("\u03A3\u0391\u03A3"), "\u03C3\u03B1\u03C2");
  EXPECT_EQ(kivel::json::to_lower_unconditional("\u0130 A\xFF"), "i\u0307 a\xFF");
}

TEST(UpperCase, FullMappingWithSpecialCasing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"warm Juno-pad 2x", "WARM JUNO-PAD 2X"},
      // One character can become several.
      {"straße", "STRASSE"},
      {"\u0149", "\u02BCN"},
      {"\u0390", "\u0399\u0308\u0301"},
      // Title-case digraph, a Greek letter, one beyond the BMP, a digit without a case.
      {"\u01C6\u01C5", "\u01C4\u01C4"},
      {"\u03B1\u03C2", "\u0391\u03A3"},
      {"\U00010428", "\U00010400"},
      {"7\u00B5", "7\u039C"},
      // Bytes that are not UTF-8 stay.
      {"a\xFF" "b", "A\xFF" "B"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(kivel::json::to_upper_full(in), out) << in;
}
