// The stand-in for an unpublishable schema is logged, once per record: in a
// process of its own, since logging is set up once per process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kivel/json/write.hpp"
#include "kivel/observability/observability.hpp"
#include "kivel/schema/tool_input.hpp"

namespace kivel::schema {
namespace {

// An empty array wrapped 150 times is 151 levels deep, and the object around it makes 152, past
// the 127 levels named in the expected error. The depth sits under `default`, so plain values
// count towards the limit as subschemas do.
json::Value deep_body(Generator&) {
  json::Value v = json::Value(json::Array{});
  for (int i = 0; i < 150; ++i) v = json::make_array({std::move(v)});
  return json::make_object({{"default", std::move(v)}, {"type", "object"}});
}
constexpr TypeInfo kDeepRecord{"DeepRecord", "test::DeepRecord", TypeInfo::Kind::named, deep_body};

std::size_t count(const std::string& hay, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(ToolInputSchemaLog, StandInIsLoggedOncePerRecord) {
  // mkdtemp overwrites the six X's in place, so `pattern` has to be a writable string; `home` is
  // copied from it afterwards, when it holds the real directory name.
  std::string pattern = (std::filesystem::temp_directory_path() / "kivel_schema_log_XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::string home = pattern;
  setenv("HOME", home.c_str(), 1);
  setenv("KIVEL_LOG", "warn", 1);
  observability::init_observability("kivel_schema_test");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(json::to_text(tool_input_schema(kDeepRecord)), R"({"additionalProperties":false,"type":"object"})");
  }
  observability::stop_observability();

  std::string all;
  for (const auto& entry : std::filesystem::directory_iterator(observability::log_dir())) {
    std::ifstream in(entry.path());
    std::stringstream s;
    s << in.rdbuf();
    all += s.str();
  }
  // One match for three calls: zero would mean the fallback went unlogged, three that it is logged
  // on each call.
  EXPECT_EQ(count(all, "record=DeepRecord"), 1U) << all;
  EXPECT_EQ(count(all, "error=the schema nests deeper than 127 levels"), 1U) << all;
  // Reached even when the counts are wrong, since EXPECT, unlike ASSERT, does not end the test.
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace kivel::schema
