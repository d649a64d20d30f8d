/*
 * Pins the exact text produced for numbers, strings and containers, and checks that parsing the
 * text gives the same value back. Values go through to_text or to_pretty_text, which emit object
 * members in key order, while TextWriter appends straight to a caller's string in call order.
 * ValueWriter takes the same calls as TextWriter but builds a value, handed over by take.
 * Non-finite numbers become null on each of these paths.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

using namespace kivel::json;

TEST(Write, DoubleForms) {
  struct Case {
    double d;
    std::string text;
  };
  // The rows sit on both sides of the switches between plain and exponent form. 0.00001 is still
  // plain but 0.000001 becomes 1e-6, and 1e15 is plain but 1e16 is not. Whole numbers in plain
  // form keep ".0", so they parse back as floats, and positive exponents carry a plus sign.
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {123.456, "123.456"},
      {0.00001, "0.00001"},
      {0.000015, "0.000015"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {123456789012345.6, "123456789012345.6"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {-2.5e20, "-2.5e+20"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_f64(c.d), c.text) << c.text;
}

// A float gets the shortest digits that identify it among floats, so 0.1f prints as 0.1. Widening
// it first exposes the digits of the nearby double instead.
TEST(Write, FloatDigits) {
  EXPECT_EQ(format_f32(0.1f), "0.1");
  EXPECT_EQ(format_f32(0.75f), "0.75");
  EXPECT_EQ(format_f32(1.0f), "1.0");
  EXPECT_EQ(format_f32(FLT_MAX), "3.4028235e+38");
  EXPECT_EQ(format_f32(1e-7f), "1e-7");
  EXPECT_EQ(format_f32(std::numeric_limits<float>::infinity()), "null");
  // Widened to a double, a float keeps the digits of the double.
  EXPECT_EQ(format_f64(static_cast<double>(0.1f)), "0.10000000149011612");
  Object o;
  put_member_f32(o, "x", 0.75f);
  EXPECT_EQ(to_text(Value(o)), R"({"x":0.75})");
}

TEST(Write, NumbersRoundTrip) {
  const Value values[] = {
      Value(std::numeric_limits<std::uint64_t>::max()),
      Value(std::numeric_limits<std::int64_t>::min()),
      Value(0.1),
      Value(1e-7),
      Value(1e21),
      Value(-0.0),
      Value(static_cast<double>(0.1f)),
      Value(static_cast<double>(FLT_MAX)),
      Value(5e-324),
      Value(std::int32_t{-3}),
  };
  for (const auto& v : values) {
    const std::string text = to_text(v);
    auto back = parse(text);
    ASSERT_TRUE(back) << text;
    // The kind is compared as well as the text, since a float written without a fraction or
    // exponent would come back as an integer.
    EXPECT_EQ(back->kind(), v.kind()) << text;
    EXPECT_EQ(to_text(*back), text);
    if (v.is_float()) {
      // Comparing bits tells -0.0 from 0.0, which == treats as equal.
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*back->if_float()), std::bit_cast<std::uint64_t>(*v.if_float())) << text;
    } else {
      EXPECT_EQ(*back, v) << text;
    }
  }
  // The short float text is parsed as a double and then narrowed. The narrowing must land on the
  // same float bits, even for 1e-45f, which rounds to the smallest subnormal.
  for (float f : {0.1f, 1e-7f, FLT_MAX, 3.14159f, -0.0f, 1e-45f}) {
    auto back = parse(format_f32(f));
    ASSERT_TRUE(back);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(static_cast<float>(back->as_f64())), std::bit_cast<std::uint32_t>(f)) << f;
  }
  EXPECT_EQ(to_text(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
  EXPECT_EQ(to_text(Value(std::numeric_limits<std::int64_t>::min())), "-9223372036854775808");
}

TEST(Write, NonFiniteBecomesNull) {
  Object o;
  put_member_f64(o, "glide_s", std::nan(""));
  // An empty option still writes its member, with null as the value, so the key does not vanish
  // from the object.
  put_member_option_u32(o, "output", std::nullopt);
  EXPECT_EQ(to_text(Value(o)), R"({"glide_s":null,"output":null})");
}

TEST(Write, StringEscaping) {
  EXPECT_EQ(to_text(Value("a\"b\\c/d")), R"("a\"b\\c/d")");
  EXPECT_EQ(to_text(Value("\b\f\n\r\t")), R"("\b\f\n\r\t")");
  EXPECT_EQ(to_text(Value(std::string("\x01\x1f\x7f", 3))), "\"\\u0001\\u001f\x7f\"");
  EXPECT_EQ(to_text(Value(std::string(1, '\0'))), R"("\u0000")");
  EXPECT_EQ(to_text(Value("\xc3\xa9\xe2\x82\xac")), "\"\xc3\xa9\xe2\x82\xac\"");
}

TEST(Write, ValuesInKeyOrderAndCompact) {
  Object edge;
  put_member_u32(edge, "to", 3);
  put_member(edge, "inlet", Value("audio"));
  put_member(edge, "from", Value("graph_input"));
  put_member_f64(edge, "amount", 1.0);
  put_member_u32(edge, "to_input", 1);
  put_member_u32(edge, "to", 4);  // the second write wins
  EXPECT_EQ(to_text(Value(edge)), R"({"amount":1.0,"from":"graph_input","inlet":"audio","to":4,"to_input":1})");
  EXPECT_EQ(to_text(Value(Array{})), "[]");
  EXPECT_EQ(to_text(Value(Object{})), "{}");
  EXPECT_EQ(to_text(make_array({Value(), Value(true), Value(false), make_array({}), make_object({{"a", Value(1)}})})),
            R"([null,true,false,[],{"a":1}])");
}

TEST(Write, TextWriterKeepsDeclaredOrder) {
  std::string out;
  TextWriter w(out);
  w.begin_object();
  w.key("max_nodes");
  w.u64(64);
  w.key("estimated_cpu_relative");
  w.f32(0.1f);
  w.key("list");
  w.begin_array();
  w.i64(-1);
  w.f64(2.0);
  w.begin_object();
  w.end_object();
  w.null();
  w.end_array();
  w.key("params");
  // Members written through key stay in call order, but a whole value is emitted in its own key
  // order, so "b" then "a" comes out as "a" then "b".
  w.value(make_object({{"b", Value(1)}, {"a", Value("x")}}));
  w.key("label");
  w.option_string(std::nullopt);
  w.end_object();
  EXPECT_EQ(out, R"({"max_nodes":64,"estimated_cpu_relative":0.1,"list":[-1,2.0,{},null],"params":{"a":"x","b":1},"label":null})");
}

TEST(Write, DeepValueWithoutRecursion) {
  Value v;
  for (int i = 0; i < 100000; ++i) {
    // Each round moves the chain built so far into a new one-element array. Copying it instead
    // would make the work grow with the square of the depth.
    Array a;
    a.push_back(std::move(v));
    v = Value(std::move(a));
  }
  const std::string text = to_text(v);
  // 100000 arrays give 200000 brackets, and the innermost default value adds the four letters of
  // null.
  EXPECT_EQ(text.size(), 200000u + 4u);
  // Destruction of the chain must not exhaust the stack either.
  v = Value();
  // In this second chain each level is an object with a string member beside the nested one, and
  // the centre mixes arrays and objects. It is destroyed when the test ends, so teardown has to
  // cope with siblings as well as depth.
  Value wide = make_object({{"a", make_array({make_object({{"b", Value(1)}}), Value("x")})}});
  for (int i = 0; i < 100000; ++i) {
    Object o;
    o.insert("s", Value("t"));
    o.insert("k", std::move(wide));
    wide = Value(std::move(o));
  }
}

TEST(Write, TextWriterMemberKinds) {
  std::string out;
  TextWriter w(out);
  w.begin_object();
  w.key("i32_min");
  w.i64(std::numeric_limits<std::int32_t>::min());
  w.key("u64_max");
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.key("bands");
  const float bands[] = {0.1f, std::nanf(""), 2.0f, -std::numeric_limits<float>::infinity()};
  // A non-finite element is written as null in place, so the list keeps its length and the later
  // elements keep their positions.
  w.f32_list(bands);
  w.key("none");
  w.f32_list({});
  w.key("size");
  w.u32_pair(512, 4294967295u);
  w.key("nan");
  w.f64(std::nan(""));
  w.end_object();
  EXPECT_EQ(out, R"({"i32_min":-2147483648,"u64_max":18446744073709551615,"bands":[0.1,null,2.0,null],)"
                 R"("none":[],"size":[512,4294967295],"nan":null})");
}

TEST(Write, FlattenedRecordContinuesTheCallersObject) {
  // The caller writes its own members first, or none, then hands the open
  // object to the record that is flattened into it.
  const auto flatten = [](std::string out, bool has_members) {
    // The flag decides whether a comma goes before the first key: after {"ok":true the writer must
    // add one, after a bare { it must not. The continued writer never opened the object, so the
    // closing brace is appended by hand.
    TextWriter inner = TextWriter::continuing_object(out, has_members);
    inner.key("rms");
    inner.f32(0.5f);
    inner.key("peak");
    inner.f32(1.0f);
    out.push_back('}');
    return out;
  };
  EXPECT_EQ(flatten("{", false), R"({"rms":0.5,"peak":1.0})");
  EXPECT_EQ(flatten(R"({"ok":true)", true), R"({"ok":true,"rms":0.5,"peak":1.0})");
}

TEST(Write, ValueWriterBuildsTheSameValue) {
  // One writer routine, both outputs: the value holds the text's members,
  // sorted, with f32 widened.
  const auto record = [](auto& w) {
    w.begin_object();
    w.key("z");
    w.begin_array();
    w.u64(1);
    w.begin_object();
    w.key("b");
    w.null();
    w.key("a");
    w.string("x");
    w.end_object();
    w.end_array();
    w.key("f");
    w.f32(0.5f);
    w.key("pair");
    w.u32_pair(1, 2);
    w.key("list");
    const float l[] = {0.25f, std::nanf("")};
    w.f32_list(l);
    w.key("v");
    w.value(make_object({{"k", Value(-1)}}));
    w.end_object();
  };
  std::string text;
  TextWriter tw(text);
  record(tw);
  EXPECT_EQ(text, R"({"z":[1,{"b":null,"a":"x"}],"f":0.5,"pair":[1,2],"list":[0.25,null],"v":{"k":-1}})");
  ValueWriter vw;
  record(vw);
  const Value v = vw.take();
  EXPECT_EQ(to_text(v), R"({"f":0.5,"list":[0.25,null],"pair":[1,2],"v":{"k":-1},"z":[1,{"a":"x","b":null}]})");
  // Equality holds because 0.5 and 0.25 are exact in binary. With 0.1f the text would say 0.1,
  // which parses to a different double from the widened float that ValueWriter stores.
  EXPECT_EQ(v, *parse(text));
  // A single scalar call with no surrounding container is already a complete value for take.
  ValueWriter scalar;
  scalar.f32(0.1f);
  EXPECT_EQ(to_text(scalar.take()), "0.10000000149011612");
}

TEST(Write, PrettyText) {
  auto v = parse(R"({"b":[1,{"x":null}],"a":{},"c":[],"d":"q\n"})");
  ASSERT_TRUE(v);
  // Each level indents by two spaces, and empty containers stay on one line as {} or [].
  EXPECT_EQ(to_pretty_text(*v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": null\n"
            "    }\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": \"q\\n\"\n"
            "}");
  EXPECT_EQ(to_pretty_text(Value(Array{})), "[]");
  EXPECT_EQ(to_pretty_text(Value(7)), "7");
  // Deep nesting is walked without recursion.
  Value deep = Value(1);
  // Indentation grows with depth, so the text grows with the square of the nesting: 2000 levels
  // already give about 8 million spaces.
  for (int i = 0; i < 2000; ++i) deep = Value(Array{std::move(deep)});
  const std::string text = to_pretty_text(deep);
  EXPECT_EQ(text.substr(0, 6), "[\n  [\n");
  EXPECT_EQ(text.back(), ']');
}
