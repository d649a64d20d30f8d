#pragma once
// Schemas and documents of the tests, written as JSON text.

#include <gtest/gtest.h>

#include <string_view>

#include "kivel/json/parse.hpp"

namespace kivel::schema::testing {

inline json::Value parse(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v ? std::move(*v) : json::Value();
}

}  // namespace kivel::schema::testing
