/*
 * Runs small hand-built types through root_document and compares the schema text in two modes:
 * references into `definitions`, or bodies written in place. A TypeInfo pairs its names with a
 * body function, and a body that has members of other types asks the generator it is given for
 * their schemas. The later tests call the helper functions directly, some on schemas parsed from
 * text. Expected strings have object keys in byte order, whatever order a body sets them in.
 */
#include <gtest/gtest.h>

#include "parse_fixture.hpp"
#include "kivel/json/write.hpp"
#include "kivel/schema/generator.hpp"

namespace kivel::schema {
namespace {

using testing::parse;

std::string text(const json::Value& v) { return json::to_text(v); }

// Test-only types: two records that share a definition name, a record that
// reaches itself, and a record with named, documented and optional fields.
json::Value leaf_a_body(Generator&) { return parse(R"({"type":"string","enum":["a"]})"); }
json::Value leaf_b_body(Generator&) { return parse(R"({"type":"string","enum":["b"]})"); }
constexpr TypeInfo kLeafA{"Leaf", "test::a::Leaf", TypeInfo::Kind::named, leaf_a_body};
// Shares the short name `Leaf` with kLeafA but differs in its full name and body, so the two must
// not end up as one definition.
constexpr TypeInfo kLeafB{"Leaf", "test::b::Leaf", TypeInfo::Kind::named, leaf_b_body};

// Declared ahead because kTree needs the function's address while the body in turn refers to
// kTree.
json::Value tree_body(Generator& g);
constexpr TypeInfo kTree{"Tree", "test::Tree", TypeInfo::Kind::named, tree_body};
json::Value tree_body(Generator& g) {
  // Asks for kTree while kTree's own body is being built; writing bodies in place here would never
  // end, so a reference has to come back.
  json::Value children = g.list_of(kTree);
  return json::make_object({{"type", "object"}, {"properties", json::make_object({{"children", std::move(children)}})}});
}

// Has no `type` keyword to which "null" could be added, so its optional form needs an `anyOf`
// around it.
json::Value ref_only_body(Generator&) { return parse(R"({"oneOf":[{"type":"string"},{"type":"integer"}]})"); }
constexpr TypeInfo kNoType{"NoType", "test::NoType", TypeInfo::Kind::named, ref_only_body};

// The order of requests decides the names: kLeafA is asked for before kLeafB, so it becomes `Leaf`
// and the other `Leaf2`. Asking for kLeafA again reuses `Leaf` and adds no third definition.
json::Value holder_body(Generator& g) {
  // With references on, this is a bare `$ref`, and the description set next to it forces the
  // rewrite into `allOf`. In inline mode it is the leaf's own body, and the description simply
  // joins its keys.
  json::Value first = g.subschema(kLeafA);
  set(first, "description", json::Value("the first"));
  json::Value maybe = g.optional(kNoType);
  set(maybe, "default", json::Value());
  return json::make_object({
      {"type", "object"},
      {"properties", json::make_object({{"first", std::move(first)},
                                        {"second", g.subschema(kLeafB)},
                                        {"again", g.subschema(kLeafA)},
                                        {"maybe", std::move(maybe)},
                                        {"count", optional_schema(i32_schema())}})},
  });
}
constexpr TypeInfo kHolder{"Holder", "test::Holder", TypeInfo::Kind::named, holder_body};

// `first` and `again` are the same type, yet `first` alone is wrapped in `allOf`, because it alone
// has a keyword beside its `$ref`. `maybe` keeps its null default next to `anyOf`, where no
// wrapping is needed.
TEST(SchemaGenerator, DefinitionsModeNamesReferencesAndRewrites) {
  const json::Value doc = root_document(Settings::draft07(), kHolder);
  EXPECT_EQ(text(doc),
            R"({"$schema":"http://json-schema.org/draft-07/schema#",)"
            R"("definitions":{"Leaf":{"enum":["a"],"type":"string"},"Leaf2":{"enum":["b"],"type":"string"},)"
            R"("NoType":{"oneOf":[{"type":"string"},{"type":"integer"}]}},)"
            R"("properties":{"again":{"$ref":"#/definitions/Leaf"},)"
            R"("count":{"maximum":2147483647.0,"minimum":-2147483648.0,"type":["integer","null"]},)"
            R"("first":{"allOf":[{"$ref":"#/definitions/Leaf"}],"description":"the first"},)"
            R"("maybe":{"anyOf":[{"$ref":"#/definitions/NoType"},{"type":"null"}],"default":null},)"
            R"("second":{"$ref":"#/definitions/Leaf2"}},)"
            R"("title":"Holder","type":"object"})");
}

// No type in kHolder reaches itself, so inline mode needs neither a `$ref` nor a `definitions`
// member.
TEST(SchemaGenerator, InlineModeWritesBodiesInPlace) {
  const json::Value doc = root_document(Settings::draft07_inline(), kHolder);
  const std::string t = text(doc);
  EXPECT_EQ(t.find("$ref"), std::string::npos) << t;
  EXPECT_EQ(doc.if_object()->find("definitions"), nullptr);
  EXPECT_EQ(text(*doc.if_object()->find("properties")->if_object()->find("maybe")),
            R"({"anyOf":[{"oneOf":[{"type":"string"},{"type":"integer"}]},{"type":"null"}],"default":null})");
  EXPECT_EQ(text(*doc.if_object()->find("properties")->if_object()->find("first")),
            R"({"description":"the first","enum":["a"],"type":"string"})");
}

// The Tree body appears twice: once as the root and once under `definitions`, where the `$ref`
// inside `children` needs a target. Inline mode gives the same text, since recursion cannot be
// written in place.
TEST(SchemaGenerator, TypeReachingItselfGetsAReferenceInBothModes) {
  for (const Settings& s : {Settings::draft07(), Settings::draft07_inline()}) {
    const json::Value doc = root_document(s, kTree);
    EXPECT_EQ(text(doc),
              R"({"$schema":"http://json-schema.org/draft-07/schema#",)"
              R"("definitions":{"Tree":{"properties":{"children":{"items":{"$ref":"#/definitions/Tree"},)"
              R"("type":"array"}},"type":"object"}},)"
              R"("properties":{"children":{"items":{"$ref":"#/definitions/Tree"},"type":"array"}},)"
              R"("title":"Tree","type":"object"})");
  }
}

// `true` already accepts null and stays as it is, while `false` accepts nothing, so its optional
// form accepts null alone. A `type` gains "null" at its end unless it is there already, and a
// schema without `type`, such as a `$ref`, is wrapped in `anyOf`.
TEST(SchemaGenerator, OptionalForms) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"true", "true"},
      {"false", R"({"type":"null"})"},
      {R"({"type":"string","enum":["x"]})", R"({"enum":["x"],"type":["string","null"]})"},
      {R"({"type":["integer","string"]})", R"({"type":["integer","string","null"]})"},
      {R"({"type":["integer","null"]})", R"({"type":["integer","null"]})"},
      {R"({"type":"null"})", R"({"type":"null"})"},
      {R"({"$ref":"#/definitions/X"})", R"({"anyOf":[{"$ref":"#/definitions/X"},{"type":"null"}]})"},
  };
  for (const auto& c : cases) EXPECT_EQ(text(optional_schema(parse(c.in))), c.out) << c.in;
}

