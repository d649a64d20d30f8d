#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "kivel/json/json.hpp"

using namespace kivel::json;

namespace {

struct CurvePoint {
  double x = 0;
  double y = 0;
  double tension = 0.0;
};

constexpr Field<CurvePoint> kCurvePointFields[] = {
    field<&CurvePoint::x>("x"),
    field<&CurvePoint::y>("y"),
    field<&CurvePoint::tension>("tension").defaulted(),
};
constexpr Record<CurvePoint> kCurvePoint{"CurvePoint", kCurvePointFields, UnknownFields::skip};

Value text(std::string_view s) {
  auto v = parse(s);
  EXPECT_TRUE(v) << s;
  return v ? std::move(*v) : Value();
}

std::string error_of(std::string_view json) {
  auto r = read_record(kCurvePoint, text(json));
  return r ? std::string("ok") : r.error().message();
}

}  // namespace

TEST(Record, CurvePointForms) {
  auto r = read_record(kCurvePoint, text(R"({"y":2,"x":1,"zzz":true})"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->x, 1.0);
  EXPECT_EQ(r->y, 2.0);
  EXPECT_EQ(r->tension, 0.0);
  EXPECT_EQ(error_of("[1]"), "invalid length 1, expected struct CurvePoint with 3 elements");
  EXPECT_EQ(error_of("[1,2,3,4]"), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(error_of(R"({"x":1,"y":2,"tension":null})"), "invalid type: null, expected f64");
  EXPECT_EQ(error_of("true"), "invalid type: boolean `true`, expected struct CurvePoint");
}
