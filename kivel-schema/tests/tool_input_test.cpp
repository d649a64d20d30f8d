#include <gtest/gtest.h>

#include <string>

#include "kivel/json/write.hpp"
#include "kivel/schema/tool_input.hpp"
#include "parse_fixture.hpp"

namespace kivel::schema {
namespace {

using testing::parse;

std::string text(const json::Value& v) { return json::to_text(v); }

// A closed record with a property called `title`, an optional member with a
// null default, a member with a default and a named type written in place.
json::Value mode_body(Generator&) {
  const DescribedWord words[] = {{"a", "first"}, {"b", "second"}};
  // This description is there to be replaced: form_body sets its own text on the property, and the
  // expected schema no longer contains "own text".
  return one_of_enum_schema(words, "own text");
}
constexpr TypeInfo kMode{"Mode", "test::Mode", TypeInfo::Kind::named, mode_body};

// The second argument of object_schema closes the record, which shows as `additionalProperties`
// false. The two flags after a property's name say whether it has a default and whether it is
// marked required.
json::Value form_body(Generator& g) {
  json::Value body = object_schema("A form.", true);
  // A property that happens to be called `title` sits under `properties` and must outlive the
  // removal of the root's title.
  add_required_property(body, "title", false, false, string_schema());
  // An inline type with an empty name: its schema is written in place, so "null" can join its
  // `type` list instead of an `anyOf` around a reference.
  json::Value note = g.optional(TypeInfo{"", "Option<String>", TypeInfo::Kind::inline_,
                                         [](Generator&) { return string_schema(); }});
  add_schema_default(note, option_string_to_json_value(std::nullopt));
  add_optional_property(body, "note", true, false, std::move(note));
  json::Value flag = boolean_schema();
  add_schema_default(flag, false);
  // Added through the required variant, yet left out of `required` because it has a default.
  add_required_property(body, "flag", true, false, std::move(flag));
  json::Value mode = g.subschema(kMode);
  add_schema_description(mode, "the property's text");
  add_required_property(body, "mode", false, false, std::move(mode));
  return body;
}
constexpr TypeInfo kForm{"Form", "test::Form", TypeInfo::Kind::named, form_body};

TEST(ToolInputSchema, TrimsTheRootAndKeepsDeeperTitles) {
  const json::Value s = tool_input_schema(kForm);
  EXPECT_EQ(text(s),
            R"({"additionalProperties":false,"description":"A form.","properties":{)"
            R"("flag":{"default":false,"type":"boolean"},)"
            R"("mode":{"description":"the property's text","oneOf":[{"description":"first","enum":["a"],"type":"string"},)"
            R"({"description":"second","enum":["b"],"type":"string"}]},)"
            R"("note":{"default":null,"type":["string","null"]},)"
            R"("title":{"type":"string"}},"required":["mode","title"],"type":"object"})");
  // A repeated call for the same record has to give an equal schema.
  EXPECT_EQ(tool_input_schema(kForm), s);
}

// The table's rule: a member with a default is not listed; without one it is listed if its type is
// not optional or if it is marked. So an optional type that is marked is listed, but drops out
// once it also has a default.
TEST(ToolInputSchema, PropertyPlacesAndRequiredSet) {
  const struct {
    bool optional_type;
    bool has_default;
    bool marked;
    bool listed;
  } cases[] = {
      {false, false, false, true},  {false, true, false, false}, {false, false, true, true},
      {true, false, false, false},  {true, true, true, false},   {true, false, true, true},
  };
  for (const auto& c : cases) {
    json::Value body = object_schema("", false);
    (c.optional_type ? add_optional_property : add_required_property)(body, "m", c.has_default, c.marked,
                                                                      string_schema());
    // With a single property, the key's presence alone tells whether it was listed; when nothing
    // is required the key is absent, not an empty array.
    EXPECT_EQ(body.if_object()->contains("required"), c.listed)
        << c.optional_type << c.has_default << c.marked << text(body);
  }
  json::Value body = object_schema("", false);
  // Names arrive unsorted and `zeta` twice, but `required` comes out sorted and without repeats.
  // Adding `alpha` again below replaces its schema `true` and leaves one entry.
  for (std::string_view n : {"zeta", "alpha", "zeta", "mid"}) add_required_property(body, n, false, false, true);
  add_required_property(body, "alpha", false, false, string_schema());
  EXPECT_EQ(text(body), R"({"properties":{"alpha":{"type":"string"},"mid":true,"zeta":true},)"
                        R"("required":["alpha","mid","zeta"],"type":"object"})");
}

// A boolean schema has no place for a description, so `true` becomes an object holding just that,
// and `false` becomes `{"not":{}}` plus the text, which still rejects everything. An empty
// description changes nothing, not even the boolean form.
TEST(ToolInputSchema, DescriptionAndDefaultOnAnySchema) {
  const struct {
    const char* in;
    const char* description;
    const char* out;
  } cases[] = {
      {"true", "d", R"({"description":"d"})"},
      {"false", "d", R"({"description":"d","not":{}})"},
      {"true", "", "true"},
      {R"({"description":"own","type":"string"})", "new", R"({"description":"new","type":"string"})"},
  };
  for (const auto& c : cases) {
    json::Value s = parse(c.in);
    add_schema_description(s, c.description);
    EXPECT_EQ(text(s), c.out) << c.in;
  }
  json::Value s = parse(R"({"default":1})");
  add_schema_default(s, json::Value("x"));
  EXPECT_EQ(text(s), R"({"default":"x"})");
  EXPECT_EQ(text(option_string_to_json_value(std::string("t"))), R"("t")");
  EXPECT_EQ(text(option_string_to_json_value(std::nullopt)), "null");
}

// Words keep the order given, `summary` before `panel`, unlike the sorted `required` list. A
// single described word still gets its `oneOf`.
TEST(ToolInputSchema, EnumForms) {
  const std::string_view words[] = {"summary", "panel"};
  EXPECT_EQ(text(plain_enum_schema(words)), R"({"enum":["summary","panel"],"type":"string"})");
  EXPECT_EQ(text(plain_enum_schema(words, "d")), R"({"description":"d","enum":["summary","panel"],"type":"string"})");
  const DescribedWord described[] = {{"mono", "one"}};
  EXPECT_EQ(text(one_of_enum_schema(described)), R"({"oneOf":[{"description":"one","enum":["mono"],"type":"string"}]})");
}

// A body nested past what a client's reader takes.
json::Value deep_body(Generator&) {
  // The inner object plus 200 wrappings makes 201 nested levels.
  json::Value v = json::make_object({{"type", "object"}});
  for (int i = 0; i < 200; ++i) v = json::make_object({{"items", std::move(v)}, {"type", "array"}});
  return v;
}
constexpr TypeInfo kDeep{"Deep", "test::Deep", TypeInfo::Kind::named, deep_body};

TEST(ToolInputSchema, UnpublishableDocumentGivesTheClosedEmptyObject) {
  EXPECT_EQ(text(tool_input_schema(kDeep)), R"({"additionalProperties":false,"type":"object"})");
  // The body is called directly to see the reason for the refusal, which tool_input_schema does
  // not return.
  Generator g;
  auto why = publishable_value(deep_body(g));
  ASSERT_FALSE(why.has_value());
  EXPECT_EQ(why.error(), "the schema nests deeper than 127 levels");
  // The deepest a reader takes still publishes.
  json::Value edge = json::Value(json::Array{});
  // Starting at 1 gives 126 wrappings around the empty array, so exactly 127 levels; one more
  // would be refused.
  for (int i = 1; i < 127; ++i) edge = json::make_array({std::move(edge)});
  EXPECT_TRUE(publishable_value(std::move(edge)).has_value());
}

}  // namespace
}  // namespace kivel::schema