// Integer bounds are written as floating-point numbers, so the largest u32 reads 4294967295.0; the
// float types carry no bounds.
TEST(SchemaGenerator, PrimitiveForms) {
  EXPECT_EQ(text(u32_schema()), R"({"maximum":4294967295.0,"minimum":0.0,"type":"integer"})");
  EXPECT_EQ(text(f32_schema()), R"({"type":"number"})");
  EXPECT_EQ(text(f64_schema()), R"({"type":"number"})");
  EXPECT_EQ(text(free_object_schema()), R"({"additionalProperties":true,"type":"object"})");
  EXPECT_EQ(text(array_schema(string_schema())), R"({"items":{"type":"string"},"type":"array"})");
}

// In `a` the `$ref` has a sibling, so it moves to the end of the `allOf` that is already there. In
// `b` it stands alone and stays. The object under `default` is data, not a schema, so its `$ref`
// key must survive beside `other`.
TEST(SchemaGenerator, RewriteLeavesValuesAndLoneReferencesAlone) {
  json::Value s = parse(R"({"properties":{"a":{"$ref":"#/x","allOf":[{"type":"object"}]},"b":{"$ref":"#/y"}},)"
                        R"("default":{"$ref":"kept","other":1}})");
  rewrite_ref_siblings(s);
  EXPECT_EQ(text(s), R"({"default":{"$ref":"kept","other":1},"properties":{"a":{"allOf":[{"type":"object"},)"
                     R"({"$ref":"#/x"}]},"b":{"$ref":"#/y"}}})");
}

TEST(SchemaGenerator, RootTitleOfTheBodyIsKept) {
  // The lambda captures nothing, so it can serve as the body function of a constexpr TypeInfo.
  constexpr TypeInfo titled{"Named", "test::Titled", TypeInfo::Kind::named,
                            [](Generator&) { return parse(R"({"title":"Own","type":"object"})"); }};
  // The type's name `Named` would be the title only if the body had not set one.
  EXPECT_EQ(text(root_document(Settings::draft07(), titled)),
            R"({"$schema":"http://json-schema.org/draft-07/schema#","title":"Own","type":"object"})");
}

}  // namespace
}  // namespace kivel::schema
