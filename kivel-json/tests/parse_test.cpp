#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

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

// Floats read in one pass are the doubles that from_chars makes of the same text, bit for bit:
// the boundaries of the short form (53-bit significands, powers of ten up to 22) and random
// decimals of every length on both sides of them.
TEST(Parse, FloatsMatchFromCharsBitForBit) {
  std::vector<std::string> texts = {
      "0.5",  "-0.5", "1.0",  "0.1",  "0.3",   "1e22", "1e23", "1e-22", "1e-23", "9007199254740992.0",
      "9007199254740993.0", "9007199254740994.0", "4503599627370497.5", "0.000001", "123456789012345678.9",
      "1.7976931348623157e308", "4.9e-324", "2.2250738585072014e-308", "-0.0e5", "0e0", "12.5e-3", "7e+22",
      "1.00000000000000011102230246251565404236316680908203125", "5e-1", "0.1e1", "100e-2",
  };
  std::uint64_t seed = 0x9E3779B97F4A7C15ULL;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  for (int i = 0; i < 20000; ++i) {
    std::string t = next() % 2 ? "-" : "";
    const int int_digits = 1 + static_cast<int>(next() % 12);
    t += static_cast<char>('1' + next() % 9);
    for (int k = 1; k < int_digits; ++k) t += static_cast<char>('0' + next() % 10);
    t += '.';
    const int frac_digits = 1 + static_cast<int>(next() % 12);
    for (int k = 0; k < frac_digits; ++k) t += static_cast<char>('0' + next() % 10);
    if (next() % 2) {
      t += 'e';
      t += std::to_string(static_cast<int>(next() % 61) - 30);
    }
    texts.push_back(std::move(t));
  }
  for (const std::string& t : texts) {
    double expected = 0.0;
    ASSERT_EQ(std::from_chars(t.data(), t.data() + t.size(), expected).ec, std::errc()) << t;
    auto v = parse(t);
    ASSERT_TRUE(v && v->is_float()) << t;
    std::uint64_t a = 0;
    std::uint64_t b = 0;
    std::memcpy(&a, v->if_float(), 8);
    std::memcpy(&b, &expected, 8);
    EXPECT_EQ(a, b) << t;
  }
}

// Strings are skimmed a word at a time: a character that ends the skim reads the same at every
// offset within and across words.
TEST(Parse, StringCharactersAtEveryOffset) {
  auto value_of = [](std::string_view text) {
    auto v = parse(text);
    if (!v) return "error: " + v.error().message();
    return v->is_string() ? *v->if_string() : std::string("not a string");
  };
  // `a` n times, then `middle`, then a few `b`.
  auto body = [](std::size_t n, std::string_view middle) {
    std::string t(n, 'a');
    t.append(middle);
    t.append(n % 7, 'b');
    return t;
  };
  auto quoted = [](std::string_view inner) {
    std::string t(1, '"');
    t.append(inner);
    t.push_back('"');
    return t;
  };
  for (std::size_t n = 0; n < 20; ++n) {
    const std::string column = std::to_string(n + 2);
    EXPECT_EQ(value_of(quoted(body(n, "\\n"))), body(n, "\n"));
    EXPECT_EQ(value_of(quoted(body(n, "\xc3\xa9"))), body(n, "\xc3\xa9"));
    EXPECT_EQ(value_of(quoted(body(n, "\x01"))),
              "error: control character (\\u0000-\\u001F) found while parsing a string at line 1 column " + column);
    EXPECT_EQ(value_of(quoted(body(n, "\xff"))), "error: invalid unicode code point at line 1 column " + column);
    std::string open(1, '"');
    open.append(n, 'a');
    EXPECT_EQ(value_of(open), "error: EOF while parsing a string at line 1 column " + std::to_string(n + 1));
    EXPECT_EQ(value_of(quoted(std::string(n, 'a')) + " "), std::string(n, 'a'));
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

// Members come out in byte order of their keys with the last of each repeated key, however many
// there are and in whatever order they were written.
TEST(Parse, MembersInKeyOrderWithTheLastOfEachRepeat) {
  auto short_one = parse(R"({"b":1,"a":2,"b":3,"c":4,"a":5,"":6,"a":7})");
  ASSERT_TRUE(short_one);
  EXPECT_EQ(to_text(*short_one), R"({"":6,"a":7,"b":3,"c":4})");
  auto member = [](std::string& to, int key, int value) {
    to.append("\"k").append(std::to_string(1000 + key)).append("\":").append(std::to_string(value));
  };
  for (const int n : {31, 32, 33, 200}) {
    std::string text = "{";
    std::string expected = "{";
    for (int i = n - 1; i >= 0; --i) {
      member(text, i, i);
      text += ',';
      member(text, i, i + 1);
      text += i > 0 ? ',' : '}';
    }
    for (int i = 0; i < n; ++i) {
      member(expected, i, i + 1);
      expected += i + 1 < n ? ',' : '}';
    }
    auto v = parse(text);
    ASSERT_TRUE(v) << n;
    EXPECT_EQ(to_text(*v), expected) << n;
  }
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
