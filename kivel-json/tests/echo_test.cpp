#include "kivel/json/echo.hpp"

#include <gtest/gtest.h>

#include "kivel/json/error.hpp"
#include "kivel/json/parse.hpp"
#include "kivel/json/unicode.hpp"

namespace {

using kivel::json::echo;
using kivel::json::EchoForm;

TEST(Echo, EscapesEachForm) {
  struct Case {
    std::string_view text;
    EchoForm form;
    std::string_view shown;
  };
  const Case cases[] = {
      {"plain id", EchoForm::json_body, "plain id"},
      {"a\"b\\c\nd\te\x01", EchoForm::json_body, "a\\\"b\\\\c\\nd\\te\\u0001"},
      {"a\nb", EchoForm::json_string, "\"a\\nb\""},
      {std::string_view("\0\x7f", 2), EchoForm::debug_string, "\"\\0\\u{7f}\""},
      {"bad \xff byte", EchoForm::json_body, "bad \xEF\xBF\xBD byte"},
  };
  for (const Case& c : cases) EXPECT_EQ(echo(c.text, c.form), c.shown) << c.text;
}

TEST(Echo, CutsAtTheCharacterBoundWithTheFullLength) {
  EXPECT_EQ(echo(std::string(256, 'x')), std::string(256, 'x'));
  EXPECT_EQ(echo(std::string(257, 'x')), std::string(256, 'x') + "\u2026 (257 bytes)");
  // Two-byte characters: 256 of them shown whole, the length counts bytes.
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";
  const std::string shown = echo(wide, EchoForm::json_string);
  std::string want = wide.substr(0, 512);
  want.insert(0, 1, '"');
  want.append("\u2026\" (600 bytes)");
  EXPECT_EQ(shown, want);
  EXPECT_TRUE(kivel::json::is_valid_utf8(shown));
  // A 10 MB text of escapes stays within a few KiB, and the quoted form is one JSON string.
  const std::string huge(10'000'000, '\n');
  const std::string quoted = echo(huge, EchoForm::json_string);
  EXPECT_LT(quoted.size(), 2048u);
  const std::string literal = quoted.substr(0, quoted.find(" ("));
  auto parsed = kivel::json::parse(literal);
  ASSERT_TRUE(parsed) << literal;
  EXPECT_EQ(*parsed->if_string(), std::string(256, '\n') + "\u2026");
  EXPECT_EQ(kivel::json::debug_quote(huge).size(), 2 + 2 * 256 + 3 + std::string(" (10000000 bytes)").size());
}

TEST(Echo, ReaderErrorsShowKeysEscapedAndCut) {
  const std::string key = "a\nb" + std::string(1000, 'k');
  const std::string text = kivel::json::unknown_field(key, {}).message();
  EXPECT_EQ(text, "unknown field `a\\nb" + std::string(253, 'k') + "\u2026 (1003 bytes)`, there are no fields");
}

}  // namespace
