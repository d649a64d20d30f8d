/*
 * Tests how object schemas are closed, that the validator built from the closed spec schema
 * compiles, and how a failure is worded.
 */
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "kivel/json/write.hpp"
#include "kivel/validate/schema.hpp"

namespace kivel::validate {
namespace {

using testing::doc;

TEST(CloseObjectSchemas, ClosesEveryObjectWithPropertiesAndKeepsGivenOnes) {
    // The root, a and the object inside items get the new member, which shows that objects and
    // arrays are both walked. X keeps its own true, and free has no properties and stays open.
    json::Value s = doc(R"({"properties":{"a":{"properties":{}}},"definitions":{"X":{"properties":{"b":{}},
        "additionalProperties":true}},"items":[{"properties":{}}],"free":{"type":"object"}})");
    close_object_schemas(s);
    EXPECT_EQ(json::to_text(s),
              R"({"additionalProperties":false,"definitions":{"X":{"additionalProperties":true,"properties":{"b":{}}}},)"
              R"("free":{"type":"object"},"items":[{"additionalProperties":false,"properties":{}}],)"
              R"("properties":{"a":{"additionalProperties":false,"properties":{}}}})");
}

TEST(SchemaCheck, ValidatorBuildsAndClosesTheSpecSchema) {
    const auto& v = schema_validator();
    ASSERT_TRUE(v.has_value()) << v.error();
    // Counts builds and not calls, so it is 1 whether or not another test used the validator
    // before.
    EXPECT_EQ(schema_validator_builds(), 1u);
    // Makes a fresh document and compiles nothing, so the build count is not touched.
    const json::Value closed = closed_spec_schema();
    const json::Object& defs = *closed.if_object()->find("definitions")->if_object();
    EXPECT_EQ(json::to_text(*defs.find("ConnectionSpec")->if_object()->find("additionalProperties")), "false");
    // The node graph stays open; its own reader checks it.
    const json::Value& dsp = *defs.find("NodeSpec")->if_object()->find("properties")->if_object()->find("dsp");
    EXPECT_EQ(json::to_text(*dsp.if_object()->find("additionalProperties")), "true");
}

TEST(SchemaCheck, ErrorTextHasThePointerUnlessAtTheRoot) {
    // An empty pointer stands for the root, where a place would add nothing to the message.
    EXPECT_EQ(schema_error_text({"m", ""}), "m");
    EXPECT_EQ(schema_error_text({"m", "/graph/nodes/0"}), "m at /graph/nodes/0");
}

}  // namespace
}  // namespace kivel::validate
