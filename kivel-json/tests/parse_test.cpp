#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

using namespace kivel::json;

namespace {

struct ErrorCase {
  std::string text;
  std::string message;
};

std::string error_of(std::string_view text) {
  auto v = parse(text);
  return v ? std::string("ok: ") + to_text(*v) : v.error().message();
}

std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

}  // namespace

TEST(Parse, ErrorTextsWithPositions) {
  const ErrorCase cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   \n  ", "EOF while parsing a value at line 2 column 2"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a")", "EOF while parsing an object at line 1 column 4"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {R"({"a":)", "EOF while parsing a value at line 1 column 5"},
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {R"({"a":1 "b":2})", "expected `,` or `}` at line 1 column 8"},
      {"trux", "expected ident at line 1 column 4"},
      {"[nul]", "expected ident at line 1 column 5"},
      {"tru", "EOF while parsing a value at line 1 column 3"},
      {"@", "expected value at line 1 column 1"},
      {"[1,+2]", "expected value at line 1 column 4"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {R"({"a":1,2:3})", "key must be a string at line 1 column 8"},
      {R"("\x")", "invalid escape at line 1 column 3"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {"01", "invalid number at line 1 column 2"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.e5", "invalid number at line 1 column 3"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1.8e308]", "number out of range at line 1 column 9"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("\uDC00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\uD800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\uD800x")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\n")", "unexpected end of hex escape at line 1 column 8"},
      {R"("\uD800\)", "EOF while parsing a string at line 1 column 8"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{}x", "trailing characters at line 1 column 3"},
      {nested(128), "recursion limit exceeded at line 1 column 128"},
      {std::string(64, '{'), "key must be a string at line 1 column 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(Parse, NestingLimit) {
  EXPECT_TRUE(parse(nested(127)));
  EXPECT_TRUE(parse(std::string(126, '[') + R"({"a":1})" + std::string(126, ']')));
  auto deep_object = std::string(127, '[') + "{}" + std::string(127, ']');
  EXPECT_EQ(error_of(deep_object), "recursion limit exceeded at line 1 column 128");
  // Far beyond the limit: an error, not a stack overflow.
  EXPECT_EQ(error_of(nested(100000)), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(error_of(std::string(100000, '[')), "recursion limit exceeded at line 1 column 128");
}

TEST(Parse, NumberKinds) {
  struct Case {
    std::string text;
    Kind kind;
    std::string printed;
  };
  const Case cases[] = {
      {"0", Kind::uint, "0"},
      {"-0", Kind::float_, "-0.0"},
      {"18446744073709551615", Kind::uint, "18446744073709551615"},
      {"18446744073709551616", Kind::float_, "1.8446744073709552e+19"},
      {"-1", Kind::int_, "-1"},
      {"-9223372036854775808", Kind::int_, "-9223372036854775808"},
      {"-9223372036854775809", Kind::float_, "-9.223372036854776e+18"},
      {"5.0", Kind::float_, "5.0"},
      {"1e2", Kind::float_, "100.0"},
      {"1E+2", Kind::float_, "100.0"},
      {"-0.0", Kind::float_, "-0.0"},
      {"0.1", Kind::float_, "0.1"},
      {"1e-7", Kind::float_, "1e-7"},
      {"1e21", Kind::float_, "1e+21"},
      {"2.5e-324", Kind::float_, "5e-324"},
      {"1e-400", Kind::float_, "0.0"},
      {"-1e-400", Kind::float_, "-0.0"},
      {"0.0000e-99999", Kind::float_, "0.0"},
      {"1.7976931348623157e308", Kind::float_, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
    EXPECT_EQ(to_text(*v), c.printed) << c.text;
  }
}

TEST(Parse, Strings) {
  struct Case {
    std::string text;
    std::string value;
  };
  const Case cases[] = {
      {R"("")", ""},
      {R"("a\"b\\c\/d")", "a\"b\\c/d"},
      {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83c\udfb5")", "\xf0\x9f\x8e\xb5"},
      {"\"\xf0\x9f\x8e\xb5 raw\"", "\xf0\x9f\x8e\xb5 raw"},
      {R"("\u0000")", std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error().message();
    ASSERT_TRUE(v->is_string());
    EXPECT_EQ(*v->if_string(), c.value) << c.text;
  }
}

TEST(Parse, BlanksAndStructure) {
  auto v = parse(" \t\r\n{ \"b\" : [ 1 , true , null ] , \"a\" : { } }\n \n");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(to_text(*v), R"({"a":{},"b":[1,true,null]})");
  auto dup = parse(R"({"k":1,"k":{"x":2}})");
  ASSERT_TRUE(dup);
  EXPECT_EQ(to_text(*dup), R"({"k":{"x":2}})");
}

TEST(Parse, SizeBounds) {
  ParseLimits small;
  small.max_bytes = 8;
  EXPECT_EQ(parse("[1,2,3,4]", small).error().message(), "document too large at line 1 column 0");
  EXPECT_TRUE(parse("[1,2,3]", small));
  ParseLimits few;
  few.max_values = 3;
  EXPECT_TRUE(parse("[1,2]", few));
  EXPECT_EQ(parse("[1,2,3]", few).error().message(), "too many values at line 1 column 6");
  EXPECT_EQ(ParseLimits{}.max_bytes, kMaxDocumentBytes);
  EXPECT_GE(kMaxDocumentBytes, std::size_t{64} << 20);
}

TEST(Parse, MangledTextNeverCrashesAndRoundTrips) {
  const std::string base =
      R"({"graph":{"nodes":[{"id":1,"op":"lowpass_hz","args":{"cutoff_hz":1200.5,"q":0.707}},)"
      R"({"id":2,"name":"d\u00e9lai \"x\"","enabled":false,"pts":[[0,1e-7],[-3,2.5e+20]]}],"output":null},)"
      R"("s":"\ud83c\udfb5","n":-9223372036854775808,"u":18446744073709551615})";
  ASSERT_TRUE(parse(base));
  std::uint64_t seed = 7;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<std::size_t>(seed >> 33);
  };
  const char alphabet[] = "{}[]:,\"\\-+.0123456789eEtrufalsn \n\x01\x80\xff";
  std::size_t parsed = 0;
  for (int i = 0; i < 5000; ++i) {
    std::string text = base;
    const std::size_t edits = 1 + next() % 4;
    for (std::size_t e = 0; e < edits; ++e) {
      const std::size_t at = next() % text.size();
      switch (next() % 3) {
        case 0: text[at] = alphabet[next() % (sizeof alphabet - 1)]; break;
        case 1: text.erase(at, 1 + next() % 3); break;
        default: text.resize(at); break;
      }
      if (text.empty()) break;
    }
    auto v = parse(text);
    if (!v) {
      const std::string m = v.error().message();
      EXPECT_NE(m.find(" at line "), std::string::npos) << m;
      continue;
    }
    ++parsed;
    const std::string out = to_text(*v);
    auto again = parse(out);
    ASSERT_TRUE(again) << out;
    EXPECT_EQ(to_text(*again), out);
  }
  EXPECT_GT(parsed, 0u);
}

