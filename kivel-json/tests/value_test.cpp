/*
 * Builds values by parsing, by direct construction and through the shape helpers, then mostly
 * checks them by comparing the exact text from to_text. That text lists members in key order, so
 * the expected strings are sorted whatever the insertion order. A change to the writer's spacing
 * or number format would therefore fail these tests too.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

using namespace kivel::json;

// The later "b" replaces the earlier one, so 1 is lost and 3 stays. "ab" sorts between "a" and
// "b".
TEST(Value, ObjectKeepsKeyOrderAndLastValue) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"ab":4})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(to_text(*v), R"({"a":2,"ab":4,"b":3})");
}

TEST(Value, KeysSortByUnsignedBytesShorterFirst) {
  Object o;
  // The last key expected starts with byte 0xC3, which is negative as a signed char. Only an
  // unsigned comparison puts it after "z" (0x7A).
  for (const char* k : {"\xc3\xa9", "z", "to_input", "to", "from_node", "from", "A", ""}) o.insert(k, Value(1));
  std::string keys;
  for (const auto& m : o) keys += "[" + m.key + "]";
  EXPECT_EQ(keys, "[][A][from][from_node][to][to_input][z][\xc3\xa9]");
  EXPECT_TRUE(o.erase("z"));
  EXPECT_FALSE(o.erase("z"));
  EXPECT_EQ(o.find("z"), nullptr);
  ASSERT_NE(o.find("to"), nullptr);
}

TEST(Value, KindsAndDeepCopy) {
  // The literal -0 is the int 0, so it has no sign to keep. A signed argument takes its kind from
  // its value: zero gives uint, -1 gives int_.
  EXPECT_EQ(Value(-0).kind(), Kind::uint);
  EXPECT_EQ(Value(-1).kind(), Kind::int_);
  EXPECT_EQ(Value(std::uint64_t{5}).kind(), Kind::uint);
  EXPECT_EQ(Value(5.0).kind(), Kind::float_);
  EXPECT_TRUE(Value(std::nan("")).is_null());
  Value a = make_object({{"list", make_array({Value(1), Value("x")})}});
  Value b = a.clone();
  // The append goes into the array nested inside the clone. A clone that shared its inner array
  // would also show the third element in a.
  b.if_object()->find("list")->if_array()->push_back(Value(true));
  EXPECT_EQ(to_text(a), R"({"list":[1,"x"]})");
  EXPECT_EQ(to_text(b), R"({"list":[1,"x",true]})");
}

TEST(Value, VariantShapes) {
  EXPECT_EQ(to_text(unit_variant("graph_input")), R"("graph_input")");
  EXPECT_EQ(to_text(newtype_variant("node", Value(7))), R"({"node":7})");
  Object fields;
  put_member_u32(fields, "id", 3);
  put_member_string(fields, "arg", "q");
  put_member_f64(fields, "min", 0.0);
  put_member_f64(fields, "max", std::numeric_limits<double>::infinity());
  EXPECT_EQ(to_text(struct_variant("set_arg_in_range", std::move(fields))),
            R"({"set_arg_in_range":{"arg":"q","id":3,"max":null,"min":0.0}})");
  const std::vector<std::uint8_t> pitches = {60, 64, 67};
  EXPECT_EQ(to_text(list_to_value(pitches, [](std::uint8_t p) { return Value(p); })), "[60,64,67]");
  const std::map<std::string, double> args = {{"q", 0.5}, {"cutoff_hz", 1000.0}};
  EXPECT_EQ(to_text(map_to_value(args, [](double d) { return Value(d); })), R"({"cutoff_hz":1000.0,"q":0.5})");
  EXPECT_EQ(to_text(map_to_value(std::map<std::string, double>{}, [](double d) { return Value(d); })), "{}");

  // The named writers of tags, newtype payloads and struct-variant fields give the same shapes.
  Object stimulus;
  put_member_u8(stimulus, "pitch", 60);
  put_tag_member(stimulus, "kind", "single_note");
  EXPECT_EQ(to_text(Value(stimulus)), R"({"kind":"single_note","pitch":60})");
  EXPECT_EQ(to_text(put_newtype_variant_u32("node", 7)), R"({"node":7})");
  EXPECT_EQ(to_text(put_newtype_variant_string("param", "cutoff")), R"({"param":"cutoff"})");
  Object hint;
  put_variant_member_u32(hint, "id", 3);
  put_variant_member_f64(hint, "max", std::numeric_limits<double>::quiet_NaN());
  put_variant_member_string(hint, "arg", "q");
  // "arg" is already set to "q", so this write replaces it and the text holds a single "arg" with
  // "gain".
  put_variant_member_str(hint, "arg", "gain");
  EXPECT_EQ(to_text(struct_variant("set_arg_in_range", std::move(hint))),
            R"({"set_arg_in_range":{"arg":"gain","id":3,"max":null}})");
  Object params;
  const Value nested = make_object({{"b", make_array({Value(1)})}});
  put_map_entry(params, "p", nested);
  EXPECT_EQ(to_text(Value(params)), R"({"p":{"b":[1]}})");
  EXPECT_EQ(to_text(json_array_to_value(Array{Value(-1), Value(2.0)})), "[-1,2.0]");
}
