// The draft-7 cases of the JSON Schema test suite (Debian's json-schema-test-suite)
// for every keyword that the validator supports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "kivel/json/parse.hpp"
#include "kivel/schema/validator.hpp"
#include "kivel/test_support/skip.hpp"

namespace kivel::schema {
namespace {

const std::filesystem::path kSuite = "/usr/share/json-schema-test-suite/tests/draft7";

// Files of keywords the validator has.
const char* const kFiles[] = {
    "additionalProperties.json", "allOf.json",    "anyOf.json",    "boolean_schema.json", "const.json",
    "default.json",              "enum.json",     "items.json",    "maximum.json",        "minItems.json",
    "minLength.json",            "minimum.json",  "oneOf.json",    "properties.json",     "ref.json",
    "required.json",             "type.json",
};
// Files left out, each about keywords it does not have: additionalItems.json, contains.json,
// definitions.json (a remote meta-schema reference), dependencies.json, exclusiveMaximum.json,
// exclusiveMinimum.json, if-then-else.json, maxItems.json, maxLength.json,
// maxProperties.json, minProperties.json, multipleOf.json, not.json, pattern.json,
// patternProperties.json, propertyNames.json, refRemote.json, uniqueItems.json, optional/.

// Groups inside those files whose schemas use a keyword the validator lacks; each must
// still fail to compile (so this list cannot hide a group that would run).
const std::set<std::string> kSkippedGroups = {
    "additionalProperties.json: additionalProperties being false does not allow other properties",
    "additionalProperties.json: non-ASCII pattern with additionalProperties",
    "anyOf.json: anyOf with base schema",
    "oneOf.json: oneOf with base schema",
    "properties.json: properties, patternProperties, additionalProperties interaction",
    "ref.json: Recursive references between schemas",
    // Schemas kept under names that are no keywords.
    "ref.json: escaped pointer ref",
    "ref.json: ref overrides any sibling keywords",
    "ref.json: remote ref, containing refs itself",
};

TEST(SchemaTestSuite, SupportedKeywordsMeetEveryExpectedResult) {
  if (!std::filesystem::exists(kSuite)) KIVEL_SKIP() << "json-schema-test-suite is not installed";
  std::size_t cases = 0;
  std::set<std::string> skipped;
  for (const char* file : kFiles) {
    std::ifstream in(kSuite / file);
    std::stringstream text;
    text << in.rdbuf();
    auto groups = json::parse(text.str());
    ASSERT_TRUE(groups.has_value()) << file;
    for (const json::Value& group : *groups->if_array()) {
      const json::Object& g = *group.if_object();
      const std::string name = std::string(file) + ": " + *g.find("description")->if_string();
      auto validator = Validator::compile(*g.find("schema"));
      if (!validator) {
        skipped.insert(name);
        EXPECT_TRUE(kSkippedGroups.contains(name)) << name << ": " << validator.error().message();
        continue;
      }
      EXPECT_FALSE(kSkippedGroups.contains(name)) << name << " compiles: run it";
      for (const json::Value& test : *g.find("tests")->if_array()) {
        const json::Object& t = *test.if_object();
        const bool expected = *t.find("valid")->if_bool();
        const json::Value& data = *t.find("data");
        EXPECT_EQ(validator->is_valid(data), expected) << name << " / " << *t.find("description")->if_string();
        EXPECT_EQ(validator->validate(data).valid(), expected) << name << " / " << *t.find("description")->if_string();
        ++cases;
      }
    }
  }
  EXPECT_GT(cases, 150u);
  for (const std::string& s : skipped) std::cout << "skipped group: " << s << "\n";
}

}  // namespace
}  // namespace kivel::schema
