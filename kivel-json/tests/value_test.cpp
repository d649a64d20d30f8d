#include <gtest/gtest.h>

#include "kivel/json/parse.hpp"
#include "kivel/json/write.hpp"

using namespace kivel::json;

TEST(Value, ObjectKeepsKeyOrderAndLastValue) {
  auto v = parse(R"({"b":1,"a":2,"b":3,"ab":4})");
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(to_text(*v), R"({"a":2,"ab":4,"b":3})");
}
