/*
 * Compiles schemas given as text, validates documents against them and compares the exact failure
 * messages. Most tests go through `texts`, which flattens a report into strings and also checks
 * that the quick is_valid answer agrees with the full report. The tests fix the wording, order and
 * pointers of failures, the bounds on message size and failure count, and what Validator::compile
 * must refuse.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "parse_fixture.hpp"
#include "kivel/schema/validator.hpp"

namespace kivel::schema {
namespace {

using testing::parse;

// Gives each failure as its message, followed by " at " and the pointer unless the failure is at
// the document's root, where the pointer is empty. Failures beyond `limit` become one last entry
// such as "+2", so an empty result means a valid document.
std::vector<std::string> texts(std::string_view schema, std::string_view doc, std::size_t limit = 256) {
  auto validator = Validator::compile(parse(schema));
  EXPECT_TRUE(validator.has_value()) << schema;
  // An empty list would look like a valid document, but the EXPECT above has already failed the
  // test.
  if (!validator) return {};
  std::vector<std::string> out;
  const Report report = validator->validate(parse(doc), limit);
  for (const Failure& f : report.failures) out.push_back(f.pointer.empty() ? f.message : f.message + " at " + f.pointer);
  if (report.left_out > 0) out.push_back(std::string("+").append(std::to_string(report.left_out)));
  // Even with failures cut off by the limit, `out` is not empty, so the comparison with is_valid
  // still holds.
  EXPECT_EQ(validator->is_valid(parse(doc)), out.empty()) << schema << " " << doc;
  return out;
}

using V = std::vector<std::string>;

// Unexpected keys are named in byte order, `b` before `z`, though the document has `z` first,
// while missing names follow the schema's `required` order. An enum of three is listed in full;
// one of five shows two values and counts the other 3. Bounds are printed as the schema writes
// them, 1.0 and not 1.
TEST(SchemaValidator, MessagesOfEachKeyword) {
  const struct {
    const char* schema;
    const char* doc;
    V expected;
  } cases[] = {
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2})",
       {"Additional properties are not allowed ('b' was unexpected)"}},
      {R"({"properties":{"a":{}},"additionalProperties":false})", R"({"z":1,"b":2})",
       {"Additional properties are not allowed ('b', 'z' were unexpected)"}},
      {R"({"required":["name","id"]})", "{}", {R"("name" is a required property)", R"("id" is a required property)"}},
      {R"({"type":"object"})", "[1]", {R"([1] is not of type "object")"}},
      {R"({"type":["integer","null"]})", "\"x\"", {R"("x" is not of types "integer", "null")"}},
      {R"({"enum":["a","b","c"]})", "\"d\"", {R"("d" is not one of "a", "b" or "c")"}},
      {R"({"enum":["a","b"]})", "1.5", {R"(1.5 is not one of "a" or "b")"}},
      {R"({"enum":[1,2,3,4,5]})", "6", {R"(6 is not one of 1, 2 or 3 other candidates)"}},
      {R"({"minimum":1.0})", "0", {"0 is less than the minimum of 1.0"}},
      {R"({"maximum":32.0})", "33", {"33 is greater than the maximum of 32.0"}},
      {R"({"minLength":1})", "\"\"", {R"("" is shorter than 1 character)"}},
      {R"({"minItems":1})", "[]", {"[] has less than 1 item"}},
      {R"({"oneOf":[{"type":"string"},{"type":"integer"}]})", "null",
       {"null is not valid under any of the schemas listed in the 'oneOf' keyword"}},
      {R"({"oneOf":[{"type":"number"},{"type":"integer"}]})", "3",
       {"3 is valid under more than one of the schemas listed in the 'oneOf' keyword"}},
      {R"({"anyOf":[{"type":"string"},{"type":"null"}]})", "true",
       {"true is not valid under any of the schemas listed in the 'anyOf' keyword"}},
      {R"({"const":"linear"})", "\"log\"", {R"("linear" was expected)"}},
      {"false", R"({"a":1})", {R"(False schema does not allow {"a":1})"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(c.schema, c.doc), c.expected) << c.schema << " " << c.doc;
}

// Unexpected keys are the client's text: escaped, each cut, and a long list counted.
TEST(SchemaValidator, AdditionalPropertiesTextStaysBounded) {
  // The document has 42 keys: one with a newline, one of 300 bytes, and k100 to k139.
  std::string doc = R"({"a\nb":1,")" + std::string(300, 'L') + R"(":2)";
  for (int i = 0; i < 40; ++i) doc += ",\"k" + std::to_string(100 + i) + "\":0";
  doc += "}";
  const V got = texts(R"({"properties":{},"additionalProperties":false})", doc);
  ASSERT_EQ(got.size(), 1u);
  // The long key comes first because `L` sorts before `a`; it is cut to 256 bytes and its full
  // size given. With the escaped key and 14 of the k names, 16 keys are named, which leaves 42 -
  // 16 = 26 to count.
  std::string want = "Additional properties are not allowed ('" + std::string(256, 'L') + "\u2026 (300 bytes)', 'a\\nb'";
  for (int i = 0; i < 14; ++i) want += ", 'k" + std::to_string(100 + i) + "'";
  want += " and 26 more were unexpected)";
  EXPECT_EQ(got[0], want);
}

TEST(SchemaValidator, PointersAndOrder) {
  // Keywords in byte order, members in byte order, elements in index order; every fault is reported.
  const char* schema = R"({"definitions":{"P":{"type":"object","properties":{"x":{"type":"number"}},)"
                       R"("additionalProperties":false}},"type":"object","required":["list"],)"
                       R"("properties":{"list":{"type":"array","items":{"$ref":"#/definitions/P"}},)"
                       R"("a~b/c":{"type":"string"}}})";
  // `a~b/c` sorts before `list`, so its failure comes first although the document has it last. In
  // a pointer `~` is written `~0` and `/` is written `~1`, giving `/a~0b~1c`. The third element is
  // valid and adds nothing.
  EXPECT_EQ(texts(schema, R"({"list":[{"x":"no"},{"y":1},{"x":2}],"a~b/c":0})"),
            (V{R"(0 is not of type "string" at /a~0b~1c)", R"("no" is not of type "number" at /list/0/x)",
               "Additional properties are not allowed ('y' was unexpected) at /list/1"}));
  EXPECT_EQ(texts(schema, R"({"list":[]})"), V{});
  EXPECT_EQ(texts(schema, R"({})"), V{R"("list" is a required property)"});
}

TEST(SchemaValidator, ReferenceWinsOverItsSiblingsAndAllOfReportsInside) {
  // "ab" is shorter than 5 characters, so it passes only because draft 7 ignores keywords beside a
  // `$ref`.
  EXPECT_EQ(texts(R"({"definitions":{"S":{"type":"string"}},"$ref":"#/definitions/S","minLength":5})", "\"ab\""), V{});
  // Inside `allOf` the reference has no siblings, and the failure is reported as the inner type
  // error, not as a message about `allOf`.
  EXPECT_EQ(texts(R"({"definitions":{"S":{"type":"string"}},"allOf":[{"$ref":"#/definitions/S"}],"description":"d"})",
                  "1"),
            V{R"(1 is not of type "string")"});
}

// Four elements fail; the first two are reported and the other two appear as "+2".
TEST(SchemaValidator, LimitCountsTheRest) {
  EXPECT_EQ(texts(R"({"items":{"type":"string"}})", "[1,2,3,4]", 2),
            (V{R"(1 is not of type "string" at /0)", R"(2 is not of type "string" at /1)", "+2"}));
}

TEST(SchemaValidator, LongValuesAreCut) {
  const std::string big = "\"" + std::string(3000, 'x') + "\"";
  const V out = texts(R"({"type":"integer"})", big);
  ASSERT_EQ(out.size(), 1u);
  // The cut is at 1024 bytes: the opening quote and 1023 x's, then the ellipsis. The closing quote
  // is lost with the rest.
  EXPECT_EQ(out[0], "\"" + std::string(1023, 'x') + "… is not of type \"integer\"");
  // A limit of 2 bytes falls in the middle of the two-byte é, so the cut moves back to the quote
  // and no broken UTF-8 comes out.
  EXPECT_EQ(value_excerpt(parse("\"é\""), 2), "\"…");
  json::Array many(100000, json::Value(12345));
  const std::string cut = value_excerpt(json::Value(std::move(many)));
  // The ellipsis comes on top of the default limit of 1024 bytes, so the excerpt is slightly
  // longer than the limit.
  EXPECT_EQ(cut.size(), 1024u + std::string("…").size());
  EXPECT_TRUE(cut.starts_with("[12345,12345,"));
}

// 1.0 counts as an integer and equals the enum's 1. Both bounds are inclusive, and the last case
// tests this at the largest unsigned 64-bit value.
TEST(SchemaValidator, NumbersCompareByValue) {
  EXPECT_EQ(texts(R"({"type":"integer","enum":[1]})", "1.0"), V{});
  EXPECT_EQ(texts(R"({"minimum":-1})", "-1"), V{});
  EXPECT_EQ(texts(R"({"maximum":18446744073709551615})", "18446744073709551615"), V{});
}

// Refusal comes at compile time, so an unsupported keyword cannot pass unnoticed during
// validation. It applies below `properties` and even in a definition that nothing refers to. The
// other cases are a reference outside the document, one with no target, an unknown type name,
// another draft and a schema that is a number.
TEST(SchemaValidator, CompileRefusesWhatItCannotCheck) {
  for (const char* schema : {R"({"pattern":"a"})", R"({"properties":{"a":{"maxLength":1}}})",
                             R"({"$ref":"http://example.com/s"})", R"({"$ref":"#/definitions/none"})",
                             R"({"type":"text"})", R"({"$schema":"http://json-schema.org/draft-04/schema#"})", "3",
                             R"({"definitions":{"unused":{"not":{}}}})"}) {
    EXPECT_FALSE(Validator::compile(parse(schema)).has_value()) << schema;
  }
}

// The definition refers to itself without moving into the document, so following it would never
// finish; the validator has to stop and report that as a failure.
TEST(SchemaValidator, EndlessReferencesEndWithAFailure) {
  const V out = texts(R"({"definitions":{"a":{"$ref":"#/definitions/a"}},"$ref":"#/definitions/a"})", "1");
  EXPECT_EQ(out, V{"schema references do not end"});
  // A recursive schema over a deep document is bounded as well.
  std::string deep;
  for (int i = 0; i < 120; ++i) deep += "[";
  for (int i = 0; i < 120; ++i) deep += "]";
  // Here each reference goes one array deeper, so the recursion ends at the innermost empty array.
  // These 120 levels must not be taken for endless references.
  EXPECT_EQ(texts(R"({"type":"array","items":{"$ref":"#"}})", deep), V{});
}

}  // namespace
}  // namespace kivel::schema