TEST(ParseOuter, KeepsMembersInTextOrderWithRepeatsAndTheirEnds) {
  const std::string text = "{\"b\":1, \"a\":{\"x\":[2]},\"b\":\"z\"}\r\n";
  auto doc = parse_outer(text);
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(doc->kind, Kind::object);
  ASSERT_EQ(doc->items.size(), 3u);
  EXPECT_EQ(doc->items[0].key, "b");
  EXPECT_EQ(doc->items[1].key, "a");
  EXPECT_EQ(to_text(doc->items[1].value), "{\"x\":[2]}");
  EXPECT_EQ(doc->items[2].key, "b");
  EXPECT_EQ(text.substr(0, doc->items[0].end), "{\"b\":1");
  EXPECT_EQ(doc->end, text.size() - 2);

  auto arr = parse_outer("[\"op\", 3]");
  ASSERT_TRUE(arr);
  EXPECT_EQ(arr->kind, Kind::array);
  ASSERT_EQ(arr->items.size(), 2u);
  auto scalar = parse_outer(" 7 ");
  ASSERT_TRUE(scalar);
  EXPECT_EQ(scalar->kind, Kind::uint);
}

TEST(ParseOuter, FailsAsParseDoesAndCountsTheOuterLevel) {
  for (const std::string text : {"{\"a\":1", "{\"a\":1} x", "", "[1,]", "{\"a\" 1}"}) {
    auto whole = parse(text);
    auto outer = parse_outer(text);
    ASSERT_FALSE(whole);
    ASSERT_FALSE(outer) << text;
    EXPECT_EQ(outer.error().message(), whole.error().message()) << text;
  }
  const auto nested = [](std::size_t levels) {
    return "{\"a\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
  };
  EXPECT_TRUE(parse_outer(nested(127)));
  auto deep = parse_outer(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().code, ParseErrorCode::recursion_limit_exceeded);
}

TEST(PositionAt, CountsLinesAndBytesWithinTheLine) {
  EXPECT_EQ(position_at("ab\ncd", 4).line, 2u);
  EXPECT_EQ(position_at("ab\ncd", 4).column, 1u);
  EXPECT_EQ(position_at("abc", 99).column, 3u);
}
